/*
 * Takes a start daemon's status or accounting report off the stream, acknowledges it and applies
 * it to the filed step. The route methods put what they read into members or the caller's Status,
 * keep the result in `status` and log under `msg_prefix`. The step id must be read before
 * findReportedStep sets `ss` and `step`, which helpers such as dispatchMismatch, restOfRecord and
 * applyStatus use without a null check. What remains of the record must be read before
 * sendAckAndNetworks, since an ack of 99 makes the next record on the same stream the network
 * count.
 */
#include "ScheddStatusInboundTransaction.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/TextFunctions.h"

namespace {

// From this version on the peers code a Status and a status list with
// their compact codings and send the roll-up.
const int FAST_PATH_VERSION = 220;

// `format` must take two strings and then eight ints: seconds and microseconds of system time,
// then of user time, first for the step and then for the starter. The casts to int match the %d
// conversions.
void logUsages(const char* format, const char* prefix, const string& id, const Rusage& step,
               const Rusage& starter) {
    const rusage64& j = step.usage();
    const rusage64& s = starter.usage();
    dprintfx(D_ROLLUP, format, prefix, peerText(id).c_str(), (int)j.ru_stime.tv_sec, (int)j.ru_stime.tv_usec,
             (int)j.ru_utime.tv_sec, (int)j.ru_utime.tv_usec, (int)s.ru_stime.tv_sec,
             (int)s.ru_stime.tv_usec, (int)s.ru_utime.tv_sec, (int)s.ru_utime.tv_usec);
}

}  // namespace

// Covers the paths that leave without giving the step back; after an earlier releaseStep this does
// nothing.
ScheddStatusInboundTransaction::~ScheddStatusInboundTransaction() { releaseStep(); }

void ScheddStatusInboundTransaction::set_thread_control() { Thread::loseControl(); }

const char* ScheddStatusInboundTransaction::sender() {
    return machine != nullptr ? machine->getName().c_str() : "unknown";
}

// Null when there is no machine or when it is not a QvMachine, so callers have to allow for null.
QvMachine* ScheddStatusInboundTransaction::sendingMachine() {
    return dynamic_cast<QvMachine*>(machine);
}

// Needs `sid` already read. When the step object is found but holds no Step, `ss` stays set
// although the result is false, so the reference is still given back by releaseStep.
bool ScheddStatusInboundTransaction::findReportedStep(const char* label, const string& dispatched) {
    ss = WmDaemon::theWmDaemon->findStep(sid, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not find corresponding ScheddStep for %s (dispatched at %s).\n",
                 msg_prefix, peerText(sid).c_str(), dispatched.c_str());
        return false;
    }
    if ((step = ss->step) == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not find corresponding Step for %s (dispatched at %s).\n",
                 msg_prefix, peerText(sid).c_str(), dispatched.c_str());
        return false;
    }
    return true;
}

// The shared lock covers the lookup alone. The answer describes the moment of the lookup, so code
// that later changes the step has to look the Status up again under its own lock.
bool ScheddStatusInboundTransaction::memberOfStep(const char* label) {
    ss->ShareLock(label);
    bool member = ss->statusOf(sendingMachine()) != nullptr;
    ss->UnLock(label);
    return member;
}

// Both pointers are cleared together because `step` was taken from `ss` and must not be used once
// the reference is gone. The cleared `ss` is also what makes a second call harmless.
void ScheddStatusInboundTransaction::releaseStep() {
    if (ss == nullptr) return;
    ss->rel_stepRef(msg_prefix);
    ss = nullptr;
    step = nullptr;
}

int ScheddStatusInboundTransaction::routeStepId() {
    status = stream->route(sid);
    if (status)
        dprintfx(D_HIERARCHICAL, "%s: Received step id(%s) from Startd(%s)\n", msg_prefix,
                 peerText(sid).c_str(), sender());
    else
        dprintfx(D_ALWAYS, "%s: Error(%d) receiving step id from Startd on %s.\n", msg_prefix, 0,
                 sender());
    return status;
}

