/*
 * Applies a list of modifications to a list of steps. do_command() decodes the request, then finds
 * and locks each step in turn, runs applyOperation() for each operation and has the step stored.
 * applyOperation() strips the flag bits from the code, reads the value in the kind the operation
 * needs and changes the step through the helpers above it. One Flags object is shared by the whole
 * request. The wall-clock operations may also queue a message to the start daemon of the step's
 * primary machine.
 */
#include "JobModifyInboundTransaction.h"

#include <climits>

#include "ExtendWallClockLimitsOutboundTransaction.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "job/ConsumableResourceParser.h"
#include "job/QvModifyParms.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// Names both the lock on a step and the reference on the request's parameters; get_ref and
// rel_ref, like Lock and UnLock, are called with the same label.
const char* const LOCK_LABEL = "WmDaemon::jobModifyCommand";

// Names a code for the log only. The flag bits must be gone by then, or a known operation would
// come out as "UNKNOWN".
const char* operationName(int code) {
    switch (code) {
    case CONSUMABLE_CPUS: return "CONSUMABLE_CPUS";
    case CONSUMABLE_MEMORY: return "CONSUMABLE_MEMORY";
    case WCLIMIT_ADD_MIN: return "WCLIMIT_ADD_MIN";
    case JOB_CLASS: return "JOB_CLASS";
    case ACCOUNT_NO: return "ACCOUNT_NO";
    case STEP_PREEMPTABLE: return "STEP_PREEMPTABLE";
    case SYSPRIO: return "SYSPRIO";
    case HX_SIZE: return "HX_SIZE";
    case HX_SHAPE: return "HX_SHAPE";
    case HX_CONNECTIVITY: return "HX_CONNECTIVITY";
    case HX_BLOCK: return "HX_BLOCK";
    case HX_ROTATE: return "HX_ROTATE";
    case RESOURCES: return "RESOURCES";
    case NODE_RESOURCES: return "NODE_RESOURCES";
    case CLUSTER_OPTION: return "CLUSTER_OPTION";
    case STARTDATE: return "STARTDATE";
    case WALL_CLOCK_LIMIT: return "WALL_CLOCK_LIMIT";
    case JOB_TRACE: return "JOB_TRACE";
    default: return "UNKNOWN";
    }
}

// The value of an operation, by the kind the operation reads. A value that
// is missing or of another kind is logged; the operation then changes
// nothing.
bool wrongValue(int code, const string& sid) {
    // The result is false in every case, so that a reader can log and fail in one return
    // statement.
    dprintfx(D_ALWAYS, "MODIFY: The value of %s for step %s is missing or of the wrong type; %s is ignored.\n",
             operationName(code), sid.c_str(), operationName(code));
    return false;
}

// Takes integers of either width and widens them to 64 bits. `out` is to be used only after a true
// result.
bool integerValue(Element* value, int code, const string& sid, long long& out) {
    if (value == nullptr || (value->type() != QV_IntegerType && value->type() != QV_Int64Type) ||
        !value->to_int64(out))
        return wrongValue(code, sid);
    return true;
}

// A value outside the int range is refused instead of being cut down: 2147483648 is logged as a
// wrong value and does not become a negative number.
bool intValue(Element* value, int code, const string& sid, int& out) {
    long long wide;
    if (!integerValue(value, code, sid, wide)) return false;
    if (wide < INT_MIN || wide > INT_MAX) return wrongValue(code, sid);
    out = (int)wide;
    return true;
}

bool stringValue(Element* value, int code, const string& sid, string& out) {
    if (value == nullptr || value->type() != QV_StringType) return wrongValue(code, sid);
    value->to_string(out);
    return true;
}

// A sum can overflow only when both numbers have the same sign, so the sign of b alone tells which
// end was passed. LLONG_MAX plus 1 stays LLONG_MAX, and LLONG_MIN plus -1 stays LLONG_MIN.
long long saturatingAdd(long long a, long long b) {
    long long sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LLONG_MAX : LLONG_MIN;
    return sum;
}

