// The base of the daemons' local transactions: a record that a collector
// transaction received, applied later on the sending machine's
// local queue, so that one machine's records are applied one at a time and
// in the order they arrived while the connection goes on. The transaction
// owns the datum holder and its bytes: do_command decodes the record from a
// stream over the datum, then frees the bytes (the stream in free mode); the
// destructor deletes the holder. The machine is the registry's (not owned).
#ifndef QV_FWORK_LOCAL_TRANSACTION_H
#define QV_FWORK_LOCAL_TRANSACTION_H

#include <functional>

#include "fwork/OutboundTransAction.h"

class Machine;
class QvStream;
struct datum;

class LocalTransaction : public OutboundTransAction {
public:
    // `data`: a new'd holder with malloc'd bytes (or none), taken over.
    LocalTransaction(int code, Machine* machine, datum* data);
    ~LocalTransaction() override;
    LocalTransaction(const LocalTransaction&) = delete;
    LocalTransaction& operator=(const LocalTransaction&) = delete;

    void do_command() override;
    // A local transaction runs once; one that fails is not run again.
    ReInitRC_t reInit(int attempts) override;

    Machine* sendingMachine() const { return sender; }

    // The buffer-and-queue step of a collector body: reads the rest of the
    // record on `stream` (an XDR opaque) into a new datum and queues
    // `make(datum)` on `machine`'s local queue. 1 when queued; 0 when the
    // record could not be read (nothing is queued, the bytes are freed).
    typedef std::function<LocalTransaction*(datum* data)> Maker;
    static int queueRecord(QvStream& stream, Machine* machine, const Maker& make);
    // The reading half of queueRecord: a new datum, or null (bytes freed)
    // when the record could not be read.
    static datum* readRecord(QvStream& stream);

protected:
    // Applies the record; 1 when it was read and applied, 0 on failure.
    virtual int apply(QvStream& record) = 0;
    // The record's bytes, for a transaction that decodes them more than
    // once (each time on a fresh stream).
    datum* recordData() const { return data; }
    // Hands the record (holder and bytes) to the caller, who then owns it.
    datum* takeRecordData() {
        datum* taken = data;
        data = nullptr;
        return taken;
    }

private:
    Machine* sender;  // not owned
    datum* data;      // owned, bytes and holder
};

#endif