// The time travels as an int and is widened to time_t here. Zero means that the sender gave no
// dispatch time, which dispatchMismatch lets pass.
int ScheddStatusInboundTransaction::routeDispatchTime() {
    int t = 0;
    status = stream->route(t);
    dispatch_time = (time_t)t;
    if (status)
        dprintfx(D_HIERARCHICAL, "%s: Received dispatch_time(%s) from Startd(%s) for step(%s)\n",
                 msg_prefix, WmStep::timeText(dispatch_time).c_str(), sender(), peerText(sid).c_str());
    else
        dprintfx(D_ALWAYS,
                 "%s: Error(%d) receiving dispatch_time from Startd on %s, for step %s.\n",
                 msg_prefix, 0, sender(), peerText(sid).c_str());
    return status;
}

// The peer's version picks the coding: 220 and up use the compact one, 219 and below the general
// element decoding. Reading with the wrong one would misplace everything after it in the record.
int ScheddStatusInboundTransaction::routeStatus(Status& received) {
    bool fast = stream->peerVersion() >= FAST_PATH_VERSION;
    if (fast) {
        status = received.routeFastPath(*stream);
    } else {
        // `elem` is lent to the decoder for this call and cleared afterwards, so that the member
        // does not keep pointing at the caller's object.
        elem = &received;
        status = Element::route_decode(*stream, elem);
        elem = nullptr;
    }
    // The prefix text decides the wording of the log line: the same read serves status reports and
    // accounting reports, which expect a dispatch usage.
    bool status_update = string(msg_prefix) == "STATUS_UPDATE";
    if (status && status_update)
        dprintfx(D_HIERARCHICAL, "%s: Received status(%s) for step(%s) from Startd(%s)\n",
                 msg_prefix, received.stateName(), peerText(sid).c_str(), sender());
    else if (status)
        dprintfx(D_HIERARCHICAL, "%s: Received dispatch_usage for step(%s) from Startd(%s)\n",
                 msg_prefix, peerText(sid).c_str(), sender());
    else
        dprintfx(D_ALWAYS,
                 fast ? "%s: Error receiving status for step(%s)from Startd(%s)\n"
                      : "%s: Error receiving status for step(%s) from Startd(%s)\n",
                 msg_prefix, peerText(sid).c_str(), sender());
    return status;
}

int ScheddStatusInboundTransaction::routeStatusList() {
    bool fast = stream->peerVersion() >= FAST_PATH_VERSION;
    if (fast) {
        status = statusList.routeFastPath(*stream);
    } else {
        elem = &statusList;
        status = Element::route_decode(*stream, elem);
        elem = nullptr;
    }
    if (status)
        dprintfx(D_HIERARCHICAL, "%s: Received status list for step(%s) from Startd(%s)\n",
                 msg_prefix, peerText(sid).c_str(), sender());
    else
        dprintfx(D_ALWAYS,
                 fast ? "%s: Error(%d) receiving status list for step %s from Startd on %s.\n"
                      : "%s: Error(%d) receiving step %s status from Startd on %s.\n",
                 msg_prefix, 0, peerText(sid).c_str(), sender());
    return status;
}

// Both usages are zeroed before the check of `status`, so figures from an earlier read cannot be
// added by mistake. The step's usage comes first on the wire and the starter's second; a failure
// of the first leaves the second unread.
int ScheddStatusInboundTransaction::routeRollupUsages() {
    Rusage zero;
    stepUsage.copyFrom(zero);
    starterUsage.copyFrom(zero);
    if (!status) return status;
    status = stepUsage.routeFastPath(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: (%s) Error(%d) receiving cumulative step usage from %s.\n",
                 msg_prefix, peerText(sid).c_str(), 0, sender());
        return status;
    }
    dprintfx(D_HIERARCHICAL, "%s: Received cumulative step usage for step(%s) from Startd(%s)\n",
             msg_prefix, peerText(sid).c_str(), sender());
    status = starterUsage.routeFastPath(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: (%s) Error(%d) receiving cumulative starter usage from %s.\n",
                 msg_prefix, peerText(sid).c_str(), 0, sender());
        return status;
    }
    dprintfx(D_HIERARCHICAL,
             "%s: Received cumulative starter usage for step(%s) from Startd(%s)\n", msg_prefix,
             peerText(sid).c_str(), sender());
    logUsages("%s: received cpu usage for %s\n job stime = %d.%06d, utime = %d.%06d\n starter "
              "stime = %d.%06d, utime = %d.%06d\n",
              msg_prefix, sid, stepUsage, starterUsage);
    return status;
}

