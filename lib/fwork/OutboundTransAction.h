// A transaction this process sends: built by its sender, queued on the
// machine queue of its peer, which owns it from then on (the queue holds the
// reference and releases it when it drops the transaction) and runs its
// attempts from the queue's sender thread. The stream of an attempt belongs
// to the queue; the transaction only borrows it for the attempt.
#ifndef QV_FWORK_OUTBOUND_TRANS_ACTION_H
#define QV_FWORK_OUTBOUND_TRANS_ACTION_H

#include "fwork/RouteDaemon.h"
#include "fwork/SocketType.h"
#include "fwork/TransAction.h"

class MachineQueue;
class QvStream;

// Whether a per-step order goes back on its queue after it is dropped.
enum Requeue { REQUEUE = 0, DO_NOT_REQUEUE = 1 };

class OutboundTransAction : public TransAction {
public:
    // What the queue does after a failed attempt: drop and release the
    // transaction, keep it at the head and try again after a pause, or take
    // it off this queue without releasing it (its new holder keeps it).
    typedef enum _reinit_rc { DEQUEUE = 0, RETRY = 1, REMOVE = 2 } ReInitRC_t;

    // `code` is the AllCommands code; origin and destination start as
    // QV_XactIgnore (0) and are set by the subclass.
    OutboundTransAction(int code, SocketType type);
    ~OutboundTransAction() override;

    // Every element is sent.
    int enableRoute(Element* element) override;
    // The version of the machine the running thread serves (the sender makes
    // the peer's machine the thread's remote machine); 230 without one.
    int remoteVersion() override;
    // origin << 28 | (destination << 24 & 0x0F000000) | (code & 0x00FFFFFF).
    int routeFlag() override;

    // The machine queue's calls as it holds, sends and drops the
    // transaction; a subclass overrides those it needs.
    // One attempt on an open stream (the queue has written the route word and
    // the header): makes `s` the transaction's stream, runs reExecute and
    // returns the status (0: the attempt failed).
    virtual int executeCommand(QvStream* s);
    // The queue took the transaction (it remembers the queue) or dropped it.
    virtual void enqueued(MachineQueue* queue);
    virtual void dequeued();
    // Notices from the queue: put back for another attempt, about to be
    // attempted, purged from the queue. Nothing here.
    virtual void requeue();
    virtual void start();
    virtual void purge();
    // The queue cancels the transaction; nothing here.
    virtual void cancel();
    // After a failed attempt; the argument is the number of attempts made so
    // far. RETRY here: a class without an override is retried for ever.
    virtual ReInitRC_t reInit(int attempts);

    // Reads the peer's one-int acknowledgement: decodes `ack` and, when that
    // succeeds, skips to the next record and returns that result; a failed
    // decode is returned as it is, and nothing is skipped.
    int receive_ack(int& ack);
    // Ends the attempt's record with nothing after the header the queue
    // wrote, for an attempt that sends nothing (a peer too old for it), so
    // that the next transaction's header is not read as this one's body.
    int endEmptyRecord();

    int getCommand() const { return command; }
    SocketType getSocketType() const { return socket_type; }
    QvStream* getStream() const { return stream; }
    void setStream(QvStream* s) { stream = s; }
    MachineQueue* getQueue() const { return queue; }
    QV_RouteDaemon getOrigin() const { return origin; }
    QV_RouteDaemon getDestination() const { return destination; }

protected:
    int command;
    SocketType socket_type;
    QvStream* stream;  // the stream of the current attempt; not owned
    QV_RouteDaemon origin;
    QV_RouteDaemon destination;
    MachineQueue* queue;  // the queue the transaction is on; not owned
};

#endif
