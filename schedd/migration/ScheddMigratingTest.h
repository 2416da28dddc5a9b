// The fixture of the daemon tests that migrate a running step through a
// running Quivr_schedd: job 1 of "nobody" with one checkpointable batch
// step running on hostC and hostD, its ZOR process on hostC. hostB plays
// the central manager (its negotiator journals the orders and updates it
// gets) and the requester (FakeMigrateRequester) on REQUESTER_PORT; the fake
// start daemons of hostC, hostD and hostE take the migrate orders; the
// master of hostC is a FakeMaster. The daemon sends its machine record
// every second, so that its count of running steps can be read.
#ifndef QV_SCHEDD_SCHEDD_MIGRATING_TEST_H
#define QV_SCHEDD_SCHEDD_MIGRATING_TEST_H

#include <map>
#include <string>
#include <vector>

#include "FakeMaster.h"
#include "MachineRecord.h"
#include "MigrationPeers.h"
#include "ScheddMachinesTest.h"
#include "job/Credential.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/CpuUsage.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"

namespace qvharness {

// The scripts of a fake start daemon that prepares its machine, and of one
// that also answers an abort with a failed end, as a start daemon does.
constexpr const char* MIGRATE_READY = "follow migrate start * 0 239 event=ready\n";
constexpr const char* MIGRATE_READY_AND_ABORTED = "follow migrate start * 0 239 event=ready\n"
                                                  "follow migrate abort * 0 239 event=end return=1\n";

class ScheddMigratingTest : public ScheddMachinesTest {
protected:
    static constexpr const char* STEP = "hostA.1.0";
    static constexpr int REQUESTER_PORT = 9700;

    ScheddMigratingTest() : requester(block, "hostB"), master(block, "hostC", address(), SCHEDD_PORT) {
        config.set("SCHEDD_INTERVAL", "1");
        negotiator.answer(MigrateOrderCmd, FakePeer::Reply::none());
        negotiator.answer(MigrateUpdateCmd, FakePeer::Reply::none());
    }