// Turns 90 minutes into 5400 seconds. A product too large for 64 bits stops at the end that
// matches the sign of the minutes.
long long saturatingMinutes(long long minutes) {
    long long seconds;
    if (__builtin_mul_overflow(minutes, 60LL, &seconds)) return minutes > 0 ? LLONG_MAX : LLONG_MIN;
    return seconds;
}

// The consumable `name` of every task of every node becomes `amount`; a
// task without one gets it, except the master task of a PARALLEL step.
void setConsumable(WmStep* step, const char* name, long long amount) {
    const string& sid = step->id();
    // A null cursor starts the walk at the front of the list. The task cursor is made anew for
    // each node for the same reason.
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            // The master task of a PARALLEL step is passed over only when it has no such
            // requirement; one that it already has is updated like the others.
            QvResourceReq* req = task->resourceReqs().find(name);
            if (req != nullptr) {
                req->set_mpl_id(0);
                req->amount(amount);
                dprintfx(D_ALWAYS, "MODIFY: Updated %s to %lld for step %s.\n", name, amount, sid.c_str());
            } else if (task->taskType() != Task::MASTER || step->parallelMode() != Step::PARALLEL) {
                task->addResourceReq(name, amount);
                dprintfx(D_ALWAYS, "MODIFY: Created %s with value %lld for step %s.\n", name, amount, sid.c_str());
            }
        }
    }
}

// One limit, current or first-set: the new value, narrowed to an int.
long long changedLimit(long long old, long long seconds, bool add, const char* which) {
    // Adding 1800 to an old limit of 3600 gives 5400, while setting 1800 gives 1800 whatever the
    // old limit was. The sum is held within 64 bits before it is narrowed, so it cannot wrap on
    // the way.
    long long changed = i64toi32(add ? saturatingAdd(old, seconds) : seconds);
    dprintfx(D_ALWAYS, "%s Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", which, old, changed);
    return changed;
}

// Needs the step's lock, which do_command() holds. Without the hard or the soft flag no limit of
// the step changes.
void changeWallClock(ScheddStep* ss, long long seconds, bool add, const JobModifyInboundTransaction::Flags& flags) {
    StepVars* vars = ss->step->stepVars();
    // References into the step's variables, so the assignments below change the step itself.
    QvLimit& current = vars->wallClockLimit();
    QvLimit& original = vars->originalWallClockLimit();
    if (flags.hard) {
        // The current and the first-set limit are worked out separately and keep their distance
        // when time is added: 3600 and 7200 plus 600 become 4200 and 7800.
        current.hard = changedLimit(current.hard, seconds, add, "Current Hard");
        original.hard = changedLimit(original.hard, seconds, add, "Original Hard");
    }
    if (flags.soft) {
        current.soft = changedLimit(current.soft, seconds, add, "Current Soft");
        original.soft = changedLimit(original.soft, seconds, add, "Original Soft");
    }
    // The start daemon is told only under a gang or API scheduler. The limits above are changed by
    // then, and they stay changed when no primary machine is found.
    if (!flags.gang_or_api) return;
    QvMachine* primary = ss->getPrimaryMachine();
    if (primary == nullptr) {
        dprintfx(D_ALWAYS, "No primary machine is found for step %s\n", ss->step->id().c_str());
        return;
    }
    dprintfx(D_ALWAYS, "MODIFY: CM is running GANG or API: send wall clock limit change request to Startd on %s.\n",
             primary->getName().c_str());
    // Only queued here; the transaction carries its own copies of the seconds, the flags and the
    // machine name.
    primary->queueStartd(
        new ExtendWallClockLimitsOutboundTransaction(ss, seconds, flags.hard, flags.soft, primary->getName()));
}

