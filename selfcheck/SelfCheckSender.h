// The sending process of the self-check, and the check itself: it queues a
// few pings for a receiver that is not running yet, lets them fail and be
// retried, then starts the receiver (the same program, --receiver), and
// passes once every ping was acknowledged, every reply of the receiver
// received, both sides learned the other's version from the headers and
// the receiver ended cleanly on SIGTERM. The check runs on a thread of its
// own and ends the process with 0 (passed) or 1 (failed, with the reason
// and the logs kept); the whole run is bounded by its deadline.
#ifndef QV_SELFCHECK_SELF_CHECK_SENDER_H
#define QV_SELFCHECK_SELF_CHECK_SENDER_H

#include <chrono>
#include <string>

#include "SelfCheckLedger.h"
#include "SelfCheckProcess.h"

class ReceiverChild;

class SelfCheckSender : public SelfCheckProcess {
public:
    enum { PINGS = 3, DEADLINE_SECONDS = 20 };

    SelfCheckSender();
    ~SelfCheckSender() override;

    // Makes the run's folder, picks two free ports on 127.0.0.1 and fills
    // the command table. Nonzero (after a message) when it cannot.
    int initialize(int argc, char** argv) override;
    void startThreads() override;
    void handleOpenReturn(int rc) override;

private:
    static void checkThread(void* self);
    void check();
    bool startReceiver();
    // Ends the run: the report's last line, the receiver stopped, the
    // folder removed when it passed and kept (with the logs' tails shown)
    // when it failed.
    void pass();
    void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::chrono::steady_clock::time_point at(double seconds) const;

    SelfCheckLedger ledger;
    const std::chrono::steady_clock::time_point started;
    std::string folder;
    std::string receiver_log;
    std::string program;
    int receiver_port = 0;
    ReceiverChild* receiver = nullptr;  // owned; kept until the process ends
};

#endif
