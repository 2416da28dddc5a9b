// A migration's normal course on the daemon's classes, in one process: the
// daemon object (never started) sends its orders (238) and reports (239)
// through its own queues to fake start daemons, a fake master, the fake
// central manager and a fake requester listening on loopback. The step
// takes the moved machines over, goes back to running and forgets the
// migration; a paused update for a step that is not migrating vacates it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectWords.h"
#include "ScheddMigrateUpdateData.h"
#include "ScheddReportingDaemon.h"
#include "fwork/AllCommands.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "support/CapturePrinter.h"

using namespace qvharness;

QV_REPORTING_DAEMON_ENVIRONMENT

namespace {

const int STARTD_PORT = 9611;
const int MASTER_PORT = 9616;
const int HIERARCHICAL_MESSAGE = 103;

// hostC runs the step's ZOR process, so its master gets the master's
// orders; hostD and hostF are left for hostE and hostH; hostR waits for
// the reports.
void addHosts() {
    for (const char* host : {"hostD", "hostE", "hostF", "hostH", "hostR"}) block().addHost(host);
    ASSERT_EQ(0, HostMap::theHostMap().parse(block().hostMapText().c_str(), "test"));
}

Vector<string> vectorOf(const std::vector<std::string>& hosts) {
    Vector<string> v;
    for (const std::string& h : hosts) v.insert(string(h.c_str()));
    return v;
}

std::vector<int> intsOf(Vector<int>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

// A filed step on `machines` (each RUNNING), its ZOR process on hostC, in
// the middle of a migration as an accepted order and the central manager's
// start leave it: the pairs from `from` to `to`, the requester hostR at
// `port`, every machine of the migration nodes ready (22), the step in
// STATE_MIGRATE_RUNNING. The destructor unfiles the job.
struct MigratingStep {
    MigratingStep(const std::string& name, const std::vector<std::string>& machines,
                  const std::vector<std::string>& from, const std::vector<std::string>& to, int port) {
        job = makeJob(name, 1, 1, Step::STATE_RUNNING, machines, Status::STATE_RUNNING);
        step = static_cast<WmStep*>(job->steps()->first());
        step->zorHostname("hostC");
        EXPECT_EQ(0, wm().insertJob(job, 1));
        ss = wm().findStep(step->id(), "test");
        if (ss == nullptr) return;
        ss->Lock("test");
        step->migrationInProgress(1);
        step->_migrate_cmd_machine = "hostR";
        step->_migrate_cmd_port = port;
        step->_migrate_from_hosts = vectorOf(from);
        step->_migrate_to_hosts = vectorOf(to);
        step->_migrate_reservation_id = "res.1";
        step->_migrate_messages = "kept text\n";
        Node* node = Node::allocate();
        for (size_t i = 0; i < from.size(); i++) {
            for (const std::string& host : {from[i], to[i]}) {
                MachineUsageSet::cursor_t c = nullptr;
                node->machineUsages().insert_last(*machineNamed(host), c);
            }
        }
        ContextList<Node>::cursor_t nc = nullptr;
        step->migrationNodes().insert_last(node, nc);
        step->refreshMigrationMachineList();
        MachineStatusSet& set = step->migrationMachineStatus();
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c))
            set.attribute(c)->state(Status::STATE_MIGRATE_RUNNING);
        wm().requeueStep(ss, Step::STATE_MIGRATE_PENDING);
        wm().requeueStep(ss, Step::STATE_MIGRATE_RUNNING);
        ss->UnLock("test");
    }
    ~MigratingStep() {
        if (ss != nullptr) ss->rel_stepRef("test");
        unfileJob(wm(), job);
        job->rel_ref("test");
    }
    // The machine's Status in the step's machine set, else in the
    // migration set.
    Status* status(const char* host) {
        MachineStatusSet::cursor_t c = nullptr;
        Status* s = step->machineStatus().attribute(*machineNamed(host), c);
        return s != nullptr ? s : step->migrationMachineStatus().attribute(*machineNamed(host), c);
    }
    std::vector<std::string> machineList() {
        std::vector<std::string> out;
        for (int i = 0; i < ss->machineCount(); i++) out.push_back(ss->machineNameAt(i));
        return out;
    }
    // A migrate update from the master on hostC, applied as the update's
    // transaction applies it.
    void update(MigrateUpdateData::event_code event, int return_code, const std::vector<int>& status,
                const char* message = "") {
        ScheddMigrateUpdateData* u = new ScheddMigrateUpdateData();
        u->get_ref("test");
        u->step_id = step->id();
        u->event(event);
        u->sendingProcess(MigrateUpdateData::UPDATE_FROM_MASTER);
        u->sending_machine = machineNamed("hostC");
        u->return_code = return_code;
        for (int s : status) u->migrate_status.insert(s);
        u->message = message;
        ss->Lock("test");
        u->schedd_step = ss;
        u->processData(step);
        u->schedd_step = nullptr;
        ss->UnLock("test");
        u->rel_ref("test");
    }
    WmJob* job;
    WmStep* step;
    ScheddStep* ss = nullptr;
};

