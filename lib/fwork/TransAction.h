// The root of every transaction: a reference-counted unit of work run on one
// stream. Whoever builds a transaction takes its first reference (the command
// driver for an inbound one, the machine queue for an outbound one) and the
// last rel_ref deletes it. The count changes only under the reference lock;
// every other member belongs to the one thread that runs the transaction.
#ifndef QV_FWORK_TRANS_ACTION_H
#define QV_FWORK_TRANS_ACTION_H

#include "thread/Semaphore.h"

class Element;
template <class T>
class Vector;

class TransAction {
public:
    TransAction();
    virtual ~TransAction();
    TransAction(const TransAction&) = delete;
    TransAction& operator=(const TransAction&) = delete;

    // The virtual operations, in slot order (the destructors come first).

    // Whether the stream coders send `element` while this transaction is the
    // running thread's transaction.
    virtual int enableRoute(Element* element) = 0;
    // The peer's protocol version: 230 here; the inbound and outbound bases
    // give the version of the machine at the other end.
    virtual int remoteVersion();
    // Called before the body runs: takes the global control lock, so the
    // body runs controlled. Classes that run beside the holder override it
    // with Thread::loseControl().
    virtual void set_thread_control();
    // The field identifiers a requester wants coded; null: no filter.
    virtual Vector<int>* specificationVector();
    // Reference count, changed under the reference lock; both return the new
    // count. rel_ref deletes the transaction at 0 and aborts the process
    // below 0 (a reference error is a fatal program error). The label only
    // names the holder for the caller's trace.
    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref();
    // The route word of the transaction; 0 here.
    virtual int routeFlag();
    virtual void do_command() = 0;
    // Logging around the body (under D_FULLDEBUG).
    virtual void log_trans_start();
    virtual void log_trans_end();

    // Runs the transaction once on its stream, as the running thread's
    // transaction: for an inbound transaction the peer is checked first
    // (InboundTransAction::peerCheck); then set_thread_control and either
    // log_trans_start, do_command, log_trans_end, or, when the peer check
    // failed, validateFailure. Returns nonzero when the transaction is done;
    // the command driver calls it until it is.
    int reExecute();

    // The result of the last stream operation of the run; 0 after the run
    // marks the transaction failed.
    int getStatus() const { return status; }
    void setStatus(int value) { status = value; }

protected:
    Semaphore reference_lock;  // guards reference_count only
    int reference_count;
    // The framework's own words: passes of reExecute still to run (1) and
    // passes run so far (0).
    int passes_left;
    int passes_run;
    int status;
};

#endif