int ScheddStatusInboundTransaction::routeSkipRecord() {
    status = stream->skiprecord();
    // Remembered for sendAckAndNetworks: a second skip there would pass over the record that
    // carries the network count.
    record_skipped = status != 0;
    if (status)
        dprintfx(D_HIERARCHICAL, "%s: Received end-of-record for step(%s) from Startd(%s)\n",
                 msg_prefix, peerText(sid).c_str(), sender());
    else
        dprintfx(D_ALWAYS, "%s: Error(%d) receiving end-of-record from Startd on %s, for step %s.\n",
                 msg_prefix, 0, sender(), peerText(sid).c_str());
    return status;
}

int ScheddStatusInboundTransaction::accumulateRollupUsages() {
    ss->accumulateUsage(stepUsage, starterUsage);
    logUsages("%s: rollup usages after accumlation for %s\n job stime = %d.%06d, utime = "
              "%d.%06d\n starter stime = %d.%06d, utime = %d.%06d\n",
              msg_prefix, sid, ss->step_usage_total, ss->starter_usage_total);
    return 1;
}

// Returns false for the one combination to be ignored: step PREEMPT_PENDING, stored PREEMPTED,
// received RUNNING or SOME_RUNNING. A received COMPLETED in the same situation gives true.
bool ScheddStatusInboundTransaction::fsmCheck(Step::state_code step_state,
                                              Status::state_code stored,
                                              Status::state_code received) {
    return !(step_state == Step::STATE_PREEMPT_PENDING && stored == Status::STATE_PREEMPTED &&
             (received == Status::STATE_RUNNING || received == Status::STATE_SOME_RUNNING));
}

// A received 0 matches whatever the step holds. Otherwise the times must be equal: 2000 against
// 1000 is a mismatch, and so is 2000 against a step whose own time is 0.
bool ScheddStatusInboundTransaction::dispatchMismatch() {
    if (dispatch_time == 0 || dispatch_time == step->dispatchTime()) return false;
    dprintfx(D_ALWAYS,
             "%s: The transaction dispatch time (%s) does not match the step dispatch time (%s), "
             "for step %s.\n",
             msg_prefix, WmStep::timeText(dispatch_time).c_str(), WmStep::timeText(step->dispatchTime()).c_str(),
             peerText(sid).c_str());
    return true;
}

// A negative count stands for unknown. A count of 0 would give the plain ack of 1.
int ScheddStatusInboundTransaction::acceptedAck() {
    int ack = WmDaemon::theWmDaemon->number_of_networks.load() < 0 ? 99 : 1;
    dprintfx(D_NETWORK, "ZOR: %s: Step %s: send ack=%d to Startd %s%s\n", msg_prefix, peerText(sid).c_str(),
             ack, sender(), ack == 99 ? " asking for number_of_networks." : "");
    return ack;
}

ScheddStatusInboundTransaction::RecordRest ScheddStatusInboundTransaction::restOfRecord(
    bool terminal) {
    // The version test comes first, so a step with an older machine skips the rest even when the
    // report is terminal and accounting is on. Either accounting bit is enough for the roll-up.
    if (ss->step->oldestQVVersion() < FAST_PATH_VERSION) return REST_SKIP;
    if (terminal && (step->acctEnum() & (Step::ACCTING_ON | Step::ACCTING_DETAIL)) != 0)
        return REST_ROLLUP;
    return REST_NONE;
}

// A failed skip still returns true: `record_skipped` then stays false, and sendAckAndNetworks
// tries the skip again if it needs the next record. Only an unreadable roll-up gives false.
bool ScheddStatusInboundTransaction::readRestOfRecord(RecordRest rest) {
    if (rest == REST_SKIP) {
        routeSkipRecord();
        return true;
    }
    if (rest != REST_ROLLUP) return true;
    dprintfx(D_ROLLUP, "%s: Accumulating rollup usages received from %s\n", msg_prefix, sender());
    return routeRollupUsages() != 0;
}

