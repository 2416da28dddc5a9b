// The job-queue daemon's notice that it stops (code 24), to the central
// manager's collector and to the resource manager. Its body is the end of
// the record; delivered or given up after one failed attempt, it posts the
// semaphore the shutdown waits on.
#ifndef QV_SCHEDD_SCHEDD_SHUTDOWN_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDD_SHUTDOWN_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "fwork/RouteDaemon.h"

class Semaphore;

class ScheddShutdownOutboundTransaction : public OutboundTransAction {
public:
    // `done` is not owned; it must outlive the transaction's attempt.
    ScheddShutdownOutboundTransaction(Semaphore* done, QV_RouteDaemon to);

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    Semaphore* done;
};

#endif
