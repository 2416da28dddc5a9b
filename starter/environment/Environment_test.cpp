// A step's environment on steps built in the test, with a configuration read
// from files and a real status file: the system variables in order and which
// of them are saved, the thread and processor numbering, the environment of
// each kind of program, the named setters and exit codes, and what a
// recovering starter reads back.
#include "environment/Environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/QvConfig.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/CpuUsage.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/QvNetworkUsage.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "process/PrivilegedEnvironment.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFixtures.h"
#include "util/StatusFile.h"

namespace {

typedef std::vector<std::string> Texts;

Texts texts(const Vector<string>& list) {
    Texts out;
    Vector<string>& l = const_cast<Vector<string>&>(list);
    for (int i = 0; i < l.size(); i++) out.push_back(l[i].c_str());
    return out;
}

// An assembled environment as texts; the array is freed as callers do.
Texts array(char** env) {
    Texts out;
    // The texts are copied out before the array is deleted; the strings belong to the
    // environment's lists and stay with them.
    for (char** e = env; *e != nullptr; e++) out.push_back(*e);
    delete[] env;
    return out;
}

// Cuts each entry at its first equals sign, so QUIVR_STEP_ARGS=-q run becomes QUIVR_STEP_ARGS. An
// entry without the sign would come back whole, because substr then runs to the end.
Texts names(const Texts& entries) {
    Texts out;
    for (const std::string& e : entries) out.push_back(e.substr(0, e.find('=')));
    return out;
}

bool has(const Texts& entries, const std::string& entry) {
    for (const std::string& e : entries)
        if (e == entry) return true;
    return false;
}

bool hasName(const Texts& entries, const std::string& name) { return has(names(entries), name); }

// The cluster and class settings every step here reads.
struct Settings {
    std::string tracking = "true";
    std::string support = "FULL";
};

// Writes the two settings into a configuration, reads it back from dir and loads it. The function
// returns void because the ASSERT macros need that; a failed one ends this function while the
// calling test goes on.
void loadSettings(const ScratchDir& dir, const Settings& s) {
    std::string config = "ADMIN_FILE = Quivr_admin\nCOMM = /var/qv/comm\nSTARTD_STREAM_PORT = 9700\n"
                         "PROCESS_TRACKING = " +
                         s.tracking + "\n" + (s.support.empty() ? "" : "PREEMPTION_SUPPORT = " + s.support + "\n");
    // The two nice values tell the stanzas apart: class small gives 3, and a class with no stanza
    // of its own falls back to 5.
    const char* admin =
        "default: type = class\n   nice = 5\nsmall: type = class\n   nice = 3\n";
    ReadResult read = readWritten(dir, config, admin);
    ASSERT_TRUE(read.config != nullptr) << read.errors;
    ASSERT_EQ(1, QvConfig::load(*read.config));
}

// One task of a step: its type and the processor ids of each instance.
struct TaskSpec {
    Task::task_type type;
    // An empty inner list still makes an instance, one without processors; {{}, {0, 1}} stands for
    // two instances.
    std::vector<std::vector<int>> procs;
};

// A step built from a few facts; the job (and with it the step) is released
// at the end.
struct StepSpec {
    int mode = Step::SERIAL;
    int vars_flags = 0;
    int step_flags = 0;
    bool master = true;
    std::string account = "acct9";
    std::string job_class = "small";
    bool network = false;
    bool affinity = false;
    bool mem_affinity = false;
    int threads = 0;
    // The constructor of MadeStep reads indexes 0 to 4, so a test that replaces the shape must
    // give five numbers.
    std::vector<int> shape = {0, 0, 0, 0, 0};
    std::vector<std::string> step_env;
    std::vector<TaskSpec> tasks;  // beside the master task
    std::vector<int> master_procs;
};

// Turns a StepSpec into a real job with one step. Values not in the spec are fixed here, and the
// expected rows repeat them: number 2 becomes QUIVR_STEP_NUMBER=2 and the owner alice
// QUIVR_STEP_OWNER=alice. The job reference taken at the start is given back under the same name
// in the destructor, so step must not be used after the MadeStep is gone.
struct MadeStep {
    explicit MadeStep(const StepSpec& spec) : job(new Job()), step(Step::allocate()) {
        job->get_ref("test");
        job->name("payroll");
        Credential* owner = new Credential();
        owner->userName("alice");
        job->credential(*owner);
        step->id("hosta.7.0");
        step->name("step0");
        step->number(2);
        step->parallel_mode = spec.mode;
        step->flags(spec.step_flags);
        StepVars* vars = step->stepVars();
        vars->flags(spec.vars_flags);
        vars->input("/dev/null");
        vars->output("out.txt");
        vars->error("err.txt");
        vars->initialDir("/home/alice");
        vars->jobClass(spec.job_class.c_str());
        vars->accountNo(spec.account.c_str());
        vars->group("staff");
        vars->hxBlock("blk1");
        vars->hxShape().setABCD(spec.shape[0], spec.shape[1], spec.shape[2], spec.shape[3]);
        vars->hxShape()._sizes[4] = spec.shape[4];
        vars->hxShape().setConnABCD(HXC_TORUS, HXC_MESH, HXC_EITHER, HXC_TORUS);
        vars->hxMidplanes().insert(string("R00-M0"));
        vars->hxMidplanes().insert(string("R00-M1"));
        vars->hxIoLinks().insert(string("R00-ID-J00"));
        for (const std::string& e : spec.step_env) vars->environment().insert(string(e.c_str()));
        step->rsetReq().needsAffinity(spec.affinity);
        step->rsetReq().needsMemAffinity(spec.mem_affinity);
        step->rsetReq().pcoreReq().parallelThreads(spec.threads);
        if (spec.network) step->addNetworkUsage(new QvNetworkUsage());
        // The master's node is added before the node of the other tasks; the resource-set test
        // steps over the first node and relies on this order.
        if (spec.master) {
            Node* node = new Node();
            Task* task = new Task();
            task->taskType(Task::MASTER);
            TaskVars* tv = new TaskVars();
            tv->executable("/bin/payroll");
            tv->execArgs("-q run");
            task->taskVars(tv);
            TaskInstance* ti = new TaskInstance(0);
            for (int p : spec.master_procs) ti->getProcIds().insert(p);
            task->addTaskInstance(ti);
            node->addTask(task);
            step->addNode(node);
        }
        if (!spec.tasks.empty()) {
            Node* node = new Node();
            for (const TaskSpec& ts : spec.tasks) {
                Task* task = new Task();
                task->taskType(ts.type);
                for (const std::vector<int>& procs : ts.procs) {
                    TaskInstance* ti = new TaskInstance();
                    for (int p : procs) ti->getProcIds().insert(p);
                    task->addTaskInstance(ti);
                }
                node->addTask(task);
            }
            step->addNode(node);
        }
        job->addStep(step);
        step->job(job);
    }
    ~MadeStep() { job->rel_ref("test"); }
    Job* job;
    Step* step;
};

// The fixture gives each test two scratch directories, one for the configuration and one for
// status files, so that files from one test do not reach another. The machine name set before a
// test is the one the chdir message prints.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetProcess::setLocalMachine(Machine::get_machine("hosta"));
        loadSettings(config_dir, Settings());
    }
    void TearDown() override { QvConfig::initialize(); }

    std::unique_ptr<StatusFile> file(StatusFile::open_mode mode) {
        // The step id and directory are the same on each call, so a file opened with RECOVER is
        // the one an earlier FRESH call wrote.
        return std::unique_ptr<StatusFile>(new StatusFile("hosta.7.0", mode, spool.root().c_str(), geteuid()));
    }
    // Reads the file through a second StatusFile, as a restarted starter would, and gives back the
    // records of one kind in the order they lie there.
    Texts saved(StatusFile::status_data kind) {
        std::unique_ptr<StatusFile> f = file(StatusFile::RECOVER);
        SimpleVector<string> records;
        f->restore(kind, &records);
        Vector<string> copy;
        for (int i = 0; i < records.size(); i++) copy.insert(records[i]);
        return texts(copy);
    }
    // The system variables of `spec`'s step, saved in a fresh file.
    Texts prolog(const StepSpec& spec) {
        MadeStep made(spec);
        Environment env;
        env.initEnv(made.step);
        // FRESH starts the file over, so a helper called repeatedly in a loop leaves just the last
        // step's records for saved to read.
        std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
        string message("untouched");
        EXPECT_EQ(EnvironmentBase::RC_OK, env.initPrologEnv(made.step, f.get(), message));
        EXPECT_STREQ("untouched", message.c_str());
        return texts(env.prolog_env);
    }

    ScratchDir config_dir;
    ScratchDir spool;
};

