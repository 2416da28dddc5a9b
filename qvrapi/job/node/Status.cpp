/*
 * Keeps the state, messages, energy figures and resource usage of a step. The constructor
 * allocates both usage objects, which the other methods then use without testing them.
 * setStarterRusage refreshes one of them from the calling process, addVacateEvent records copies
 * of both in the dispatch usage, and update takes over the figures of a received status.
 */
#include "job/Status.h"

#include <sys/resource.h>

#include <ctime>

#include "util/EnumName.h"

namespace {

// Indexed by the state value, so the order must follow the state enumeration.
const char* const stateNames[Status::STATE_COUNT] = {
    "IDLE",           "PENDING",         "READY",          "SOME_RUNNING",     "RUNNING",
    "SUSPENDED",      "COMPLETE_PENDING", "REJECT_PENDING", "REMOVE_PENDING",  "UNUSED_STATE_0",
    "VACATE_PENDING", "COMPLETED",       "REJECTED",       "REMOVED",          "MACHINE_DOWN",
    "VACATED",        "CANCELED",        "UNINITIALIZED",  "PREEMPTED",        "PREEMPT_PENDING",
    "RESUME_PENDING", "MIGRATE_PENDING", "MIGRATE_RUNNING", "MIGRATE_PAUSED",  "MIGRATE_TERMINATING",
};

}  // namespace

Status::Status() {
    _state = STATE_IDLE;
    _previous_state = STATE_IDLE;
    _exit_status = 0;
    _msg_level = MSG_NONE;
    _starter_rusage.reset(Rusage::allocate());
    _step_rusage.reset(Rusage::allocate());
}

Status::~Status() {}

const char* Status::stateName(int s) { return enumName(stateNames, s); }

// Without a dispatch usage there is nowhere to file the event, and nothing is done. The event gets
// copies of the usage, so later changes to the status do not alter it.
void Status::addVacateEvent() {
    DispatchUsage* dispatch = dispatchUsage();
    if (dispatch == nullptr) return;
    EventUsage* event = EventUsage::allocate();
    event->name("vacate");
    event->time(time(nullptr));
    event->starterRusage()->copyFrom(*starterRusage());
    event->stepRusage()->copyFrom(*stepRusage());
    dispatch->addEventUsage(event);
}

bool Status::isTerminated() const {
    switch (_state) {
    case STATE_COMPLETED:
    case STATE_REJECTED:
    case STATE_REMOVED:
    case STATE_VACATED:
    case STATE_CANCELED:
        return true;
    default:
        return false;
    }
}

// Adding a message can raise the level but not lower it; clearMessages sets it back.
void Status::setMessage(const string& text, msg_level_code level) {
    _messages.insert(text);
    if (level > _msg_level) _msg_level = level;
}

void Status::clearMessages() {
    _messages.clear();
    _msg_level = MSG_NONE;
}

void Status::setStarterRusage() {
    struct rusage self;
    // RUSAGE_SELF covers this process with its threads, not its children; if the call fails, the
    // earlier figures stay.
    if (getrusage(RUSAGE_SELF, &self) == 0) _starter_rusage->usage(self);
}

void Status::update(const Status& received) {
    if (&received == this) return;
    _state = received._state;
    _previous_state = received._previous_state;
    _exit_status = received._exit_status;
    _msg_level = received._msg_level;
    _smt_state = received._smt_state;
    _error_count = received._error_count;
    _messages = received._messages;
    // Copied into the objects already held, so the two statuses do not come to share one.
    _starter_rusage->copyFrom(*received._starter_rusage.get());
    _step_rusage->copyFrom(*received._step_rusage.get());
    energy(received.energy());
    previousEnergy(received.previousEnergy());
}

void Status::energy(const EnergyFigures& e) {
    _power = e.power;
    _gips = e.gips;
    _gbs = e.gbs;
    _cpi = e.cpi;
}

void Status::previousEnergy(const EnergyFigures& e) {
    _pre_power = e.power;
    _pre_gips = e.gips;
    _pre_gbs = e.gbs;
    _pre_cpi = e.cpi;
}

int Status::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Status
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/StatusFields.h"
#include "sdo/FieldTableDefinition.h"