// The requirements `text` names in place of the nodes' (`nodes`) or of
// the tasks' but a PARALLEL step's master task's; a text that does not
// read changes nothing, an empty one empties them.
void setResources(WmStep* step, const string& text, bool nodes) {
    const char* what = nodes ? "NODE_RESOURCES" : "RESOURCES";
    std::vector<ConsumableResourceEntry> entries;
    // The text is tested for being empty because an empty one is a valid request to remove all
    // requirements, whatever the parser returns for it.
    if (ParseConsumableResourceNameCount(text, entries) != 0 && !text.empty()) {
        dprintfx(D_ALWAYS, "MODIFY: Cannot update %s to %s for step %s: the text does not read.\n", what,
                 peerText(text).c_str(), step->id().c_str());
        return;
    }
    ResourceReqList reqs;
    // Entries marked as repeated or zero are left out, so a text made up only of such entries
    // empties the lists just as an empty text does.
    for (const ConsumableResourceEntry& e : entries)
        if (!e.repeated && !e.zero) reqs.add(e.name, e.amount);
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
        if (nodes) {
            // Emptied first, so that the new requirements take the place of the old ones and do
            // not join them.
            node->resourceReqs().empty();
            node->resourceReqs().add(reqs);
            continue;
        }
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            // Skipped before the list is emptied, so the master task keeps the requirements it
            // has.
            if (task->taskType() == Task::MASTER && step->parallelMode() == Step::PARALLEL) continue;
            task->resourceReqs().empty();
            task->resourceReqs().add(reqs);
        }
    }
    dprintfx(D_ALWAYS, "MODIFY: Updated %s to %s for step %s.\n", what, peerText(text).c_str(), step->id().c_str());
}

// Puts the shape back to no dimensions and mesh connections. Used when a size or a block is given,
// since a shape left over from before would stand beside it.
void resetShape(Shape5D& shape) {
    shape.setABCD(0, 0, 0, 0);
    shape.setConnABCD(HXC_MESH, HXC_MESH, HXC_MESH, HXC_MESH);
}

// True when either the stage-in or the stage-out flag is set. Such a step keeps its class and its
// preemptable setting.
bool dataStaging(WmStep* step) {
    return (step->stepVars()->flags() &
            (StepVars::STEPVARS_FLAG_STAGE_IN_STEP | StepVars::STEPVARS_FLAG_STAGE_OUT_STEP)) != 0;
}

// Moves the flag bits from the code into `flags`. Flags are only switched on here, so one seen
// earlier stays. WCLIMIT_ADD_MIN with MODIFY_HARD_LIMIT sets flags.hard and leaves plain
// WCLIMIT_ADD_MIN behind.
void takeFlags(int& code, JobModifyInboundTransaction::Flags& flags) {
    if (code & QvModifyParms::MODIFY_HARD_LIMIT) {
        dprintfx(D_FULLDEBUG, "MODIFY: extend hard wall clock limit.\n");
        flags.hard = true;
    }
    if (code & QvModifyParms::MODIFY_SOFT_LIMIT) {
        dprintfx(D_FULLDEBUG, "MODIFY: extend soft wall clock limit.\n");
        flags.soft = true;
    }
    if (code & QvModifyParms::MODIFY_GANG_OR_API) {
        dprintfx(D_FULLDEBUG, "MODIFY: CM is running GANG or API scheduler.\n");
        flags.gang_or_api = true;
    }
    // The bits have to go, or the switch in applyOperation() would not match the code.
    code &= ~(QvModifyParms::MODIFY_HARD_LIMIT | QvModifyParms::MODIFY_SOFT_LIMIT | QvModifyParms::MODIFY_GANG_OR_API);
}

}  // namespace

