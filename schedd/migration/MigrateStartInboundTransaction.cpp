/*
 * Handles the order to start migrating a job step. do_command finds and locks the live step,
 * takeMigrationNodes reads the sent step and moves its migration nodes over, and the answer goes
 * back before anything is started. Then startMigration queues an order for each machine, or
 * endMigration undoes the pending state and reports the error. The step lock is held from the
 * check of the state until the result is stored, so the helpers rely on their caller for it.
 */
#include "MigrateStartInboundTransaction.h"

#include <cerrno>

#include "ScheddMigrateOrderOutboundTransaction.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/MigrateParms.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const LABEL = "MigrateStartOrder";

void centralManagerDataError(string& error) {
    dprintfToBuf(error, D_ALWAYS | D_CATALOG, 16, 110,
                 "%1$s: 2512-300 Program encountered an error while processing data received from the central "
                 "manager.\n",
                 dprintf_command());
}

}  // namespace

int MigrateStartInboundTransaction::takeMigrationNodes(ScheddStep* ss, string& error) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    // The sent step is read completely before the live one is examined or changed, so a broken
    // record costs only the scratch step.
    WmStep* sent = WmDaemon::theWmDaemon->decodeScratchStep(*stream, LABEL);
    if (sent == nullptr) {
        dprintfx(D_ALWAYS,
                 "Start migration order for job step %s failed. Cannot receive step from central manager.\n", sid);
        centralManagerDataError(error);
        return 0;
    }
    int accepted = 0;
    // A step at 23 may be one whose migration already ended early and that
    // waits for its machines to end: that migration is not started again.
    if (step->state() != Step::STATE_MIGRATE_PENDING || !step->migrationInProgress()) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 13,
                     "%1$s: 2512-838 Request to checkpoint or migrate job step %2$s is ignored because the job "
                     "step is not running, current state = %3$s.\n",
                     dprintf_command(), sid, step->stateName());
        dprintfx(D_ALWAYS,
                 "Start migration order for job step %s is ignored because the job step is not running, current "
                 "state = %s.\n",
                 sid, step->stateName());
    } else {
        // The nodes change hands as they are: the scratch step's list
        // created them and the step's list deletes them.
        step->migrationNodes().clearList();
        // The list is emptied first, so nodes of an earlier migration do not stay beside the new
        // ones.
        step->migrationNodes().transfer(sent->migrationNodes());
        accepted = 1;
    }
    // Released only after the transfer, when the accepted nodes no longer belong to the scratch
    // step. After a refusal its nodes are still its own.
    sent->rel_ref(LABEL);
    return accepted;
}

void MigrateStartInboundTransaction::startMigration(ScheddStep* ss) {
    WmStep* step = ss->step;
    ContextList<Node>& nodes = step->migrationNodes();
    ContextList<Node>::cursor_t nc = nullptr;
    // One order is built for each machine of each node: 2 nodes with 3 machines each give 6
    // orders, and each names a single machine in from_list.
    for (Node* node = nodes.next(nc); node != nullptr; node = nodes.next(nc)) {
        MachineUsageSet& usages = node->machineUsages();
        MachineUsageSet::cursor_t uc = nullptr;
        for (QvMachine* m = usages.next(uc); m != nullptr; m = usages.next(uc)) {
            MigrateParms* parms = ScheddMigrateOrderOutboundTransaction::newOrder(step, MigrateParms::MIGRATE_START);
            parms->from_list.insert(m->getName());
            // The cursor that found the machine also finds its usage on this node. Without a usage
            // the order goes out with no CPU list.
            if (NodeMachineUsage* usage = node->machineUsage(uc)) parms->cpu_usages.assign(usage->cpuUsages());
            m->queueStartd(new ScheddMigrateOrderOutboundTransaction(parms, ss, QV_XactStartd));
            dprintfx(D_ALWAYS, "Sending MigrateOrder to Quivr_startd on %s for job step %s.\n", m->getName().c_str(),
                     ss->ssid.c_str());
            // The reference is given back under the name of newOrder, where it was taken, and only
            // after the order has been queued.
            parms->rel_ref("ScheddMigrateOrderOutboundTransaction::newOrder");
        }
    }
    // The machine set must be rebuilt from the new nodes before the loop below, otherwise the
    // pending state would be set on the machines of the old set.
    step->refreshMigrationMachineList();
    MachineStatusSet& set = step->migrationMachineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c))
        if (Status* status = set.attribute(c)) status->state(Status::STATE_MIGRATE_PENDING);
}

void MigrateStartInboundTransaction::endMigration(ScheddStep* ss, const string& error) {
    WmStep* step = ss->step;
    // An ended migration was reported and forgotten when it ended.
    if (!step->migrationInProgress()) {
        dprintfx(D_ALWAYS, "Start migration order for job step %s is ignored, no migration is in progress.\n",
                 ss->ssid.c_str());
        return;
    }
    // Only a step still waiting for the migration goes back to running; one that has moved on to
    // another state keeps it.
    if (step->state() == Step::STATE_MIGRATE_PENDING)
        WmDaemon::theWmDaemon->requeueStep(ss, Step::STATE_RUNNING);
    // Return code and message are set before reportMigrationEnd, which reports the end and removes
    // the migration data. The error is appended, so earlier messages are kept.
    step->_migrate_return_code = -1;
    step->_migrate_messages += error;
    step->reportMigrationEnd();
}

void MigrateStartInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ MigrateStart\n");
    dprintfx(D_CKPT, "Receiving MigrateStart data.\n");
    // The step is coded as the central manager codes it for this daemon.
    stream->routeFlag(routeWord(QV_XactCM, QV_XactSchedd, routeCode(stream->routeFlag())));
    // The route word is rebuilt with the same code before reading starts, because the step further
    // on in the record is decoded by it.
    stream->decode();
    string error;
    int answer = 0;
    string sid;
    // Stays null when the id cannot be read or the step is unknown. The answer is then 0, and
    // there is no lock or reference to give back.
    ScheddStep* ss = nullptr;
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "Could not receive step id for migrate start, errno=%d.\n", errno);
    } else if ((ss = WmDaemon::theWmDaemon->findStep(sid, LABEL)) == nullptr) {
        dprintfx(D_ALWAYS, "Start migration order for job step %s is ignored, job step not found.\n", peerText(sid).c_str());
    } else {
        // Locked before the state is checked and held past the answer, so the step cannot leave
        // the pending state between being accepted and being started.
        ss->Lock(LABEL);
        answer = takeMigrationNodes(ss, error);
    }
    // What was not read is passed over, so the answer starts a record.
    stream->skiprecord();
    // The answer goes out before any order is queued. If it cannot be sent, the central manager
    // does not know of the acceptance, so the migration is ended even with answer 1.
    bool sent = send_ack(answer) != 0;
    if (!sent) {
        dprintfx(D_ALWAYS, "Could not send ack = %d for migrate start to CM, errno=%d.\n", answer, errno);
        centralManagerDataError(error);
    }
    if (ss == nullptr) return;
    if (answer == 1 && sent) startMigration(ss);
    else endMigration(ss, error);
    // Stored after either outcome, with the state read only now, since endMigration may just have
    // changed it to running.
    WmDaemon::theWmDaemon->storeCompleteStepStatus(ss->step, ss->step->state());
    ss->UnLock(LABEL);
    // The reference is dropped after the unlock, because the step may not outlive it.
    ss->rel_stepRef(LABEL);
}
