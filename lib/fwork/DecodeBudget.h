// What the counted items a peer sends (strings, byte arrays) may make a
// stream hold: a budget for one transaction on the stream, and one for the
// process, shared by every stream decoding a received transaction at once.
// A stream is counted only once its receiver sets its transaction budget:
// the process's own outbound streams, which read the replies it asked for,
// are not. An item's length is
// charged when it is read, before anything is stored, so a peer that claims
// too much fails at once; the transaction's charge is given back when it
// ends. The stream's owner thread uses the stream's budget; the process
// budget may be set from any thread.
#ifndef QV_FWORK_DECODE_BUDGET_H
#define QV_FWORK_DECODE_BUDGET_H

#include <atomic>
#include <cstddef>

class DecodeBudget {
public:
    DecodeBudget() = default;
    ~DecodeBudget() { release(); }
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // The bytes all streams together may hold; 0: no bound.
    static void setProcessBytes(size_t bytes) { process_limit = bytes; }
    // The bytes of the transactions under way on every stream.
    static size_t processCharged() { return process_charged; }

    // The bytes this stream's transaction may hold (0: no bound, the
    // process budget alone); from now on the stream is counted.
    void setTransactionBytes(size_t bytes) {
        limit = bytes;
        counted = true;
    }
    // Charges an item of `length` bytes: false when it passes either
    // budget, and then nothing is charged.
    bool charge(size_t length);
    // The budget the transaction's first refused item passed (its length in
    // *length), null when none was refused: for the receiver's one line.
    const char* refusal(size_t* length) const {
        *length = refused_length;
        return refused_budget;
    }
    // The transaction has ended: what it held is given back.
    void release();

private:
    static std::atomic<size_t> process_limit;
    static std::atomic<size_t> process_charged;

    bool counted = false;
    size_t limit = 0;
    size_t charged = 0;
    const char* refused_budget = nullptr;
    size_t refused_length = 0;
};

#endif