TEST_F(EnvironmentTest, TheSystemVariablesInOrderAndTheSavedOnesInTheFile) {
    StepSpec spec;
    // These switches bring in the optional rows: the network usage gives GANG_SCHEDULER, both
    // affinity flags together MEMORY_AFFINITY=MCM and RM_MEM_AFFINITY=yes, the thread count
    // OMP_NUM_THREADS, and the bulk transfer flag MP_USE_BULK_XFER.
    spec.network = true;
    spec.affinity = spec.mem_affinity = true;
    spec.vars_flags = StepVars::STEPVARS_FLAG_DSTG_DEPENDENT;
    spec.step_flags = Step::FLAG_BULKXFER;
    spec.threads = 2;
    // Three processors for two threads: the affinity rows are expected to list all of 4, 5 and 6
    // and not to cut the list to the thread count.
    spec.master_procs = {4, 5, 6};
    MadeStep made(spec);
    made.step->stepVars()->dstgDependency("stagein");
    // A wait status of 3 << 8 is 768; the row is expected to hold the exit code 3, unlike the
    // prolog and step exit codes, which keep the whole wait status.
    made.step->stepVars()->dstgInExitStatus(3 << 8);
    Environment env;
    env.initEnv(made.step);
    std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
    string message;
    ASSERT_EQ(EnvironmentBase::RC_OK, env.initPrologEnv(made.step, f.get(), message));
    f.reset();

    const Texts expected = {
        "ZR_RM_BATCH=yes",
        "QUIVRBATCH=yes",
        std::string("QUIVR_ACTIVE=") + QV_RELEASE_VERSION,
        "QUIVR_COMM_DIR=/var/qv/comm",
        "QUIVR_STEP_ID=hosta.7.0",
        "QUIVR_STEP_NUMBER=2",
        "QUIVR_JOB_NAME=payroll",
        "QUIVR_STEP_NAME=step0",
        "QUIVR_STEP_OWNER=alice",
        "QUIVR_STEP_COMMAND=/bin/payroll",
        "QUIVR_STEP_ARGS=-q run",
        "QUIVR_STEP_IN=/dev/null",
        "QUIVR_STEP_OUT=out.txt",
        "QUIVR_STEP_ERR=err.txt",
        "QUIVR_STEP_INITDIR=/home/alice",
        "QUIVR_STEP_CLASS=small",
        "QUIVR_STEP_ACCT=acct9",
        "QUIVR_STEP_GROUP=staff",
        "QUIVR_STEP_TYPE=SERIAL",
        "QUIVR_STARTD_PORT=9700",
        "QUIVR_STEP_NICE=3",
        "QUIVR_PID=" + std::to_string(getpid()),
        "GANG_SCHEDULER=enabled",
        "MEMORY_AFFINITY=MCM",
        "RM_MEM_AFFINITY=yes",
        "QV_DSTG_IN_EXIT_CODE=3",
        "OMP_NUM_THREADS=2",
        "GOMP_CPU_AFFINITY=4,5,6",
        "KMP_AFFINITY=proclist=[4,5,6],explicit",
        "MP_USE_BULK_XFER=yes",
    };
    EXPECT_EQ(texts(env.prolog_env), expected);

    // Ten of the thirty rows stay out of the file. The saved list is derived from the full one by
    // dropping these names, so the comparison also checks that the remaining twenty keep their
    // order.
    const Texts unsaved = {"ZR_RM_BATCH",       "QUIVRBATCH",      "QUIVR_ACTIVE", "QUIVR_COMM_DIR",
                           "QUIVR_STARTD_PORT", "QUIVR_STEP_NICE", "QUIVR_PID",    "GANG_SCHEDULER",
                           "MEMORY_AFFINITY",   "RM_MEM_AFFINITY"};
    Texts saved_expected;
    for (const std::string& e : expected)
        if (!has(unsaved, e.substr(0, e.find('=')))) saved_expected.push_back(e);
    EXPECT_EQ(saved(StatusFile::PROLOG_ENV), saved_expected);
    EXPECT_EQ(saved(StatusFile::PROLOG_ENV).front(), "QUIVR_STEP_ID=hosta.7.0");
}