    // The step stored, the daemon serving, the start daemons started with
    // their scripts (none: the empty script), the requester and the master
    // listening. `shape` gives the step anything more.
    void serveStep(const std::map<std::string, std::string>& scripts = {},
                   std::function<void(Step&)> shape = nullptr) {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.machines = {"hostC", "hostD"};
        spec.shape = [shape](Step& step) {
            step.zorHostname("hostC");
            step.stasisnetJobId("zor.1");
            if (shape) shape(step);
        };
        ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}, "_Quiverstak_scheduler_ID_", ORDINARY_NAME));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        for (const char* host : {"hostC", "hostD", "hostE"}) {
            auto found = scripts.find(host);
            ASSERT_TRUE(fakes.start(host, found != scripts.end() ? found->second : "")) << host;
        }
        ASSERT_TRUE(requester.listen(REQUESTER_PORT));
        ASSERT_TRUE(master.listen());
    }

    // An administrator's order, from the requester's machine, to move the
    // step from `from` to `to`.
    void orderMigration(const std::vector<std::string>& from, const std::vector<std::string>& to) {
        MigrateParms* parms = new MigrateParms(CMD_FROM_USER);
        parms->get_ref("test");
        parms->step_id = STEP;
        parms->port = REQUESTER_PORT;
        parms->user_name = ADMINISTRATOR_NAME;
        for (const std::string& h : from) parms->from_list.insert(h.c_str());
        for (const std::string& h : to) parms->to_list.insert(h.c_str());
        runAs(ADMINISTRATOR, [&] {
            FakePeer command(block, "hostB");
            EXPECT_TRUE(sendMigrateOrder(command, address(), SCHEDD_PORT, *parms, QV_XactAPI, QV_XactSchedd));
        });
        parms->rel_ref("test");
    }

    // The central manager's migrate start (240) from hostB: the step id,
    // then the step with one migration node on `machines`, each with the
    // number of CPU usages `cpus` gives it; the answer.
    int migrateStart(const std::vector<std::string>& machines, const std::map<std::string, int>& cpus = {}) {
        Step* step = Step::allocate();
        step->get_ref("test");
        step->id(STEP);
        step->state(Step::STATE_MIGRATE_PENDING);
        Node* node = Node::allocate();
        for (const std::string& name : machines) {
            UiLink<QvMachine>* c = nullptr;
            node->addMachine(dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str())), c);
            auto found = cpus.find(name);
            std::vector<CpuUsage*> usages;
            for (int i = 0; found != cpus.end() && i < found->second; i++) usages.push_back(new CpuUsage());
            if (!usages.empty()) node->machineUsage(c)->cpuUsages(usages);
        }
        ContextList<Node>::cursor_t nc = nullptr;
        step->migrationNodes().insert_last(node, nc);
        Body body = migrateStartBody(STEP, *step);
        step->rel_ref("test");
        return order("hostB", MigrateStartCmd, body);
    }

    // The administrator's order from hostD to hostE, the central
    // manager's migrate start on the machines of `nodes`, and their start
    // daemons' readiness: the master has its start order.
    void migrateUpToTheMaster(const std::vector<std::string>& nodes) {
        ASSERT_NO_FATAL_FAILURE(orderMigration({"hostD"}, {"hostE"}));
        ASSERT_TRUE(waitUntil([&] { return !migrateOrdersOf(negotiator).empty(); }, 10000)) << log.text();
        ASSERT_EQ(1, migrateStart(nodes)) << log.text();
        ASSERT_TRUE(master.waitForOrders(MigrateParms::MIGRATE_START, 1)) << log.text();
        ASSERT_TRUE(log.waitForLine("->MIGRATE_RUNNING(new)", 10000)) << log.text();
    }
    // The start daemons of `hosts` report the step running there.
    void reportRunning(const std::vector<std::string>& hosts) {
        for (const std::string& host : hosts) {
            ASSERT_TRUE(fakes.rescript(host, std::string("report 0 63 step=") + STEP + " state=4\n")) << host;
        }
    }

    // The end reports among `updates`.
    static std::vector<MigrateUpdateSeen> endsOf(const std::vector<MigrateUpdateSeen>& updates) {
        std::vector<MigrateUpdateSeen> ends;
        for (const MigrateUpdateSeen& u : updates)
            if (u.event == MigrateUpdateData::MIGRATE_END) ends.push_back(u);
        return ends;
    }
    std::vector<MigrateUpdateSeen> endsToRequester() const { return endsOf(requester.updates()); }
    std::vector<MigrateUpdateSeen> endsToCentralManager() const { return endsOf(migrateUpdatesOf(negotiator)); }
    // The migrate orders of `type` the start daemon of `host` journaled.
    int migrateOrdersTo(const char* host, int type) {
        static const char* const types[] = {" type=start ", " type=abort ", " type=resume "};
        return linesWith(host, "code=238 ", types[type]);
    }
    int linesWith(const char* host, const std::string& first, const std::string& second) {
        int n = 0;
        for (const std::string& line : fakes.journal(host))
            n += line.find(first) == 0 && line.find(second) != std::string::npos;
        return n;
    }
    bool waitForMigrateOrders(const char* host, int type, int count, int ms = 10000) {
        return waitUntil([&] { return migrateOrdersTo(host, type) >= count; }, ms);
    }

    // The daemon's count of running steps in the last machine record the
    // central manager got; -1 before any.
    int lastRunningCount() {
        int count = -1;
        for (const Received& r : collector.journal())
            if (r.code == ScheddInfoTransaction) count = scheddCountsOf(r).running;
        return count;
    }
    // Waits for two machine records that came after this call and both
    // show `count` running steps.
    bool runningCountSettlesAt(int count, int ms = 10000) {
        size_t from = collector.journal().size();
        return waitUntil(
            [&] {
                std::vector<Received> got = collector.journal();
                int matching = 0;
                for (size_t i = from; i < got.size(); i++)
                    if (got[i].code == ScheddInfoTransaction) {
                        ScheddCounts counts = scheddCountsOf(got[i]);
                        matching = counts.ok && counts.running == count ? matching + 1 : 0;
                    }
                return matching >= 2;
            },
            ms);
    }

    // The step's machines in the order of its machine set.
    static std::vector<std::string> machineNames(Step* step) {
        std::vector<std::string> names;
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = step->machineStatus().next(c); m != nullptr; m = step->machineStatus().next(c))
            names.push_back(m->getName().c_str());
        return names;
    }

    // A step left with no migration data.
    static void expectNoMigrationData(Step* step) {
        EXPECT_EQ(0, step->migrationInProgress());
        EXPECT_EQ(-1, step->migrateCmdPort());
        EXPECT_EQ(0, step->migrationNodes().size());
        EXPECT_EQ(0, step->migrationMachineStatus().size());
        EXPECT_EQ(0, step->_migrate_from_hosts.size());
        EXPECT_EQ(0, step->_migrate_to_hosts.size());
        EXPECT_EQ(0, (int)step->_stsn_state);
    }

    FakeMigrateRequester requester;
    FakeMaster master;
};

}  // namespace qvharness

#endif