struct Order {
    std::string step;
    int type;
    int message_option;
};

// The migrate orders `peer` received, decoded.
std::vector<Order> ordersOf(const FakePeer& peer) {
    std::vector<Order> seen;
    for (const Received& r : peer.journal()) {
        if (r.malformed || r.code != MigrateOrderCmd) continue;
        MigrateParms* p = new MigrateParms();
        p->get_ref("test");
        Element* e = p;
        bool ok = readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
            stream.routeFlag((int)r.route_word);
            return Element::route_decode(stream, e) != 0;
        });
        seen.push_back({ok ? p->step_id.c_str() : "", ok ? (int)p->migrateType() : -1, ok ? p->message_option : -1});
        p->rel_ref("test");
    }
    return seen;
}

struct Report {
    int event;
    int return_code;
    std::string message;
    std::vector<int> status;
};

// The migrate updates `peer` received, decoded.
std::vector<Report> reportsOf(const FakePeer& peer) {
    std::vector<Report> seen;
    for (const Received& r : peer.journal()) {
        if (r.malformed || r.code != MigrateUpdateCmd) continue;
        MigrateUpdateData* u = new MigrateUpdateData();
        u->get_ref("test");
        Element* e = u;
        bool ok = readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
            stream.routeFlag((int)r.route_word);
            return Element::route_decode(stream, e) != 0;
        });
        if (ok) seen.push_back({(int)u->event(), u->return_code, u->message.c_str(), intsOf(u->migrate_status)});
        else seen.push_back({-1, -1, "", {}});
        u->rel_ref("test");
    }
    return seen;
}

bool waitForOrders(const FakePeer& peer, size_t n) {
    return waitUntil([&] { return ordersOf(peer).size() >= n; }, 10000);
}
bool waitForReports(const FakePeer& peer, size_t n) {
    return waitUntil([&] { return reportsOf(peer).size() >= n; }, 10000);
}

std::unique_ptr<FakePeer> listening(const char* host, int port) {
    std::unique_ptr<FakePeer> peer = peerOn(host);
    peer->answer(HIERARCHICAL_MESSAGE, FakePeer::Reply::ack(0));  // no failures below it
    EXPECT_TRUE(peer->listen(port)) << host << ":" << port;
    return peer;
}

class MigrationCourseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { addHosts(); }
};

