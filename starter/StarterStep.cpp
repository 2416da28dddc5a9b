/*
 * Skips the framework's checks for a step decoded while this thread runs a transaction with the
 * starter's own request route.
 */
#include "StarterStep.h"

#include "fwork/TransAction.h"
#include "thread/Thread.h"

int StarterStep::verify_content() {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    if (running != nullptr && running->routeFlag() == OWN_REQUEST_ROUTE) return 1;
    return Step::verify_content();
}