// The caller holds the lock and has made sure that ss->step is not null. `value` may be null; the
// value readers treat that as missing.
void JobModifyInboundTransaction::applyOperation(ScheddStep* ss, int code, Element* value, Flags& flags) {
    takeFlags(code, flags);
    WmStep* step = ss->step;
    const string& sid = step->id();
    long long wide = 0;
    int narrow = 0;
    string text;
    switch (code) {
    case CONSUMABLE_CPUS:
    case CONSUMABLE_MEMORY:
        if (integerValue(value, code, sid, wide))
            setConsumable(step, code == CONSUMABLE_CPUS ? "ConsumableCpus" : "ConsumableMemory", wide);
        break;
    case WCLIMIT_ADD_MIN:
        if (integerValue(value, code, sid, wide)) changeWallClock(ss, saturatingMinutes(wide), true, flags);
        break;
    case WALL_CLOCK_LIMIT:
        if (integerValue(value, code, sid, wide)) changeWallClock(ss, wide, false, flags);
        break;
    case ACCOUNT_NO:
        if (!stringValue(value, code, sid, text)) break;
        step->stepVars()->accountNo(text);
        dprintfx(D_ALWAYS, "MODIFY: Updated ACCOUNT_NO to %s for step %s.\n", peerText(text).c_str(), sid.c_str());
        break;
    case STEP_PREEMPTABLE:
        if (!intValue(value, code, sid, narrow)) break;
        // Operations run in order, so a CLUSTER_OPTION earlier in the same request can already
        // have set or cleared the scale-across flag tested below.
        if (dataStaging(step)) {
            dprintfx(D_JOB, "MODIFY: Cannot update PREEMPTABLE to %d for data staging step %s.\n", narrow,
                     sid.c_str());
        } else if (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) {
            dprintfx(D_JOB, "MODIFY: Cannot update PREEMPTABLE to %d for scale across step %s.\n", narrow,
                     sid.c_str());
        } else {
            // Stored as 0 or 1 only: a value of 5 becomes 1.
            step->preemptable(narrow != 0 ? 1 : 0);
            dprintfx(D_ALWAYS, "MODIFY: Updated PREEMPTABLE to %d for step %s.\n", step->preemptable(), sid.c_str());
        }
        break;
    case SYSPRIO:
        if (!intValue(value, code, sid, narrow)) break;
        // The previous priority is kept only on a real change. Going from 50 to 80 records 50; a
        // second request for 80 leaves that 50 in place and does not overwrite it with 80.
        if (narrow != step->sysprio()) {
            step->previousSysprio(step->sysprio());
            step->sysprio(narrow);
        }
        // Set even when the number stays the same, so that asking for the present priority still
        // fixes it.
        step->flags(step->flags() | Step::FLAG_SYSPRIO_FIXED);
        break;
    case CLUSTER_OPTION:
        if (!stringValue(value, code, sid, text)) break;
        // Sets or clears the scale-across flag by the text.
        step->stepVars()->clusterOption(text);
        dprintfx(D_ALWAYS, "MODIFY: Updated CLUSTER_OPTION to %s for step %s.\n", peerText(text).c_str(), sid.c_str());
        break;
    case STARTDATE:
        if (!intValue(value, code, sid, narrow)) break;
        step->stepVars()->startDate(narrow);
        dprintfx(D_ALWAYS, "MODIFY: Updated STARTDATE to %d for step %s.\n", narrow, sid.c_str());
        break;
    case JOB_TRACE:
        if (!intValue(value, code, sid, narrow)) break;
        step->jobTrace(narrow);
        dprintfx(D_ALWAYS, "MODIFY: Updated TRACE to %d for step %s.\n", narrow, sid.c_str());
        break;
    case JOB_CLASS:
        if (!stringValue(value, code, sid, text)) break;
        if (dataStaging(step)) {
            dprintfx(D_JOB, "MODIFY: Cannot update JOB_CLASS from %s to %s for step %s.\n",
                     peerText(step->stepVars()->jobClass()).c_str(), peerText(text).c_str(), sid.c_str());
            break;
        }
        step->stepVars()->jobClass(text);
        dprintfx(D_ALWAYS, "MODIFY: Updated JOB_CLASS to %s for step %s.\n", peerText(text).c_str(), sid.c_str());
        break;
    case HX_SIZE:
        if (!intValue(value, code, sid, narrow)) break;
        // Size, shape and block are alternatives: setting one of them resets the other two, here
        // and in the two cases below.
        step->stepVars()->hxSize(narrow);
        resetShape(step->stepVars()->hxShape());
        step->stepVars()->hxBlock("");
        dprintfx(D_ALWAYS, "MODIFY: Updated HX_SIZE to %d for step %s.\n", narrow, sid.c_str());
        break;
    case HX_SHAPE: {
        int dims[4];
        if (!stringValue(value, code, sid, text)) break;
        // Parsed before anything is changed, so a text that does not read leaves the old shape,
        // size and block in place.
        if (parseDimension(text, dims) != 0) {
            dprintfx(D_ALWAYS, "MODIFY: Cannot update HX_SHAPE to %s for step %s: not four dimensions.\n",
                     peerText(text).c_str(), sid.c_str());
            break;
        }
        // Sets the dimensions only; the connections of the shape stay as they are.
        step->stepVars()->hxShape().setABCD(dims[0], dims[1], dims[2], dims[3]);
        step->stepVars()->hxSize(0);
        step->stepVars()->hxBlock("");
        dprintfx(D_ALWAYS, "MODIFY: Updated HX_SHAPE to %s for step %s.\n", peerText(text).c_str(), sid.c_str());
        break;
    }
    case HX_BLOCK:
        if (!stringValue(value, code, sid, text)) break;
        step->stepVars()->hxBlock(text);
        step->stepVars()->hxSize(0);
        resetShape(step->stepVars()->hxShape());
        dprintfx(D_ALWAYS, "MODIFY: Updated HX_BLOCK to %s for step %s.\n", peerText(text).c_str(), sid.c_str());
        break;
    case HX_ROTATE: {
        if (!intValue(value, code, sid, narrow)) break;
        // The flags word is read, changed in one bit and written back, which keeps the other flags
        // of the step.
        int bits = step->stepVars()->flags();
        step->stepVars()->flags(narrow != 0 ? bits | StepVars::STEPVARS_FLAG_HX_ROTATE
                                            : bits & ~StepVars::STEPVARS_FLAG_HX_ROTATE);
        dprintfx(D_ALWAYS, "MODIFY: Updated HX_ROTATE to %d for step %s.\n", narrow != 0, sid.c_str());
        break;
    }
    case RESOURCES:
    case NODE_RESOURCES:
        if (stringValue(value, code, sid, text)) setResources(step, text, code == NODE_RESOURCES);
        break;
    default:
        // HX_CONNECTIVITY is read and changes nothing, as do the codes
        // without an operation.
        break;
    }
}

