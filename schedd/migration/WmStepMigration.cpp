// A migration's normal course on the step: its orders, its reports, the
// machines taken over and the step back to running.
#include "ScheddMachine.h"
#include "ScheddMigrateOrderOutboundTransaction.h"
#include "ScheddMigrateParms.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/RouteDaemon.h"
#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateUpdateData.h"
#include "job/Node.h"
#include "job/Task.h"
#include "util/Dprintf.h"

namespace {

QvMachine* machineNamed(const string& name) {
    return dynamic_cast<QvMachine*>(Machine::find_machine(name.c_str()));
}

// The Status `name` has in `set`; null when the set does not hold it.
Status* statusIn(MachineStatusSet& set, const string& name) {
    QvMachine* m = machineNamed(name);
    MachineStatusSet::cursor_t c = nullptr;
    return m != nullptr ? set.attribute(*m, c) : nullptr;
}

// Entries without a Status are passed over, and an empty set gives false.
bool anyMachineAt(MachineStatusSet& set, Status::state_code state) {
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c)) {
        Status* status = set.attribute(c);
        if (status != nullptr && status->state() == state) return true;
    }
    return false;
}

// Puts the entry named `name` at the head of `set`, with its attribute;
// false when the set does not hold it.
template <class Object, class Attribute, class Registry>
bool moveToFront(AttributedSetX<Object, Attribute, Registry>& set, const string& name) {
    static const char* const label = "void WmStep::moveMasterMachineToFront()";
    typedef AttributedSetX<Object, Attribute, Registry> Set;
    typename Set::cursor_t c = nullptr;
    for (Object* o = set.next(c); o != nullptr; o = set.next(c)) {
        string key;
        if (!keyNameEquals<string>()(Set::getStrKey(o, key), name)) continue;
        Attribute* a = set.attribute(c);
        if (a == nullptr) return false;
        // These references keep the entry and its attribute alive while neither is in the set;
        // they are dropped once insert_first has put both back.
        o->get_ref(label);
        a->get_ref(label);
        set.delete_next(c);
        typename Set::cursor_t head = nullptr;
        set.insert_first(*o, a, head);
        a->rel_ref(label);
        o->rel_ref(label);
        return true;
    }
    return false;
}

// A migrate order of `type` for `step` to the `dest` program on `machine`
// (a start daemon or the master); nothing for any other destination. The
// order holds the step's record, which the daemon's step tree gives.
void sendMigrateOrder(WmStep* step, MigrateParms::migrate_type type, QvMachine* machine, QV_RouteDaemon dest) {
    static const char* const fn = "sendMigrateOrder";
    if (dest != QV_XactStartd && dest != QV_XactMaster) return;
    const char* program = dest == QV_XactStartd ? "Quivr_startd" : "Quivr_master";
    // Used for the log lines only. Callers pass resume or abort, and anything but resume is logged
    // as an abort.
    const char* order = type == MigrateParms::MIGRATE_RESUME ? "MigrateOrder(resume)" : "MigrateAbort";
    if (machine == nullptr) {
        dprintfx(D_ALWAYS, "%s Unable to send %s to %s, machine object not found.\n", step->id().c_str(), order,
                 program);
        return;
    }
    // A step that is found comes with a reference, released at the end once the order is queued.
    // The returns above and the one just below hold none.
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(step, fn);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s Unable to send %s to %s on %s, the step is not filed.\n", step->id().c_str(), order,
                 program, machine->getName().c_str());
        return;
    }
    MigrateParms* parms = ScheddMigrateOrderOutboundTransaction::newOrder(step, type);
    if (type == MigrateParms::MIGRATE_RESUME) parms->message_option = MigrateParms::MIGRATE_MESSAGE_NONE;
    OutboundTransAction* tx = new ScheddMigrateOrderOutboundTransaction(parms, ss, dest);
    if (dest == QV_XactStartd) machine->queueStartd(tx);
    else machine->queueStreamMaster(tx);
    dprintfx(D_ALWAYS, "Sending %s to %s on %s for job step %s.\n", order, program, machine->getName().c_str(),
             step->id().c_str());
    parms->rel_ref(fn);
    ss->rel_stepRef(fn);
}

}  // namespace

