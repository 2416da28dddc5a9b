// The transactions the starter takes (its command table, in the order the
// table lists them). Ping is answered here; the others come with the work
// they belong to and, until then, log NOT IMPLEMENTED and take nothing
// from the stream. Each is run by CommandDriver<T>::run.
//
// Who may send them: the table's sender class (a daemon, or any verified
// user for the user entries, whose body then serves only a sender that
// Starter::fromOwnerOrDaemon accepts), and for the codes the start daemon
// and the step's own programs send, this machine only (commandFilter).
#ifndef QV_STARTER_STARTER_INBOUND_TRANSACTIONS_H
#define QV_STARTER_STARTER_INBOUND_TRANSACTIONS_H

#include "fwork/InboundTransAction.h"

// The sender rules of one entry.
enum StarterSender {
    FROM_DAEMON = 0,          // a daemon of any machine of the cluster
    FROM_LOCAL_DAEMON = 1,    // a daemon of this machine
    FROM_OWNER = 2,           // a user fromOwnerOrDaemon accepts, of any machine
    FROM_LOCAL_OWNER = 3,     // the same, of this machine only
};

class StarterInboundTransaction : public InboundTransAction {
public:
    StarterInboundTransaction(QvStream& stream, Machine* machine, StarterSender sender)
        : InboundTransAction(stream, machine), sender(sender) {}
    // This machine only, for the local entries.
    int commandFilter() override;
    void do_command() override;

protected:
    // The body, once the sender is accepted.
    virtual void serve() = 0;
    StarterSender sender;
};

// 75: the int 1 in a record of its own.
class PingInboundTransaction : public StarterInboundTransaction {
public:
    PingInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {}

protected:
    void serve() override;
};

// 128: the start daemon hands the starter its step (level, then the job)
// after the offer. Acknowledged with 1 and adopted when no job manager
// holds a job yet; another job's step while one runs is logged and left
// unanswered.
class JobStepInboundTransaction : public StarterInboundTransaction {
public:
    JobStepInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, FROM_LOCAL_DAEMON) {}

protected:
    void serve() override;
};

// Logs the transaction of `code` as NOT IMPLEMENTED.
void pending(int code);

// An entry whose body is still to come: its name is logged as NOT
// IMPLEMENTED and its record is left to the receiver to skip.
template <int CODE, StarterSender SENDER>
class PendingInboundTransaction : public StarterInboundTransaction {
public:
    PendingInboundTransaction(QvStream& stream, Machine* machine)
        : StarterInboundTransaction(stream, machine, SENDER) {}

protected:
    void serve() override { pending(CODE); }
};


#include "task/StartupFailureTransactions.h"

#endif