// Runs one variation of the default step per case and looks at the rows that should or should not
// be there. Rows listed as present must appear in the given order but may have others between
// them, unless adjacent is set. Cases that leave adjacent out get false, since missing members of
// the aggregate are zero-initialised.
TEST_F(EnvironmentTest, RowsThatDependOnTheStep) {
    struct Case {
        const char* name;
        std::function<void(StepSpec&)> shape;
        Texts present;  // in this order
        Texts absent;   // names
        bool adjacent;  // the present entries follow each other directly
    } cases[] = {
        {"no master task: the owner is followed by the input file",
         [](StepSpec& s) { s.master = false; },
         {"QUIVR_STEP_OWNER=alice", "QUIVR_STEP_IN=/dev/null"},
         {"QUIVR_STEP_COMMAND", "QUIVR_STEP_ARGS"},
         true},
        {"no account", [](StepSpec& s) { s.account = ""; }, {"QUIVR_STEP_ACCT="}, {}},
        {"a class without a stanza reads the default class's nice", [](StepSpec& s) { s.job_class = "large"; },
         {"QUIVR_STEP_NICE=5"}, {}},
        {"parallel", [](StepSpec& s) { s.mode = Step::PARALLEL; }, {"QUIVR_STEP_TYPE=PARALLEL"}, {}},
        {"an MPICH job is a parallel one with the flag",
         [](StepSpec& s) {
             s.mode = Step::PARALLEL;
             s.vars_flags = StepVars::STEPVARS_FLAG_MPICHJOB;
         },
         {"QUIVR_STEP_TYPE=MPICH PARALLEL"}, {}},
        {"PVM", [](StepSpec& s) { s.mode = Step::PVM; }, {"QUIVR_STEP_TYPE="}, {}},
        {"NQS", [](StepSpec& s) { s.mode = Step::NQS; }, {"QUIVR_STEP_TYPE="}, {}},
        {"the MPICH mode itself", [](StepSpec& s) { s.mode = Step::MPICH; }, {"QUIVR_STEP_TYPE="},
         {"QUIVR_HX_BLOCK"}},
        {"no network usage, no gang scheduling", [](StepSpec&) {}, {}, {"GANG_SCHEDULER"}},
        {"affinity without memory affinity",
         [](StepSpec& s) { s.affinity = true; },
         {"RM_MEM_AFFINITY=no"},
         {"MEMORY_AFFINITY"}},
        {"memory affinity alone asks for nothing", [](StepSpec& s) { s.mem_affinity = true; }, {},
         {"MEMORY_AFFINITY", "RM_MEM_AFFINITY"}},
        {"a stage-in dependency flag without the dependency",
         [](StepSpec& s) { s.vars_flags = StepVars::STEPVARS_FLAG_DSTG_DEPENDENT; }, {}, {"QV_DSTG_IN_EXIT_CODE"}},
        {"no thread count", [](StepSpec& s) { s.master_procs = {1, 2}; }, {},
         {"OMP_NUM_THREADS", "GOMP_CPU_AFFINITY", "KMP_AFFINITY", "SMPOPTSCOUNT"}},
        {"a serial step whose master has no processors", [](StepSpec& s) { s.threads = 4; }, {"OMP_NUM_THREADS=4"},
         {"GOMP_CPU_AFFINITY", "KMP_AFFINITY", "SMPOPTSCOUNT"}},
        {"a supercomputer step with no nodes in its shape",
         [](StepSpec& s) { s.mode = Step::HALVEX; },
         {"QUIVR_STEP_TYPE=HALVEX", "QUIVR_HX_BLOCK=blk1", "QUIVR_HX_SIZE=", "QUIVR_HX_SHAPE=",
          "QUIVR_HX_CONNECTIVITY=", "QUIVR_HX_MPS=R00-M0,R00-M1", "QUIVR_HX_IOLINKS=R00-ID-J00"},
         {}},
        {"a small block: five node sizes, no connectivity",
         [](StepSpec& s) {
             // 2 x 2 x 4 x 2 x 1 makes 32 nodes, and the shape row shows the same five numbers.
             s.mode = Step::HALVEX;
             s.shape = {2, 2, 4, 2, 1};
         },
         {"QUIVR_HX_SIZE=32", "QUIVR_HX_SHAPE=2x2x4x2x1", "QUIVR_HX_CONNECTIVITY="},
         {}},
        {"a large block: four midplane sizes and the connectivity",
         [](StepSpec& s) {
             // 8 x 4 x 4 x 4 x 2 makes 1024 nodes. The shape row counts in midplanes, four nodes
             // along each of the first four dimensions: 8/4, 4/4, 4/4 and 4/4 give 2x1x1x1.
             s.mode = Step::HALVEX;
             s.shape = {8, 4, 4, 4, 2};
         },
         {"QUIVR_HX_SIZE=1024", "QUIVR_HX_SHAPE=2x1x1x1", "QUIVR_HX_CONNECTIVITY=TORUS MESH EITHER TORUS"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepSpec spec;
        c.shape(spec);
        Texts got = prolog(spec);
        // from is the index just after the last row found, so a row that occurs earlier than its
        // predecessor counts as missing.
        size_t from = 0;
        for (size_t i = 0; i < c.present.size(); i++) {
            size_t at = from;
            while (at < got.size() && got[at] != c.present[i]) at++;
            EXPECT_LT(at, got.size()) << c.present[i] << " missing or out of order";
            if (c.adjacent && i > 0) {
                EXPECT_EQ(at, from) << c.present[i] << " does not follow directly";
            }
            // After a miss the search position stays where it was, so one missing row does not
            // fail the ones after it.
            if (at < got.size()) from = at + 1;
        }
        for (const std::string& name : c.absent) EXPECT_FALSE(hasName(got, name)) << name;
    }
}

// initPrologEnv is expected to put the block and its size into the starter's own process
// environment too, where they must outlive both the Environment and the step.
TEST_F(EnvironmentTest, TheBlockAndItsSizeAreAlsoTheStartersOwn) {
    // A value left over from another test or the calling shell would let the check below pass for
    // the wrong reason.
    unsetenv("QUIVR_HX_BLOCK");
    StepSpec spec;
    spec.mode = Step::HALVEX;
    spec.shape = {2, 2, 4, 2, 1};
    {
        MadeStep made(spec);
        Environment env;
        string message;
        env.initPrologEnv(made.step, nullptr, message);
        // Emptying the list and renaming the block take away the texts the values came from;
        // getenv still finding blk1 shows that the process environment holds its own copy.
        env.prolog_env.clear();
        made.step->stepVars()->hxBlock("changed");
    }
    ASSERT_NE(getenv("QUIVR_HX_BLOCK"), nullptr);
    EXPECT_STREQ(getenv("QUIVR_HX_BLOCK"), "blk1");
    EXPECT_STREQ(getenv("QUIVR_HX_SIZE"), "32");
    // These variables belong to the whole test process, so they are removed for the tests that
    // follow.
    unsetenv("QUIVR_HX_BLOCK");
    unsetenv("QUIVR_HX_SIZE");
}

// Each row after the first two spoils one of the conditions: no network usage, tracking off,
// support NONE, and no support line at all. NO_ADAPTER is enough for gang scheduling.
TEST_F(EnvironmentTest, PreemptionNeedsANetworkUsageTrackingAndASupportLevel) {
    const struct {
        bool network;
        const char* tracking;
        const char* support;
        bool gang;
    } cases[] = {
        {true, "true", "FULL", true},       {true, "true", "NO_ADAPTER", true}, {false, "true", "FULL", false},
        {true, "false", "FULL", false},     {true, "true", "NONE", false},      {true, "true", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tracking) + " " + c.support + (c.network ? " network" : ""));
        ScratchDir dir;
        Settings s;
        s.tracking = c.tracking;
        s.support = c.support;
        loadSettings(dir, s);
        StepSpec spec;
        spec.network = c.network;
        EXPECT_EQ(has(prolog(spec), "GANG_SCHEDULER=enabled"), c.gang);
    }
}

// Asks for four threads per instance and compares the SMPOPTS rows. Eight ids 0 to 7 give every
// second one, 0,2,4,6; six ids 10 to 15 give 10,12,14 and then 11, going back for a skipped id;
// three ids are fewer than the threads and are listed as they are. An instance without ids gets no
// row of its own but still counts, so the next one is number 2 and the count is 2.
TEST_F(EnvironmentTest, ThreadCountsAndTheNumberingOfInstances) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> instances;
        Texts expected;  // the SMPOPTS entries, in order
    } cases[] = {
        {"the three spreads",
         {{0, 1, 2, 3, 4, 5, 6, 7}, {10, 11, 12, 13, 14, 15}, {5, 6, 7}},
         {"SMPOPTSTASK1=parthds=4:procs=0,2,4,6", "SMPOPTSTASK2=parthds=4:procs=10,12,14,11",
          "SMPOPTSTASK3=parthds=4:procs=5,6,7", "SMPOPTSCOUNT=3"}},
        {"an instance without processors keeps its number",
         {{}, {0, 1, 2, 3, 4, 5, 6, 7}},
         {"SMPOPTSTASK2=parthds=4:procs=0,2,4,6", "SMPOPTSCOUNT=2"}},
        {"no instance", {}, {"SMPOPTSCOUNT=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepSpec spec;
        spec.mode = Step::PARALLEL;
        spec.threads = 4;
        spec.master_procs = {9, 10};  // the master's instance is never numbered
        if (!c.instances.empty()) spec.tasks = {{Task::PARALLEL, c.instances}};
        Texts got = prolog(spec);
        Texts smp;
        for (const std::string& e : got)
            if (e.compare(0, 7, "SMPOPTS") == 0) smp.push_back(e);
        EXPECT_EQ(smp, c.expected);
        EXPECT_TRUE(has(saved(StatusFile::PROLOG_ENV), c.expected.back()));
    }
}

// Both exact OMP_NUM_THREADS entries of the step's list are expected to change, from 2 and from 8
// to 4. The longer name and the lower-case one differ from it and stay. setNamedVar, by contrast,
// rewrites just the first match.
TEST_F(EnvironmentTest, TheStepsThreadCountOverwritesTheJobCommandFilesOwn) {
    StepSpec spec;
    spec.threads = 4;
    spec.step_env = {"OMP_NUM_THREADS=2", "OMP_NUM_THREADS_X=1", "omp_num_threads=3", "OMP_NUM_THREADS=8"};
    MadeStep made(spec);
    Environment env;
    env.initEnv(made.step);
    string message;
    env.initPrologEnv(made.step, nullptr, message);
    EXPECT_EQ(texts(made.step->stepVars()->environment()),
              (Texts{"OMP_NUM_THREADS=4", "OMP_NUM_THREADS_X=1", "omp_num_threads=3", "OMP_NUM_THREADS=4"}));
    EXPECT_TRUE(has(texts(env.prolog_env), "OMP_NUM_THREADS=4"));
}

// Every list holds one marked entry (the task list its four defaults).
struct MarkedLists {
    MarkedLists() {
        env.initTaskEnv(nullptr);
        step_list.insert(string("S=1"));
        env.step_env = &step_list;
        string user("U=1");
        env.addUserVar(&user);
        env.prolog_env.insert(string("P=1"));
        env.epilog_env.insert(string("E=1"));
    }
    Environment env;
    // Declared after env and so destroyed before it; this works because the destructor of
    // EnvironmentBase clears its own four lists and leaves step_env alone.
    Vector<string> step_list;
};

// The one-letter entries show which list each array took and where. S=1 is absent from the
// administrator epilog alone among the arrays that begin with the defaults, and the array for the
// administrator prolog holds P=1 by itself.
TEST_F(EnvironmentTest, EachKindOfProgramGetsItsListsInOrder) {
    const Texts defaults = {"USER=", "HOME=", "PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11", "SHELL="};
    auto with = [&](Texts more) {
        Texts all = defaults;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    MarkedLists m;
    EXPECT_EQ(array(m.env.getPrologEnv()), (Texts{"P=1"}));
    EXPECT_EQ(array(m.env.getTaskEnv()), with({"S=1", "U=1", "P=1"}));
    EXPECT_EQ(array(m.env.getEpilogEnv()), with({"U=1", "P=1", "E=1"}));
    EXPECT_EQ(array(m.env.getUeEpilogEnv()), with({"S=1", "U=1", "P=1", "E=1"}));
    EXPECT_EQ(array(m.env.getSSHEnv()), (Texts{"S=1", "U=1", "P=1"}));
    // No step list counts as an empty one.
    m.env.step_env = nullptr;
    EXPECT_EQ(array(m.env.getSSHEnv()), (Texts{"U=1", "P=1"}));
}

// First the lookup, then the setters. A setter writes over the entry that findUserVar finds, so
// the cases place the name in the user list, in the step's list alone, or nowhere, and compare
// both lists afterwards.
TEST_F(EnvironmentTest, UserVariablesAndTheNamedSetters) {
    {
        Environment env;
        Vector<string> step_list;
        step_list.insert(string("PWD=/from/step"));
        env.step_env = &step_list;
        // Two near misses, a longer name and a lower-case one; the search must pass over both and
        // go on to the step's list.
        string a("PWDX=1"), b("pwd=/tmp");
        env.addUserVar(&a);
        env.addUserVar(&b);
        env.addUserVar(nullptr);
        string* found = env.findUserVar(string("PWD"));
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->c_str(), "PWD=/from/step");
        env.step_env = nullptr;
        EXPECT_EQ(env.findUserVar(string("PWD")), nullptr);
    }
    struct Case {
        const char* name;
        Texts user, step;
        std::function<void(Environment&, Step*)> set;
        Texts user_after, step_after;
    } cases[] = {
        {"in the user list, the step's left alone", {"PWD=/old"}, {"PWD=/s"},
         [](Environment& e, Step*) { e.setPwdVar(string("/new")); }, {"PWD=/new"}, {"PWD=/s"}},
        {"only in the step's list: overwritten there", {}, {"PWD=/s"},
         [](Environment& e, Step*) { e.setPwdVar(string("/new")); }, {}, {"PWD=/new"}},
        {"nowhere: appended", {"A=1"}, {},
         [](Environment& e, Step*) { e.setZrRmExecString(string("/bin/x")); }, {"A=1", "ZR_RM_EXEC_STRING=/bin/x"},
         {}},
        {"checkpoint state", {}, {}, [](Environment& e, Step*) { e.setCkptState(string("no")); },
         {"MP_CHECKPOINT=no"}, {}},
        {"a relative checkpoint file goes under the directory", {}, {},
         [](Environment& e, Step* s) {
             s->stepVars()->ckptDir("/ck");
             s->stepVars()->ckptFile("f.1");
             e.setCkptFile(s);
         },
         {"QUIVR_CKPT_FILE=/ck/f.1"}, {}},
        {"an absolute one stands alone", {}, {},
         [](Environment& e, Step* s) {
             s->stepVars()->ckptDir("/ck");
             s->stepVars()->ckptFile("/abs/f.1");
             e.setCkptFile(s);
             e.changeCkptFile(s);
         },
         {"QUIVR_CKPT_FILE=/abs/f.1", "MP_CKPTDIR=/ck"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With parentheses in place of the braces this would declare a function instead of making
        // a step.
        MadeStep made{StepSpec()};
        Environment env;
        Vector<string> step_list;
        for (const std::string& e : c.step) step_list.insert(string(e.c_str()));
        // The environment looks at the case's list and not at the step's own, since initEnv is not
        // called; the step serves just the checkpoint setters.
        env.step_env = &step_list;
        for (const std::string& e : c.user) env.user_env.insert(string(e.c_str()));
        c.set(env, made.step);
        EXPECT_EQ(texts(env.user_env), c.user_after);
        EXPECT_EQ(texts(step_list), c.step_after);
    }
}

TEST_F(EnvironmentTest, ExitCodesAreWholeWaitStatusesKeptForTheEpilogs) {
    std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
    Environment env;
    env.setPrologExitStatus(9, f.get());            // killed by signal 9
    env.setUePrologExitStatus(1 << 8, f.get());     // exit code 1
    env.setMasterExitStatus(2 << 8, f.get());       // exit code 2
    f.reset();
    const Texts expected = {"QUIVR_PROLOG_EXIT_CODE=9", "QUIVR_USER_PROLOG_EXIT_CODE=256",
                            "QUIVR_JOB_STEP_EXIT_CODE=512"};
    // The statuses appear undecoded: 1 << 8 is 256 and 2 << 8 is 512, while death by signal 9
    // stays 9. An epilog can thus tell a signal from an exit code.
    EXPECT_EQ(texts(env.epilog_env), expected);
    EXPECT_EQ(saved(StatusFile::PROLOG_ENV), expected);
}

TEST_F(EnvironmentTest, TheAdministratorsEpilogEntersTheUsersDirectoryOrDropsIt) {
    // getEpilogEnv changes the directory of the whole test process, so the old one is kept and
    // entered again before the scratch directory goes out of scope.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ScratchDir work;
    CapturedDefault log(D_ALWAYS);
    Environment env;
    env.initTaskEnv(nullptr);
    // The usable entry comes first and has a lower-case name; the second cannot be entered. The
    // process must therefore end in the scratch directory, with one entry kept and the other
    // dropped.
    for (std::string e : {"pwd=" + work.root(), std::string("PWD=/nonexistent/qv"), std::string("FOO=1")}) {
        string entry(e.c_str());
        env.addUserVar(&entry);
    }
    Texts got = array(env.getEpilogEnv());
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), work.root());
    ASSERT_EQ(chdir(before), 0);
    EXPECT_TRUE(has(got, "pwd=" + work.root()));
    EXPECT_FALSE(has(got, "PWD=/nonexistent/qv"));
    EXPECT_TRUE(has(got, "FOO=1"));
    // The word directory stands twice because the message's format adds it after the phrase user's
    // working directory.
    EXPECT_EQ(log.log().count("Cannot chdir to user's working directory directory, /nonexistent/qv, on hosta"), 1);
    EXPECT_EQ(log.log().count("The PWD environment variable is omitted"), 1);
    // The user environment epilog gets the entry as it is.
    EXPECT_TRUE(has(array(env.getUeEpilogEnv()), "PWD=/nonexistent/qv"));
    ASSERT_EQ(chdir(before), 0);
}

TEST_F(EnvironmentTest, TheUserEnvironmentEpilogGetsTheOwnersVariablesAsTheyCame) {
    // Whoever starts the administrator's epilog filters its environment;
    // the user environment epilog, which runs as the owner, gets them all.
    Environment env;
    env.initTaskEnv(nullptr);
    const Texts owner = {"LD_PRELOAD=/tmp/x.so", "BASH_ENV=/tmp/rc", "PATH=/tmp/x", "FOO=1"};
    for (const std::string& e : owner) {
        string entry(e.c_str());
        env.addUserVar(&entry);
    }
    Texts ue = array(env.getUeEpilogEnv());
    for (const std::string& e : owner) EXPECT_TRUE(has(ue, e)) << e;
    // Index 2 is the third entry set by initTaskEnv. The task list leads the array, so a lookup
    // from the front meets the default PATH before the owner's PATH=/tmp/x, which is still
    // present.
    EXPECT_EQ(ue[2], "PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11");
}

// The administrator's epilog runs as the administrator: what it receives
// passes the child layer's privileged filter, so the owner's loader and
// shell variables stay out and the default PATH is the only one.
TEST_F(EnvironmentTest, TheAdministratorsEpilogGetsTheOwnersVariablesFiltered) {
    Environment env;
    env.initTaskEnv(nullptr);
    for (const char* e : {"LD_PRELOAD=/tmp/x.so", "BASH_ENV=/tmp/rc", "PATH=/tmp/x", "FOO=1"}) {
        string entry(e);
        env.addUserVar(&entry);
    }
    // assembled and kept are two arrays with separate release calls, delete[] for the first and
    // free for the second. The texts are copied into filtered before either is released.
    char** assembled = env.getEpilogEnv();
    char** kept = privilegedEnvironment(assembled);
    ASSERT_NE(kept, nullptr);
    Texts filtered;
    for (char** e = kept; *e != nullptr; e++) filtered.push_back(*e);
    free(kept);
    delete[] assembled;
    for (const char* refused : {"LD_PRELOAD=/tmp/x.so", "BASH_ENV=/tmp/rc", "PATH=/tmp/x"})
        EXPECT_FALSE(has(filtered, refused)) << refused;
    EXPECT_TRUE(has(filtered, "PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11"));
    EXPECT_TRUE(has(filtered, "FOO=1"));
}

TEST_F(EnvironmentTest, ARecoveringStarterReadsBackWhatWasSaved) {
    // The repeated A=1 must come back twice, since the lists do not merge equal entries.
    Texts prolog_saved, users = {"A=1", "A=1", "HOME2=/tmp/x"};
    {
        // The block plays the first starter: it fills the lists with a status file open and ends,
        // taking the file object and its environment with it, before the second one starts.
        StepSpec spec;
        MadeStep made(spec);
        std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
        Environment env;
        env.initEnv(made.step);
        string message;
        env.initPrologEnv(made.step, f.get(), message);
        for (const std::string& u : users) {
            string entry(u.c_str());
            env.addUserVar(&entry, f.get());
        }
        env.setPrologExitStatus(0, f.get());
        Vector<char*> hosts;
        hosts.insert(const_cast<char*>("hosta"));
        env.initResourceList(made.step, hosts, f.get());
        env.setMasterExitStatus(2 << 8, f.get());
        prolog_saved = saved(StatusFile::PROLOG_ENV);
    }
    // Guards the comparison further down, which two empty lists would also pass.
    ASSERT_GT(prolog_saved.size(), 10u);
    EXPECT_EQ(prolog_saved.back(), "QUIVR_JOB_STEP_EXIT_CODE=512");
    std::unique_ptr<StatusFile> f = file(StatusFile::RECOVER);
    Environment env;
    env.initTaskEnv(nullptr);
    EXPECT_EQ(env.restore(f.get()), 0);
    EXPECT_EQ(texts(env.user_env), users);
    EXPECT_EQ(texts(env.prolog_env), prolog_saved);
    EXPECT_TRUE(texts(env.epilog_env).empty());
    // The process id is not saved: the old starter's number would be wrong for the one that
    // restarts.
    EXPECT_FALSE(hasName(texts(env.prolog_env), "QUIVR_PID"));
}

// Covers records of one kind alone, no records, and a damaged record. Damage is logged; an empty
// file and a step without a file both answer 1 in silence.
TEST_F(EnvironmentTest, RestoreAnswersOneForNothingAndForDamage) {
    CapturedDefault log(D_ALWAYS);
    {
        // System variables but no user variable: the prolog environment
        // comes back all the same.
        std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
        string entry("QUIVR_STEP_ID=hosta.7.0");
        f->save(StatusFile::PROLOG_ENV, &entry);
        f.reset();
        Environment env;
        // The temporary StatusFile lives to the end of the full expression, so the raw pointer
        // stays valid during restore.
        EXPECT_EQ(env.restore(file(StatusFile::RECOVER).get()), 0);
        EXPECT_EQ(texts(env.prolog_env), (Texts{"QUIVR_STEP_ID=hosta.7.0"}));
    }
    {
        file(StatusFile::FRESH);  // an empty file
        Environment env;
        EXPECT_EQ(env.restore(file(StatusFile::RECOVER).get()), 1);
        StatusFile none("hosta.9.0", StatusFile::RECOVER, spool.root().c_str(), geteuid());
        EXPECT_EQ(env.restore(&none), 1);
        EXPECT_EQ(log.log().count("restore failed"), 0);
    }
    {
        std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
        string a("A=1"), b("B=2");
        f->save(StatusFile::ENV, &a);
        f->save(StatusFile::ENV, &b);
        std::string path = f->path().c_str();
        f.reset();
        // Opening for recovery cuts a torn tail off, so the damage comes
        // after: the last byte is the second record's check sum.
        std::unique_ptr<StatusFile> recovering = file(StatusFile::RECOVER);
        std::fstream garble(path, std::ios::in | std::ios::out | std::ios::binary);
        garble.seekg(-1, std::ios::end);
        char last = 0;
        garble.read(&last, 1);
        garble.seekp(-1, std::ios::end);
        // Flipping bits with a non-zero mask changes the byte whatever its value was.
        last ^= 0x5a;
        garble.write(&last, 1);
        garble.close();
        Environment env;
        EXPECT_EQ(env.restore(recovering.get()), 1);
        // The first record was read before the damage was met and stays; the prolog records are
        // not tried then.
        EXPECT_EQ(texts(env.user_env), (Texts{"A=1"}));
        EXPECT_EQ(log.log().count("Environment restore failed, return = 5"), 1);
    }
}

// Checks the list's text and the limit. 128 hosts are the most that give a variable; with 129
// neither the environment nor the file gets one.
TEST_F(EnvironmentTest, TheProcessorList) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        const char* expected;  // null: no variable
    } cases[] = {
        {"two hosts, each followed by a blank", {"alpha", "beta"}, "QUIVR_PROCESSOR_LIST=alpha beta "},
        {"an empty slot adds nothing", {"alpha", "", "beta"}, "QUIVR_PROCESSOR_LIST=alpha beta "},
        {"no host", {}, "QUIVR_PROCESSOR_LIST="},
        {"128 hosts", std::vector<std::string>(128, "h"), ""},
        {"129 hosts", std::vector<std::string>(129, "h"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
        Environment env;
        Vector<char*> hosts;
        for (const std::string& h : c.hosts) hosts.insert(const_cast<char*>(h.c_str()));
        env.initResourceList(nullptr, hosts, f.get());
        f.reset();
        Texts got = texts(env.prolog_env);
        if (c.expected == nullptr) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(saved(StatusFile::PROLOG_ENV).empty());
            continue;
        }
        std::string want = c.expected;
        // An empty expectation means the 128-host text, built here as 128 times the name and a
        // blank.
        if (want.empty()) {
            want = "QUIVR_PROCESSOR_LIST=";
            for (int i = 0; i < 128; i++) want += "h ";
        }
        EXPECT_EQ(got, Texts{want});
        EXPECT_EQ(saved(StatusFile::PROLOG_ENV), Texts{want});
    }
}

