/*
 * Carries the flag word and the step count between the job and elements keyed by specification id,
 * leaving other ids to Job. fetch wraps a value in a new element and insert unpacks one, so both
 * must agree on its type. The remaining spool-move fields have no id here and are not coded.
 */
#include "WmJobStructure.h"

#include "fwork/QvStream.h"
#include "sdo/QvSpecification.h"
#include "util/Dprintf.h"

namespace {
const int JOB_STORE_ROUTE_WORD = 0x26000000;
}

void WmJobStructure::heldInStore(bool held) {
    // Only the lowest bit changes: 0x4 becomes 0x5 when held and 0x4 again when let go.
    if (held) schedd_flags |= SCHEDD_HELD_IN_STORE;
    else schedd_flags &= ~(unsigned long long)SCHEDD_HELD_IN_STORE;
}

bool WmJobStructure::jobNotification() {
    JobStepList::cursor_t cursor = nullptr;
    while (Step* step = steps()->next(cursor)) {
        StepVars::notification_t n = step->stepVars()->notification();
        // The first such step settles it: NEVER, ERROR, COMPLETE gives true at the third.
        if (n != StepVars::NOTIFY_ERROR && n != StepVars::NOTIFY_NEVER) return true;
    }
    return false;
}

int WmJobStructure::encode(QvStream& stream) {
    int ok = Job::encode(stream);
    if (!ok || stream.routeFlag() != JOB_STORE_ROUTE_WORD) return ok;
    // 22024 is not tried once 22022 failed.
    return route_variable(stream, QV_VarJobScheddFlags, __PRETTY_FUNCTION__) &&
           route_variable(stream, QV_VarJobMoveSpoolStepCount, __PRETTY_FUNCTION__);
}

Element* WmJobStructure::fetch(QV_Specification id) {
    Element* value;
    switch (id) {
    case QV_VarJobScheddFlags:
        value = Element::allocate_int64((long long)schedd_flags);
        break;
    case QV_VarJobMoveSpoolStepCount:
        value = Element::allocate_int(movespool_step_count);
        break;
    default:
        value = Job::fetch(id);
        break;
    }
    // An absent object of the job (no cluster information) answers null
    // too, on every coding: the line is for full debugging only.
    if (value == nullptr)
        dprintfx(D_FULLDEBUG | D_CATALOG | D_NOHEADER, 32, 4,
                 "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
                 dprintf_command(), __PRETTY_FUNCTION__, specification_name(id), (long)id);
    return value;
}

int WmJobStructure::insert(QV_Specification id, Element* value) {
    switch (id) {
    case QV_VarJobScheddFlags: {
        long long bits;
        // An absent or unconvertible element leaves the old flags in place, and insert still
        // returns 1.
        if (value != nullptr && value->to_int64(bits)) schedd_flags = (unsigned long long)bits;
        break;
    }
    case QV_VarJobMoveSpoolStepCount: {
        int count;
        if (value != nullptr && value->to_int(count)) movespool_step_count = count;
        break;
    }
    default:
        // Job takes the element over here, so this path returns before the deallocate below, which
        // would release it twice.
        Job::insert(id, value);
        return 1;
    }
    if (value != nullptr) value->deallocate();
    return 1;
}
