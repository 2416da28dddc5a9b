// The receiving process of the self-check (qvselfcheck --receiver ...),
// started by the sender a little after its pings were queued: it listens on
// its port, acknowledges each ping and sends a reply back to the sender's
// port. It ends on SIGTERM (exit 0, the framework's orderly end), when its
// listener cannot open (3), or at its deadline should its sender be gone
// (4). Run as the process object of its own program.
#ifndef QV_SELFCHECK_SELF_CHECK_RECEIVER_H
#define QV_SELFCHECK_SELF_CHECK_RECEIVER_H

#include "SelfCheckProcess.h"

class SelfCheckReceiver : public SelfCheckProcess {
public:
    // --receiver <own port> <sender port> <log file> <seconds to live>
    int initialize(int argc, char** argv) override;
    void startThreads() override;
    void handleOpenReturn(int rc) override;

private:
    static void watchdog(void* self);
    int seconds_to_live = 30;
};

#endif
