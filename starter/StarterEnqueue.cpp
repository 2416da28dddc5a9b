// Everything the starter sends its start daemon goes through
// enqueueToStartd: the Unix socket first, the stream port after it.
#include "Starter.h"
#include "config/AdminIdentity.h"
#include "fwork/OutboundTransAction.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

Starter::ReturnCode_t Starter::enqueueToStartd(OutboundTransAction* t) {
    const char* label = "Starter::ReturnCode_t Starter::enqueueToStartd(OutboundTransAction*)";
    cmd_status = RC_OK;
    t->get_ref(label);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", label, (void*)t,
             t->display_ref());
    // The queue delivers before it returns, so cmd_status holds the outcome.
    EffectiveIdentity::setEuid(VarrowUid);
    queueLocalStartd(t);
    EffectiveIdentity::unsetEuid();
    if (cmd_status == RC_RETRY) {
        disableLocalStartdQueue();
        cmd_status = RC_OK;
        queueLocalStartd(t);
    }
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", label, (void*)t,
             t->display_ref() - 1);
    t->rel_ref(label);
    return cmd_status == RC_FAIL ? RC_FAIL : RC_OK;
}