// Numbers run on across tasks: two tasks of two instances make 1 to 4. Instance 1 has a resource
// set and processors, 2 has neither, 3 has processors alone and 4 an empty set, which gives three
// rows with the numbers 1, 1 and 3. The master's set must not show up at all.
TEST_F(EnvironmentTest, ResourceSetsAndProcessorsOfTheNumberedInstances) {
    auto cpus = [](std::vector<int> bits) {
        BitVector set(16);
        for (int b : bits) set.set(b);
        return new CpuUsage(set);
    };
    const Texts parallel = {"RM_RSETTASK1=rs.a", "RM_CPUTASK1=0,1", "RM_CPUTASK3=2,3,8"};
    for (int mode : {Step::PARALLEL, Step::SERIAL, Step::HALVEX}) {
        SCOPED_TRACE(mode);
        StepSpec spec;
        spec.mode = mode;
        spec.tasks = {{Task::PARALLEL, {{}, {}}}, {Task::PARALLEL, {{}, {}}}};
        MadeStep made(spec);
        // The master's instance has a set of its own but no number.
        Task* master = made.step->masterTask();
        master->getFirstTaskInstance()->rsetName("rs.master");
        master->getFirstTaskInstance()->cpuUsage(cpus({7}));
        std::vector<TaskInstance*> numbered;
        ContextList<Node>::cursor_t nc = nullptr;
        // The first call moves past the master's node; the second gives the node that holds the
        // tasks.
        made.step->nodes().next(nc);
        Node* tasks = made.step->nodes().next(nc);
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* t = tasks->tasks().next(tc); t != nullptr; t = tasks->tasks().next(tc)) {
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = t->instances().next(ic); ti != nullptr; ti = t->instances().next(ic))
                numbered.push_back(ti);
        }
        ASSERT_EQ(numbered.size(), 4u);
        numbered[0]->rsetName("rs.a");
        numbered[0]->cpuUsage(cpus({0, 1}));
        numbered[2]->cpuUsage(cpus({2, 3, 8}));
        numbered[3]->cpuUsage(new CpuUsage());  // an empty set
        std::unique_ptr<StatusFile> f = file(StatusFile::FRESH);
        Environment env;
        string message("untouched");
        EXPECT_EQ(env.initRSetEnv(made.step, f.get(), message), 0);
        EXPECT_STREQ(message.c_str(), "untouched");
        f.reset();
        Texts expected = mode == Step::PARALLEL ? parallel : Texts{};
        EXPECT_EQ(texts(env.prolog_env), expected);
        EXPECT_EQ(saved(StatusFile::PROLOG_ENV), expected);
    }
}

}  // namespace