// The master's paused update waits while a moved pair's from machine still
// runs; once it stopped, the step takes the moved machine in its place,
// pauses and aborts the to machine of the failed pair.
TEST_F(MigrationCourseTest, TheMovedMachinesAreTakenOverOnceTheirFromMachineStopped) {
    std::unique_ptr<FakePeer> startd_h = listening("hostH", STARTD_PORT);
    std::unique_ptr<FakePeer> startd_e = listening("hostE", STARTD_PORT);
    MigratingStep m("course", {"hostC", "hostD", "hostF"}, {"hostD", "hostF"}, {"hostE", "hostH"}, -1);
    ASSERT_NE(nullptr, m.ss);
    WmStep* step = m.step;

    m.ss->Lock("test");
    step->_stsn_state = Step::STSN_RUNNING;  // the product still runs: nothing changes
    step->handleStsnMigrateComplete(m.ss);
    EXPECT_EQ(Step::STATE_MIGRATE_RUNNING, step->state());
    m.ss->UnLock("test");

    m.status("hostD")->state(Status::STATE_RUNNING);
    CapturedDefault log(D_ALWAYS);
    m.update(MigrateUpdateData::MIGRATE_PAUSED, MigrateUpdateData::MIGRATE_FAILED, {0, 1});
    EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED, step->_migrate_return_code);
    EXPECT_EQ((std::vector<int>{0, 1}), intsOf(step->_migrate_status));
    EXPECT_EQ(Step::STSN_NOT_RUNNING, step->_stsn_state);
    EXPECT_EQ(Step::STATE_MIGRATE_RUNNING, step->state()) << "hostD still runs";
    EXPECT_EQ((std::vector<std::string>{"hostC", "hostD", "hostF"}), m.machineList());
    EXPECT_EQ(0, log.log().count("Sending MigrateAbort")) << "nothing is sent while it waits";

    // hostD's start daemon reports it completed, as the state machine files it.
    m.ss->Lock("test");
    m.ss->requeueStep(1, Status::STATE_COMPLETED);
    int running = wm().jobsRunning;
    step->handleStsnMigrateComplete(m.ss);
    EXPECT_EQ(Step::STATE_MIGRATE_PAUSED, step->state());
    EXPECT_EQ(Step::STATE_MIGRATE_RUNNING, step->previousState());
    EXPECT_EQ(running, wm().jobsRunning) << "the migrate states have no counter";
    EXPECT_EQ((std::vector<std::string>{"hostC", "hostE", "hostF"}), m.machineList()) << "the failed pair stays";
    EXPECT_EQ(m.ss->statusOf(machineNamed("hostE")), m.ss->completion_record[1]);
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* mach = step->machineStatus().next(c); mach != nullptr; mach = step->machineStatus().next(c)) {
        SCOPED_TRACE(mach->getName().c_str());
        EXPECT_EQ(Status::STATE_MIGRATE_PAUSED, step->machineStatus().attribute(c)->state());
    }
    m.ss->UnLock("test");
    EXPECT_EQ(1, log.log().count("Sending MigrateAbort to Quivr_startd on hostH for job step course.1.0."));

    ASSERT_TRUE(waitForOrders(*startd_h, 1));
    std::vector<Order> orders = ordersOf(*startd_h);
    ASSERT_EQ(1u, orders.size());
    EXPECT_EQ("course.1.0", orders[0].step);
    EXPECT_EQ(MigrateParms::MIGRATE_ABORT, orders[0].type);
    EXPECT_TRUE(ordersOf(*startd_e).empty()) << "the moved pair's to machine goes on";
}

