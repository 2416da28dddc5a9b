// What the self-check's sending process has seen so far (failed attempts,
// acknowledged pings, replies from the receiver, the receiver's end) and the
// report it prints as things happen. One per run, made by the sending
// process and shared by its transaction threads, its listener's threads and
// the check thread; `mtx` guards the counts, `cnd` is broadcast on every
// change.
#ifndef QV_SELFCHECK_SELF_CHECK_LEDGER_H
#define QV_SELFCHECK_SELF_CHECK_LEDGER_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "thread/Condition.h"
#include "thread/Mutex.h"

class SelfCheckLedger {
public:
    SelfCheckLedger();
    SelfCheckLedger(const SelfCheckLedger&) = delete;
    SelfCheckLedger& operator=(const SelfCheckLedger&) = delete;

    // One report line on standard output, after the seconds since the start.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    double seconds() const;

    // ---- events (any thread) ----
    // A ping's attempt failed: the receiver could not be reached or did
    // not acknowledge. `attempts` made so far.
    void attemptFailed(int sequence, int attempts);
    // A ping was acknowledged with `ack` (right when it is sequence + 1).
    void pingAcknowledged(int sequence, int ack);
    // The receiver's reply: its sequence and the version the receiver
    // learned of us from our header.
    void replyReceived(int sequence, int learned_version);
    // The receiver's wait status once it has been reaped.
    void receiverEnded(int wait_status);

    struct Counts {
        int failed_attempts = 0;
        int failed_before_receiver = 0;
        bool receiver_started = false;
        bool receiver_ended = false;
        int receiver_status = 0;
        std::vector<int> acknowledged;  // sequences, in order
        std::vector<int> wrong_acks;    // acks that were not sequence + 1
        std::vector<int> replies;       // sequences, in order
        std::vector<int> learned_versions;
    };
    Counts counts();
    void receiverStarted();
    // Waits until `done` holds for the counts or the deadline passes; the
    // result of `done` at the end.
    bool waitUntil(const std::function<bool(const Counts&)>& done,
                   std::chrono::steady_clock::time_point deadline);

private:
    const std::chrono::steady_clock::time_point start;
    Mutex mtx;
    Condition cnd;
    Counts state;
};

#endif