void JobModifyInboundTransaction::do_command() {
    const char* label = "jobModifyCommand->findStep";
    dprintfx(D_JOB, "MODIFY: Received Modify request from CM.\n");
    QvModifyParms* parms = new QvModifyParms();
    // The parameters are held by this reference, so each way out below has to release it.
    parms->get_ref(LOCK_LABEL);
    stream->decode();
    Element* into = parms;
    // The decoder takes the pointer by reference and may change it. The request counts only if it
    // was decoded into the object handed in.
    if (!Element::route_decode(*stream, into) || into != parms) {
        dprintfx(D_ALWAYS, "MODIFY: Cannot receive command parameters.\n");
        parms->rel_ref(LOCK_LABEL);
        status = 0;
        return;
    }
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // Declared outside the loop over the steps, so a flag that was seen while one step was changed
    // still holds for the next.
    Flags flags;
    for (int i = 0; i < parms->step_ids.size(); i++) {
        const string& sid = parms->step_ids[i];
        ScheddStep* ss = daemon->findStep(sid, label);
        if (ss == nullptr || ss->step == nullptr) {
            dprintfx(D_ALWAYS, "MODIFY: Cannot find step %s. No modification will be done.\n", peerText(sid).c_str());
            // A ScheddStep without a step still came with a reference, which must be given back
            // before going on.
            if (ss != nullptr) ss->rel_stepRef(label);
            continue;
        }
        ss->Lock(LOCK_LABEL);
        // Operations and values are matched by index: values.at(op) belongs to operations[op].
        for (int op = 0; op < parms->operations.size(); op++)
            applyOperation(ss, parms->operations[op], parms->values.at(op), flags);
        // Started once, after the last operation, so one store covers them all.
        daemon->startPreserveStepThread(ss->step);
        // Unlocked first, because ss must not be used after its reference is given back.
        ss->UnLock(LOCK_LABEL);
        ss->rel_stepRef(label);
    }
    parms->rel_ref(LOCK_LABEL);
}