// The paused update by the step's state: a step that is not migrating, or
// whose migration is being aborted, is vacated; a pending one ignores it;
// a running migration takes the machines over at once when no from machine
// runs, and the machine left keeps no filing of the step.
TEST_F(MigrationCourseTest, APausedUpdateByTheStepsState) {
    std::unique_ptr<FakePeer> startd_d = listening("hostD", STARTD_PORT);
    const Status::state_code RUNS = Status::STATE_RUNNING, READY = Status::STATE_MIGRATE_RUNNING;
    struct Case {
        const char* name;
        bool migrating;
        Step::state_code state;
        Status::state_code from_machine;  // hostD's status
        Step::state_code after;
        const char* line;
    } cases[] = {
        {"notmigrating", false, Step::STATE_RUNNING, RUNS, Step::STATE_VACATE_PENDING,
         "but the step state is RUNNING. The step will be vacated."},
        {"terminating", true, Step::STATE_MIGRATE_TERMINATING, RUNS, Step::STATE_VACATE_PENDING,
         "but the step state is MIGRATE_TERMINATING. The step will be vacated."},
        {"pending", true, Step::STATE_MIGRATE_PENDING, READY, Step::STATE_MIGRATE_PENDING,
         "but the step state is MIGRATE_PENDING. The update is ignored."},
        {"running", true, Step::STATE_MIGRATE_RUNNING, READY, Step::STATE_MIGRATE_PAUSED, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MigratingStep m(std::string("paused") + k.name, {"hostD"}, {"hostD"}, {"hostE"}, -1);
        ASSERT_NE(nullptr, m.ss);
        m.ss->Lock("test");
        m.step->migrationInProgress(k.migrating ? 1 : 0);
        m.status("hostD")->state(k.from_machine);
        wm().requeueStep(m.ss, k.state);
        m.ss->UnLock("test");
        size_t vacates = startd_d->receivedCount();
        CapturedDefault log(D_ALWAYS);
        m.update(MigrateUpdateData::MIGRATE_PAUSED, MigrateUpdateData::MIGRATE_OK, {0});
        EXPECT_EQ(k.after, m.step->state());
        if (k.line != nullptr) {
            EXPECT_EQ(1, log.log().count(k.line)) << log.log().all();
        }
        if (k.after == Step::STATE_VACATE_PENDING) {
            EXPECT_TRUE(startd_d->waitForReceived(vacates + 1)) << "the vacate order reaches hostD";
        }
        if (k.after == Step::STATE_MIGRATE_PAUSED) {
            EXPECT_EQ((std::vector<std::string>{"hostE"}), m.machineList());
            EXPECT_EQ(0, machineNamed("hostD")->queuedCount()) << "hostD no longer carries the step";
        }
    }
}

// The resume waits for every machine; then the step is running again and
// counted so, the master resumes, the central manager and the requester
// hear the end, and the migration is forgotten but for its outcome.
TEST_F(MigrationCourseTest, TheStepResumesOnceNoMachineIsPaused) {
    std::unique_ptr<FakePeer> master = listening("hostC", MASTER_PORT);
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    ASSERT_TRUE(listen(*cm));
    std::unique_ptr<FakePeer> requester = listening("hostR", 0);
    MigratingStep m("resume", {"hostC", "hostD"}, {"hostD"}, {"hostE"}, requester->port());
    ASSERT_NE(nullptr, m.ss);
    WmStep* step = m.step;
    m.ss->Lock("test");
    step->_migrate_status.insert(0);
    step->_migrate_return_code = MigrateUpdateData::MIGRATE_OK;
    step->handleStsnMigrateComplete(m.ss);
    ASSERT_EQ(Step::STATE_MIGRATE_PAUSED, step->state());
    int running = wm().jobsRunning;

    m.ss->requeueStep(0, Status::STATE_RUNNING);  // hostC runs again, hostE not yet
    step->handleMigrateResume(m.ss);
    EXPECT_EQ(Step::STATE_MIGRATE_PAUSED, step->state()) << "hostE is still paused";
    EXPECT_EQ(1, step->migrationInProgress());

    m.ss->requeueStep(1, Status::STATE_RUNNING);
    step->handleMigrateResume(m.ss);
    EXPECT_EQ(Step::STATE_RUNNING, step->state());
    EXPECT_EQ(running + 1, wm().jobsRunning);
    EXPECT_EQ(0, step->migrationInProgress());
    EXPECT_EQ(-1, step->_migrate_cmd_port);
    EXPECT_EQ("", std::string(step->_migrate_cmd_machine.c_str()));
    EXPECT_EQ("", std::string(step->_migrate_reservation_id.c_str()));
    EXPECT_EQ(Step::STSN_NOT_RUNNING, step->_stsn_state);
    EXPECT_EQ(0, step->_migrate_from_hosts.size());
    EXPECT_EQ(0, step->_migrate_to_hosts.size());
    EXPECT_EQ(0, step->migrationNodes().size());
    EXPECT_EQ(0, step->migrationMachineStatus().size());
    EXPECT_EQ(MigrateUpdateData::MIGRATE_OK, step->_migrate_return_code) << "the outcome stays";
    EXPECT_EQ((std::vector<int>{0}), intsOf(step->_migrate_status));
    EXPECT_EQ("kept text\n", std::string(step->_migrate_messages.c_str()));
    EXPECT_EQ((std::vector<std::string>{"hostC", "hostE"}), m.machineList());
    m.ss->UnLock("test");

    ASSERT_TRUE(waitForOrders(*master, 1));
    std::vector<Order> orders = ordersOf(*master);
    ASSERT_EQ(1u, orders.size());
    EXPECT_EQ(MigrateParms::MIGRATE_RESUME, orders[0].type);
    EXPECT_EQ(MigrateParms::MIGRATE_MESSAGE_NONE, orders[0].message_option);
    for (FakePeer* peer : {cm.get(), requester.get()}) {
        SCOPED_TRACE(peer->host());
        ASSERT_TRUE(waitForReports(*peer, 1));
        std::vector<Report> reports = reportsOf(*peer);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(MigrateUpdateData::MIGRATE_END, reports[0].event);
        EXPECT_EQ(MigrateUpdateData::MIGRATE_OK, reports[0].return_code);
        EXPECT_EQ("kept text\n", reports[0].message);
        EXPECT_EQ((std::vector<int>{0}), reports[0].status);
    }
}

// An abort goes to the start daemon or the master of the machine it names,
// to no other program.
TEST_F(MigrationCourseTest, AnAbortGoesToTheProgramItNames) {
    std::unique_ptr<FakePeer> startd = listening("hostE", STARTD_PORT);
    std::unique_ptr<FakePeer> master = listening("hostC", MASTER_PORT);
    MigratingStep m("abort", {"hostC", "hostD"}, {"hostD"}, {"hostE"}, -1);
    ASSERT_NE(nullptr, m.ss);
    struct Case {
        const char* machine;
        QV_RouteDaemon dest;
        const char* line;  // null: nothing sent
    } cases[] = {
        {"hostE", QV_XactStartd, "Sending MigrateAbort to Quivr_startd on hostE for job step abort.1.0."},
        {"hostC", QV_XactMaster, "Sending MigrateAbort to Quivr_master on hostC for job step abort.1.0."},
        {"hostE", QV_XactCM, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line != nullptr ? k.line : "another destination");
        CapturedDefault log(D_ALWAYS);
        m.ss->Lock("test");
        m.step->sendMigrateAbort(machineNamed(k.machine), k.dest);
        m.ss->UnLock("test");
        if (k.line != nullptr) {
            EXPECT_EQ(1, log.log().count(k.line)) << log.log().all();
        } else {
            EXPECT_EQ(0, log.log().count("Sending")) << log.log().all();
        }
    }
    ASSERT_TRUE(waitForOrders(*startd, 1));
    ASSERT_TRUE(waitForOrders(*master, 1));
    for (FakePeer* peer : {startd.get(), master.get()}) {
        std::vector<Order> orders = ordersOf(*peer);
        ASSERT_EQ(1u, orders.size()) << peer->host();
        EXPECT_EQ(MigrateParms::MIGRATE_ABORT, orders[0].type);
        EXPECT_EQ("abort.1.0", orders[0].step);
    }
}

// Message updates are passed on to the requester only while the step
// migrates; without a machine for the requester they are logged.
TEST_F(MigrationCourseTest, MessagesReachTheRequesterOnlyWhileMigrating) {
    std::unique_ptr<FakePeer> requester = listening("hostR", 0);
    MigratingStep m("message", {"hostC", "hostD"}, {"hostD"}, {"hostE"}, requester->port());
    ASSERT_NE(nullptr, m.ss);
    m.update(MigrateUpdateData::MIGRATE_MESSAGE, 0, {}, "first\n");
    m.ss->Lock("test");
    m.step->_migrate_cmd_machine = "";
    m.ss->UnLock("test");
    {
        CapturedDefault log(D_ALWAYS);
        m.update(MigrateUpdateData::MIGRATE_MESSAGE, 0, {}, "lost\n");
        EXPECT_EQ(1, log.log().count("message.1.0 Unable to send migrate message transaction to host , machine "
                                     "object not found."))
            << log.log().all();
    }
    m.ss->Lock("test");
    m.step->_migrate_cmd_machine = "hostR";
    m.step->migrationInProgress(0);
    m.ss->UnLock("test");
    m.update(MigrateUpdateData::MIGRATE_MESSAGE, 0, {}, "after\n");  // not migrating: dropped
    m.ss->Lock("test");
    m.step->migrationInProgress(1);
    m.ss->UnLock("test");
    m.update(MigrateUpdateData::MIGRATE_MESSAGE, 0, {}, "last\n");

    ASSERT_TRUE(waitForReports(*requester, 2));
    std::vector<Report> reports = reportsOf(*requester);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(MigrateUpdateData::MIGRATE_MESSAGE, reports[0].event);
    EXPECT_EQ("first\n", reports[0].message);
    EXPECT_EQ("last\n", reports[1].message) << "the one sent while not migrating never went";
}

}  // namespace

