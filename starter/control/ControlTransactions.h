// The start daemon's control transactions on a running step: a signal or a
// vacate, remove or kill (219), complete (89), reject (237), a limit
// exceeded (78), preempt (95) and its end (96), and the move of the job to
// another job-queue daemon (156). Each reads its body and hands it to the
// job manager's order; before a job manager exists a body is read and
// ignored, except 219's order part, which runs the starter's signal hook.
#ifndef QV_STARTER_CONTROL_TRANSACTIONS_H
#define QV_STARTER_CONTROL_TRANSACTIONS_H

#include "StarterInboundTransactions.h"

#define QV_CONTROL_TRANSACTION(CLASS)                                                             \
    class CLASS : public StarterInboundTransaction {                                              \
    public:                                                                                       \
        CLASS(QvStream& stream, Machine* machine) : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {} \
                                                                                                  \
    protected:                                                                                    \
        void serve() override;                                                                    \
    };

QV_CONTROL_TRANSACTION(SignalJobInboundTransaction)
QV_CONTROL_TRANSACTION(CompleteJobInboundTransaction)
QV_CONTROL_TRANSACTION(RejectJobInboundTransaction)
QV_CONTROL_TRANSACTION(JobLimitInboundTransaction)
QV_CONTROL_TRANSACTION(PreemptInboundTransaction)
QV_CONTROL_TRANSACTION(UnpreemptInboundTransaction)
QV_CONTROL_TRANSACTION(MoveSpoolJobsInboundTransaction)
#undef QV_CONTROL_TRANSACTION

// How long a signal-first vacate or kill (219) waits before its order.
enum { SIGNAL_FIRST_WAIT_MS = 120000 };

#endif
