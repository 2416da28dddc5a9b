// The fixture of the tests that run Quivr_schedd itself: a generated
// configuration of hostA (the daemon) and hostB (the central manager and the
// resource manager, played by fake peers on their usual ports) on the
// test's loopback block, published in the test process's own IPC namespace
// (as root; skipped otherwise). A test changes settings, the peers' replies
// or the environment before start().
#ifndef QV_SCHEDD_SCHEDD_DAEMON_TEST_H
#define QV_SCHEDD_SCHEDD_DAEMON_TEST_H

#include <gtest/gtest.h>
#include <pwd.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ObjectWords.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include <fcntl.h>

#include "fwork/AllCommands.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/QueryParms.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/TaskVars.h"
#include "sdo/Elements.h"
#include "util/JobQueue.h"
#include "support/PrivateIpc.h"

namespace qvharness {

const int SCHEDD_PORT = 9605;
const int SCHEDD_STATUS = 9606;
const int COLLECTOR_PORT = 9612;
const int NEGOTIATOR_PORT = 9614;
const int RESMGR_PORT = 9618;
const int KEY_BASE = 0x00abc000;

// A query command's request: the QueryParms object with `flag`, its lists,
// and the user name and id it claims.
inline std::vector<unsigned> queryRequest(int flag, const std::vector<std::string>& jobs,
                                   const std::vector<std::string>& steps, const char* user) {
    QueryParms* parms = new QueryParms();
    parms->get_ref("test");
    parms->flag = flag;
    for (const std::string& j : jobs) parms->job_list.insert(string(j.c_str()));
    for (const std::string& s : steps) parms->step_list.insert(string(s.c_str()));
    parms->user_name = user;
    parms->user_id = (int)getuid();
    std::vector<unsigned> words =
        objectWords(230, 0x1200001f, [&](QvStream& stream) { return parms->route(stream) != 0; });
    parms->rel_ref("test");
    return words;
}

// Counts of an element tag in the answer's words: a coarse but exact
// count, since 30 and 50 head every job and step the answer carries and the
// test's jobs hold no other word of those values.
inline int tagged(const std::vector<unsigned>& words, unsigned tag) {
    int n = 0;
    for (unsigned w : words) n += w == tag;
    return n;
}

// The central manager's machine failure (2): the step id and the failed
// machines' names, each as an element.
inline Body machineFailureBody(const char* step, const std::vector<std::string>& machines) {
    int route = routeWord(QV_XactCM, QV_XactSchedd, MachFailureCmd);
    Element* id = Element::allocate_string(step);
    ArrayElement* names = static_cast<ArrayElement*>(Element::allocate_array());
    for (const std::string& m : machines) names->insert(Element::allocate_string(m.c_str()));
    Body body;
    body.object(*id, QV_PROTOCOL_VERSION, route).object(*names, QV_PROTOCOL_VERSION, route);
    id->deallocate();
    names->deallocate();
    return body;
}

// Journal or log lines as one text, for a failure message.
inline std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

class ScheddDaemonTest : public ::testing::Test {
protected:
    // `machines`: hostA, hostB and the machines after them (hostC ...).
    explicit ScheddDaemonTest(int machines = 3)
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), machines), segments(block, config),
          log(tree.log() + "/schedd.log"), negotiator(block, "hostB"), collector(block, "hostB"),
          resmgr(block, "hostB") {
        config.set("SCHEDD_LOG", log.path);
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_NETWORK");
        config.set("SPOOL", tree.spool());
        config.set("CENTRAL_MANAGER_LIST", "hostB");
        config.set("RESOURCE_MGR_LIST", "hostB");
        config.set("QUEUE_RETRY_DELAY", "20");
        config.set("QUEUE_RETRY_MAX_DELAY", "200");
        negotiator.answer(ScheddResetCmd, FakePeer::Reply::none());
        negotiator.answer(JobNewCmd, FakePeer::Reply::ack(1));
        negotiator.answer(JobRemovedCmd, FakePeer::Reply::ack(1));
        collector.answer(ScheddInfoTransaction, FakePeer::Reply::ack(0));
        collector.answer(ScheddShutdownCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddResetCmd, FakePeer::Reply::ack(KEY_BASE));
        resmgr.answer(ScheddShutdownCmd, FakePeer::Reply::none());
    }

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
    }

    // Publishes the configuration, starts the fake managers and the daemon.
    void start() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        if (managers) {
            ASSERT_TRUE(negotiator.listen(NEGOTIATOR_PORT));
            ASSERT_TRUE(collector.listen(COLLECTOR_PORT));
            ASSERT_TRUE(resmgr.listen(RESMGR_PORT));
        }
        std::vector<std::string> env = environment;
        env.push_back(segments.environment("hostA"));
        daemon = programs.start({QV_SCHEDD}, ProgramOptions{"", errors(), env});
        ASSERT_GT(daemon, 0);
    }

    // start(), then waits until both listeners are open.
    void startServing() {
        ASSERT_NO_FATAL_FAILURE(start());
        // The banner comes before the log is opened (on standard error).
        ASSERT_TRUE(LogWatch(errors()).waitForLine("QUIVR_SCHEDD STARTING UP", 20000))
            << errorText() << log.text();
        ASSERT_TRUE(waitForPort(address(), SCHEDD_PORT, 10000)) << log.text();
        ASSERT_TRUE(waitForPort(address(), SCHEDD_STATUS, 10000)) << log.text();
    }

    // The daemon's exit status within `ms` (ChildPrograms::wait).
    int exitStatus(int ms = 20000) { return programs.wait(daemon, ms); }

    // Writes the changed files and has the daemon reread them (it runs the
    // configurator, which publishes them or refuses).
    void reconfigure() {
        std::string why;
        ASSERT_TRUE(segments.writeFiles(&why)) << why;
        ASSERT_TRUE(programs.signal(daemon, SIGHUP));
    }

    // Job <number> of hostA stored in the daemon's spool before it starts,
    // with one step per entry: its state, and its machines (hostB, or those
    // it names) with that machine state, or none. `owner` names the job's
    // owner.
    struct StepSpec {
        Step::state_code state;
        bool on_machine;
        Status::state_code machine_state;
        bool pending_failure;
        int flags = 0;  // the step's flag word
        int step_var_flags = 0;
        int parallel_mode = Step::SERIAL;
        // The step's machines instead of hostB alone, each in machine_state.
        std::vector<std::string> machines = {};
        int preemptable = 1;
        int container = 0;
        // Above 0: one node whose one parallel task runs that many per node.
        int node_tasks = 0;
        // 0 or more: a node with a master task whose variables name that
        // executable of the job.
        int executable_index = -1;
        int acct_flags = 0;  // Step::ACCTING_ON, ACCTING_DETAIL
        // Anything else the test gives the step, last before it is stored.
        std::function<void(Step&)> shape = nullptr;
        int checkpoint = 0;  // the step's checkpoint setting (StepVars::checkpoint)
        int reservation_binding = 0;  // 1: bound to the reservation made for it
    };
    void storeJob(int number, const std::vector<StepSpec>& steps,
                  const char* scheduler = "_Quiverstak_scheduler_ID_", const char* owner = nullptr) {
        JobQueue store(tree.spool().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        storeJobIn(store, number, steps, scheduler, owner);
    }
    // storeJob into a store the caller has open (for many jobs at once).
    void storeJobIn(JobQueue& store, int number, const std::vector<StepSpec>& steps,
                    const char* scheduler = "_Quiverstak_scheduler_ID_", const char* owner = nullptr) {
        if (!host_map_loaded) {
            std::string map = tree.root() + "/test-hosts";
            block.writeHostMap(map);
            HostMap::theHostMap().load(map.c_str());
            host_map_loaded = true;
        }
        Job* job = make_job ? make_job() : Job::allocate();
        job->get_ref("test");
        job->host("hostA");
        job->number(number);
        job->id(("hostA." + std::to_string(number)).c_str());
        job->schedulerId(scheduler);
        job->step_type = job_step_type;
        job->submitTime(job_submit_time);
        job->submitHost("hostA");
        if (owner != nullptr) {
            Credential* credential = new Credential();
            credential->userName(owner);
            if (owner_ids) {
                struct passwd* pw = getpwnam(owner);
                if (pw) {
                    credential->uid((int)pw->pw_uid);
                    credential->gid((int)pw->pw_gid);
                }
            }
            job->credential(*credential);
        }
        for (size_t i = 0; i < steps.size(); i++) {
            Step* step = Step::allocate();
            step->id(("hostA." + std::to_string(number) + "." + std::to_string(i)).c_str());
            step->state(steps[i].state);
            step->flags(steps[i].flags);
            std::vector<std::string> hosts = steps[i].machines;
            if (hosts.empty() && steps[i].on_machine) hosts.push_back("hostB");
            for (const std::string& host : hosts) {
                QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(host.c_str()));
                MachineStatusSet::cursor_t c = nullptr;
                step->machineStatus().insert_last(*m, c);
                step->machineStatus().attribute(*m, c)->state(steps[i].machine_state);
            }
            if (steps[i].pending_failure)
                step->stepVars()->flags(StepVars::STEPVARS_FLAG_PENDING_MACHFAILURE);
            if (steps[i].step_var_flags != 0)
                step->stepVars()->flags(step->stepVars()->flags() | steps[i].step_var_flags);
            step->parallel_mode = steps[i].parallel_mode;
            step->preemptable(steps[i].preemptable);
            step->stepVars()->checkpoint(steps[i].checkpoint);
            step->containerStep(steps[i].container);
            step->acctEnum(steps[i].acct_flags);
            step->reservationBinding(steps[i].reservation_binding);
            if (steps[i].node_tasks > 0) {
                Node* node = Node::allocate();
                Task* task = Task::allocate();
                task->taskType(Task::PARALLEL);
                task->numTasks(steps[i].node_tasks);
                node->addTask(task);
                step->addNode(node);
            }
            if (steps[i].executable_index >= 0) {
                Node* node = Node::allocate();
                Task* task = Task::allocate();
                task->taskType(Task::MASTER);
                TaskVars* vars = new TaskVars();
                vars->executableIndex(steps[i].executable_index);
                task->taskVars(vars);
                node->addTask(task);
                step->addNode(node);
            }
            if (steps[i].shape) steps[i].shape(*step);
            job->addStep(step);
            step->job(job);
        }
        if (job_shape) job_shape(*job);
        ASSERT_EQ(0, store.store(job));
        job->rel_ref("test");
    }

    // The jobs in the daemon's store (read once the daemon has ended); the
    // test releases nothing, the jobs live to the end of the program.
    std::vector<Job*> readStore() {
        static std::vector<Job*>* into = nullptr;
        std::vector<Job*> jobs;
        into = &jobs;
        {
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            store.scan([](Job* job) {
                into->push_back(job);
                return 0;
            });
        }
        into = nullptr;
        return jobs;
    }

    std::string address() { return block.addressOf("hostA"); }

    // The resource manager tells the serving daemon that the start daemons
    // of `hosts` run at version 230, so that it sends them orders.
    void tellStartdVersions(const std::vector<std::string>& hosts) {
        Body body;
        body.i32((int)hosts.size()).i32(5);
        for (const std::string& host : hosts) body.str(host);
        body.i32((int)hosts.size()).i32(5);
        for (size_t i = 0; i < hosts.size(); i++) body.i32(230);
        FakePeer rm(block, "hostB");
        ASSERT_TRUE(rm.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(rm.send(ForwardStartdInfoTransaction, body));
        ASSERT_TRUE(rm.sendEndOfTransmission());
        EXPECT_TRUE(rm.closedByPeer(10000));
        ASSERT_TRUE(log.waitForLine("Got ForwardStartdInfoTransaction cmd", 10000)) << log.text();
    }
    std::string errors() { return tree.log() + "/schedd.err"; }
    std::string errorText() { return LogWatch(errors()).text(); }

    // The codes a fake manager received, in order.
    static std::vector<int> codes(const FakePeer& peer) {
        std::vector<int> seen;
        for (const Received& r : peer.journal())
            if (!r.malformed && !r.endOfTransmission()) seen.push_back(r.code);
        return seen;
    }

    bool managers = true;
    Job::step_type_t job_step_type = Job::BATCH;  // of the jobs storeJob writes
    time_t job_submit_time = 0;                   // the same
    // What makes each job storeJob writes (the daemon's class, with its
    // flag word, say), and what the test gives it last before it is stored.
    std::function<Job*()> make_job = nullptr;
    std::function<void(Job&)> job_shape = nullptr;
    bool host_map_loaded = false;
    // storeJob gives the owner's credential the ids of the owner's account,
    // as a submission does (a program that runs as the owner needs them).
    bool owner_ids = false;
    std::vector<std::string> environment;

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
    LogWatch log;
    FakePeer negotiator;
    FakePeer collector;
    FakePeer resmgr;
    ChildPrograms programs;  // last: the daemon ends before the rest goes
    pid_t daemon = -1;
};

}  // namespace qvharness

#endif