namespace {

// The master task's machine first in the step's machine set and its
// cluster first in the cluster set.
TEST(MoveMasterMachineToFrontTest, TheMastersMachineAndClusterGoFirst) {
    struct Case {
        const char* name;
        const char* master;  // null: no instance placed
        std::vector<std::string> machines;
        std::vector<std::string> clusters;
    } cases[] = {
        {"elsewhere", "hostF", {"hostF", "hostC", "hostD"}, {"cl-2", "cl-1", "cl-3"}},
        {"first", "hostC", {"hostC", "hostD", "hostF"}, {"cl-2", "cl-1", "cl-3"}},
        {"unplaced", nullptr, {"hostC", "hostD", "hostF"}, {"cl-1", "cl-2", "cl-3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WmJob* job = makeJob(std::string("front") + k.name, 1, 1, Step::STATE_IDLE, {"hostC", "hostD", "hostF"});
        WmStep* step = static_cast<WmStep*>(job->steps()->first());
        Node* node = Node::allocate();
        step->addNode(node);
        Task* master = Task::allocate();
        master->taskType(Task::MASTER);
        if (k.master != nullptr) {
            TaskInstance* instance = TaskInstance::allocate();
            instance->machineName(k.master);
            master->addTaskInstance(instance);
        }
        node->addTask(master);
        // cl-2 gave the master's machine (hostF when none is placed), cl-1
        // and cl-3 one other machine each.
        std::string master_host = k.master != nullptr ? k.master : "hostF";
        std::vector<std::string> others;
        for (const char* h : {"hostC", "hostD", "hostF"})
            if (master_host != h) others.push_back(h);
        for (const char* name : {"cl-1", "cl-2", "cl-3"}) {
            QvMCluster* cluster = new QvMCluster();
            cluster->setName(name);
            cluster->get_ref("test");
            StepClusterSet::cursor_t c = nullptr;
            ASSERT_TRUE(step->getStepClusters()->insert_last(*cluster, c));
            cluster->rel_ref("test");
            std::string host = std::string(name) == "cl-2" ? master_host : std::string(name) == "cl-1" ? others[0] : others[1];
            MachineStatusSet::cursor_t mc = nullptr;
            step->getStepClusters()->attribute(c)->machineStatus().insert_last(*machineNamed(host), mc);
        }
        MachineStatusSet::cursor_t f = nullptr;
        Status* master_status =
            k.master != nullptr ? step->machineStatus().attribute(*machineNamed(k.master), f) : nullptr;

        step->moveMasterMachineToFront();

        std::vector<std::string> machines, clusters;
        MachineStatusSet::cursor_t mc = nullptr;
        for (QvMachine* m = step->machineStatus().next(mc); m != nullptr; m = step->machineStatus().next(mc))
            machines.push_back(m->getName().c_str());
        StepClusterSet::cursor_t cc = nullptr;
        for (QvMCluster* cl = step->getStepClusters()->next(cc); cl != nullptr; cl = step->getStepClusters()->next(cc)) {
            string key;
            clusters.push_back(StepClusterSet::getStrKey(cl, key).c_str());
            EXPECT_NE(nullptr, step->getStepClusters()->attribute(cc)) << "each cluster keeps its attribute";
        }
        EXPECT_EQ(k.machines, machines);
        EXPECT_EQ(k.clusters, clusters);
        if (master_status != nullptr) {
            EXPECT_EQ(master_status, step->machineStatus().attribute(*step->getFirstMachine(), f))
                << "the same Status moves with it";
        }
        job->rel_ref("test");
    }
}

}  // namespace