// A failed ack is logged but does not by itself make the result false. With an ack other than 99
// nothing more is read.
bool ScheddStatusInboundTransaction::sendAckAndNetworks(int ack) {
    if (!send_ack(ack))
        dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix,
                 peerText(sid).c_str());
    if (ack != 99) return true;
    // The stream was last used for writing the ack and has to be turned back to reading. The rest
    // of the report's record is then passed over, unless that was done already, to reach the
    // count.
    stream->decode();
    int networks = -1;
    bool skipped = record_skipped || stream->skiprecord();
    if (!skipped || !stream->route(networks)) {
        dprintfx(D_NETWORK | D_ALWAYS, "ZOR: %s: Error receiving num_network for step %s.\n",
                 msg_prefix, peerText(sid).c_str());
        return false;
    }
    dprintfx(D_NETWORK, "ZOR: %s: Step %s: received number_of_networks=%d from Startd %s\n",
             msg_prefix, peerText(sid).c_str(), networks, sender());
    // A count of 0 or less is read successfully but not stored, so the next accepted report is
    // asked again.
    if (networks > 0) WmDaemon::theWmDaemon->number_of_networks.store(networks);
    return true;
}

// `missing_format` must take three strings: the prefix, the step id and the machine name. A
// terminated Status gives null too, so a repeated terminal report finds nothing to be applied to.
Status* ScheddStatusInboundTransaction::storedStatusFor(QvMachine* m, const char* missing_format) {
    Status* s = m != nullptr ? ss->statusOf(m) : nullptr;
    const char* name = m != nullptr ? m->getName().c_str() : "unknown";
    if (s == nullptr) {
        dprintfx(D_ALWAYS, missing_format, msg_prefix, peerText(sid).c_str(), name);
        return nullptr;
    }
    if (s->isTerminated()) {
        dprintfx(D_ALWAYS, "%s: %s Status for machine %s is already terminated.\n", msg_prefix,
                 peerText(sid).c_str(), name);
        return nullptr;
    }
    return s;
}

void ScheddStatusInboundTransaction::applyStatus(QvMachine* m, Status& received, Status* target,
                                                 const char* function) {
    if (received.isTerminated() || received.state() == Status::STATE_PREEMPTED) {
        // Read before target->update below, while the stored Status still holds the figures of the
        // earlier runs.
        Status::EnergyFigures now = target->energy();
        Status::EnergyFigures before = target->previousEnergy();
        dprintfx(D_JOB,
                 "[7AQ] %s: current update power = %10.2f, gips = %10.2f, gbs = %10.2f cpi = "
                 "%10.2f, Pre update power = %10.2f, gips = %10.2f, gbs = %10.2f cpi = %10.2f\n",
                 function, now.power, now.gips, now.gbs, now.cpi, before.power, before.gips,
                 before.gbs, before.cpi);
        // The start daemon reports this run's figures; the stored ones add
        // up every run of the step on the machine.
        Status::EnergyFigures sum = received.energy();
        // With an earlier power of 5.0 and a received 3.0, both the current and the previous
        // figure of `received` become 8.0 before the stored Status is updated from it.
        sum.power += before.power;
        sum.gips += before.gips;
        sum.gbs += before.gbs;
        sum.cpi += before.cpi;
        received.energy(sum);
        received.previousEnergy(sum);
    }
    target->update(received);
    // Asked of the stored Status after the update, so it is the state just applied that decides
    // whether the SMT setting is passed on to the step.
    if (target->isTerminated()) {
        step->updateSmtStatus(m->getName(), target->smtState());
        Status::EnergyFigures e = target->energy();
        dprintfx(D_JOB, "[7AQ] %s: power = %10.2f, gips = %10.2f, gbs = %10.2f, cpi = %10.2f\n",
                 function, e.power, e.gips, e.gbs, e.cpi);
    }
}

void ScheddStatusInboundTransaction::applyDispatchUsage(QvMachine* m, Status* target,
                                                        Status& received) {
    DispatchUsage* usage = received.dispatchUsage();
    if (usage != nullptr) {
        // A Status that never had one gets its own, filed with the step.
        if (target->dispatchUsage() == nullptr) ss->initDispatchUsage(m, target, true);
        target->dispatchUsage()->assign(*usage);
    }
    // Counts updates, not distinct machines, and a report without a usage counts as well. With
    // four machines the fourth call recomputes the totals and starts the next round at 0.
    if (++ss->acct_update_count >= ss->machineCount()) {
        step->recalcUsageTotal();
        ss->acct_update_count = 0;
    }
    dprintfx(D_JOB, "%s: Step %s received usage from Startd for %s.\n", msg_prefix, peerText(sid).c_str(),
             m->getName().c_str());
}