void WmStep::sendMigrateEnd(QV_RouteDaemon dest) {
    static const char* const fn = "void WmStep::sendMigrateEnd(QV_RouteDaemon)";
    if (dest != QV_XactCM && dest != QV_XactAPI) {
        dprintfx(D_ALWAYS, "%s The specified destination daemon (%s) is not valid\n", fn, route_daemon_name(dest));
        return;
    }
    // A port of -1, which removeMigrateData also sets, means there is no requester to answer.
    if (dest == QV_XactAPI && _migrate_cmd_port == -1) return;
    MigrateUpdateData* update = new MigrateUpdateData();
    update->get_ref(fn);
    update->step_id = id();
    update->event(MigrateUpdateData::MIGRATE_END);
    update->return_code = _migrate_return_code;
    update->migrate_status = _migrate_status;
    update->message = _migrate_messages;
    update->sendingProcess(MigrateUpdateData::UPDATE_FROM_SCHEDD);
    // The central manager's report goes through the negotiator queue with MIGRATE_RETRY_LIMIT,
    // while the requester's goes straight to the machine and port kept from its command.
    if (dest == QV_XactCM)
        QvNetProcess::theQvNetProcess->queueNegotiator(
            new MigrateUpdateOutboundTransaction(update, QV_XactSchedd, dest, MIGRATE_RETRY_LIMIT));
    else
        sendMigrateResult(update, _migrate_cmd_machine, _migrate_cmd_port,
                          "%s Unable to send migrate failure transaction to host %s, machine object not found.\n");
    update->rel_ref(fn);
}

// The order matters: both reports read the migration's fields, and once removeMigrateData has set
// the port to -1 the requester would hear nothing. A second call would still send to the central
// manager, so callers must see to it that a migration ends once; handleMigratePaused checks
// migrationInProgress for this.
void WmStep::reportMigrationEnd() {
    sendMigrateEnd(QV_XactCM);
    sendMigrateEnd(QV_XactAPI);
    removeMigrateData();
}

// Storing comes last, so that the stored step no longer has the hosts, nodes and requester cleared
// here. It is stored with its current state, so a caller that changes the state does so first.
void WmStep::removeMigrateData() {
    migrationInProgress(0);
    _migrate_cmd_port = -1;
    _migrate_cmd_machine = "";
    _stsn_state = STSN_NOT_RUNNING;
    _migrate_reservation_id = "";
    _migrate_from_hosts.clear();
    _migrate_to_hosts.clear();
    migrationNodes().clearList();
    refreshMigrationMachineList();
    WmDaemon::theWmDaemon->storeCompleteStepStatus(this, state());
}

void WmStep::sendMigrateAbort(QvMachine* machine, QV_RouteDaemon dest) {
    sendMigrateOrder(this, MigrateParms::MIGRATE_ABORT, machine, dest);
}

// The master is the one on the ZOR process host. If that name has no machine object, the order is
// only logged as unsendable and the caller goes on.
void WmStep::sendMigrateResume() {
    sendMigrateOrder(this, MigrateParms::MIGRATE_RESUME, machineNamed(zorHostname()), QV_XactMaster);
}

