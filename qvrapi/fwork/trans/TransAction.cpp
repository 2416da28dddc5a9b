/*
 * Gives transactions their lifetime and the frame in which their bodies run. References are
 * counted under reference_lock and the last release deletes the object, so a counted transaction
 * must live on the heap. reExecute makes the transaction the thread's current one, lets the peer
 * check veto inbound work, runs do_command between two log lines and then restores the previous
 * transaction.
 */
#include "fwork/TransAction.h"

#include <cstdlib>

#include "fwork/AllCommands.h"
#include "fwork/InboundTransAction.h"
#include "fwork/NetRecordStream.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

// The count starts at 0, so the creator holds no reference: a rel_ref without an earlier get_ref
// takes it to -1 and aborts.
TransAction::TransAction()
    : reference_lock(1, 0, Semaphore::SEM_DEFAULT), reference_count(0), passes_left(1),
      passes_run(0), status(1) {}

TransAction::~TransAction() {}

int TransAction::remoteVersion() { return QV_PROTOCOL_VERSION; }

void TransAction::set_thread_control() { Thread::gainControl(); }

Vector<int>* TransAction::specificationVector() { return nullptr; }

int TransAction::get_ref(const char*) {
    reference_lock.p();
    int count = ++reference_count;
    reference_lock.v();
    return count;
}

int TransAction::rel_ref(const char* label) {
    reference_lock.p();
    int count = --reference_count;
    reference_lock.v();
    if (count < 0) {
        dprintfx(D_ALWAYS, "%s: Transaction[%p] reference count fell to %d, label %s.\n",
                 __PRETTY_FUNCTION__, (void*)this, count, label ? label : "NULL");
        abort();
    }
    // Deleted outside the lock: the lock is one of the members going away.
    if (count == 0) delete this;
    // count is a local copy and outlives the object. A caller that gets 0 must not use its pointer
    // again.
    return count;
}

// The value may be out of date as soon as the lock is released.
int TransAction::display_ref() {
    reference_lock.p();
    int count = reference_count;
    reference_lock.v();
    return count;
}

int TransAction::routeFlag() { return 0; }

void TransAction::log_trans_start() {
    int word = routeFlag();
    dprintfx(D_FULLDEBUG, "Transaction %s (route word 0x%08x) started.\n",
             transaction_name(routeCode(word)), (unsigned)word);
}

void TransAction::log_trans_end() {
    int word = routeFlag();
    dprintfx(D_FULLDEBUG, "Transaction %s (route word 0x%08x) ended, status %d.\n",
             transaction_name(routeCode(word)), (unsigned)word, status);
}

// Runs one pass and returns 1 when none are left: with passes_left at 2, the first call returns 0
// and the second 1. Success or failure of the body is in status, not in this result.
int TransAction::reExecute() {
    // Stream codings ask the running thread's transaction (enableRoute,
    // specificationVector), so the body runs as the thread's transaction.
    Thread* thread = Thread::getThread();
    TransAction* previous = thread ? thread->setTransaction(this) : nullptr;

    InboundTransAction* inbound = dynamic_cast<InboundTransAction*>(this);
    bool peerAccepted = true;
    if (inbound != nullptr) {
        InboundTransAction::PeerCheck check = InboundTransAction::peerCheck.load();
        if (check != nullptr && check(*inbound) == 0) peerAccepted = false;
    }

    set_thread_control();
    if (peerAccepted) {
        log_trans_start();
        do_command();
        log_trans_end();
    } else {
        // inbound cannot be null here, because peerAccepted turns false only inside the inbound
        // branch.
        inbound->validateFailure();
    }

    passes_run++;
    if (passes_left > 0) passes_left--;
    if (thread) thread->restoreTransaction(previous);
    return passes_left == 0 ? 1 : 0;
}