// Settles the host pairs once the product is no longer running; status 0 marks a pair that moved.
// With from hosts hostC and hostD, to hosts hostE and hostF and statuses 0 and 1, it waits while
// hostC still runs, aborts hostF if that is at MIGRATE_RUNNING, then puts hostE in hostC's place
// and leaves hostD. May be called again until no moved pair is still running.
void WmStep::handleStsnMigrateComplete(ScheddStep* ss) {
    if (_stsn_state != STSN_NOT_RUNNING) return;
    // The three lists are walked by one index, so the shortest sets the limit: 3 statuses with 2
    // from hosts and 2 to hosts give 2 pairs.
    int pairs = _migrate_status.size();
    if (_migrate_from_hosts.size() < pairs) pairs = _migrate_from_hosts.size();
    if (_migrate_to_hosts.size() < pairs) pairs = _migrate_to_hosts.size();
    // A moved pair whose from machine still runs is not finished: wait for
    // a later call before anything is sent, so that no abort goes twice.
    for (int i = 0; i < pairs; i++) {
        if (_migrate_status[i] != 0) continue;
        // A from machine that is no longer in the step's set does not hold up the others.
        Status* from = statusIn(machineStatus(), _migrate_from_hosts[i]);
        if (from != nullptr && from->state() == Status::STATE_RUNNING) return;
    }
    for (int i = 0; i < pairs; i++) {
        if (_migrate_status[i] == 0) continue;
        // A target that was not taken over is looked up among the migration's machines, not the
        // step's own.
        Status* to = statusIn(migrationMachineStatus(), _migrate_to_hosts[i]);
        if (to != nullptr && to->state() == Status::STATE_MIGRATE_RUNNING)
            sendMigrateAbort(machineNamed(_migrate_to_hosts[i]), QV_XactStartd);
    }
    for (int i = 0; i < pairs; i++) {
        if (_migrate_status[i] != 0) continue;
        // The machine left keeps no filing of the step: the record's
        // machine list, which unfiles the step at its end, no longer has it.
        if (ScheddMachine* from = dynamic_cast<ScheddMachine*>(machineNamed(_migrate_from_hosts[i])))
            from->dequeueStep(ss);
        ss->replaceMigrationMachine(_migrate_from_hosts[i], _migrate_to_hosts[i]);
    }
    if (state() != STATE_MIGRATE_PAUSED) WmDaemon::theWmDaemon->requeueStep(ss, STATE_MIGRATE_PAUSED);
    // Every machine is marked paused, the ones just taken over included, because
    // handleMigrateResume counts on this state to tell which have yet to report running.
    MachineStatusSet& machines = machineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = machines.next(c); m != nullptr; m = machines.next(c))
        if (Status* status = machines.attribute(c)) status->state(Status::STATE_MIGRATE_PAUSED);
}

// Reached for each running report of a paused step. With hostC and hostE paused, the report from
// hostC returns here because hostE is still paused; the one from hostE resumes the step and ends
// the migration.
void WmStep::handleMigrateResume(ScheddStep* ss) {
    if (anyMachineAt(machineStatus(), Status::STATE_MIGRATE_PAUSED)) return;
    // The state changes before the end is reported, since reportMigrationEnd stores the step with
    // the state it has then.
    if (state() != STATE_RUNNING) WmDaemon::theWmDaemon->requeueStep(ss, STATE_RUNNING);
    sendMigrateResume();
    reportMigrationEnd();
}

// Brings the master task's machine to the head of the step's machines, then of the first cluster
// that holds it, and that cluster to the head of the clusters. With the master on hostE, hostC,
// hostD, hostE becomes hostE, hostC, hostD. Nothing changes while the master task has no instance
// or its instance no machine name.
void WmStep::moveMasterMachineToFront() {
    Task* master = masterTask();
    TaskInstance* instance = master != nullptr ? master->getFirstTaskInstance() : nullptr;
    if (instance == nullptr || instance->machineName().empty()) return;
    const string& name = instance->machineName();
    QvMachine* first = getFirstMachine();
    if (first == nullptr || !keyNameEquals<string>()(first->getName(), name)) moveToFront(machineStatus(), name);
    StepClusterSet* clusters = getStepClusters();
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cluster = clusters->next(c); cluster != nullptr; cluster = clusters->next(c)) {
        WmClusterAttribute* attribute = clusters->attribute(c);
        // moveToFront is true whenever the cluster holds the machine, even if it was already
        // first, so the cluster itself is still moved.
        if (attribute == nullptr || !moveToFront(attribute->machineStatus(), name)) continue;
        string key;
        moveToFront(*clusters, StepClusterSet::getStrKey(cluster, key));
        // The walk must stop here: the move took the entry under cursor c out of the set and put
        // it in again elsewhere.
        return;
    }
}
