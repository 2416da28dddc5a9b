// qvrqueue -l and -m against the fake resource manager: whole blocks of a
// serial and a parallel step, and the lines each other kind of step
// changes, with the catalog and without it (the same text).
#include <functional>
#include <map>

#include "QueueCommandFixture.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/QvNetworkUsage.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"

namespace qvharness {
namespace {

// Returns the task after it has joined the node, so the caller can still give it resources and
// instances. The builders pass one counter to all tasks of a job.
Task* addTask(Node* node, int& counter, Task::task_type type, const char* executable, const char* args) {
    Task* task = new Task(counter);
    task->taskType(type);
    TaskVars* vars = new TaskVars();
    vars->executable(executable);
    vars->execArgs(args);
    task->taskVars(vars);
    node->addTask(task);
    return task;
}

void addInstance(Task* task, int id, const char* machine) {
    TaskInstance* instance = new TaskInstance(id);
    instance->machineName(machine);
    BitVector cpus(8);
    // The CPU follows from the id, which makes the expected text easy to derive: instance 2 uses
    // CPU 2 and is listed as ":2:,<2>". The remainder keeps ids of 8 and above within the eight
    // bits.
    cpus.set(id % 8);
    instance->cpuUsage(new CpuUsage(cpus));
    task->addTaskInstance(instance);
}

// Requirements and preferences are the same for every node, so the expected listings can repeat
// them. The two counts appear as "Node minimum" and "Node maximum" only where the step has no
// blocking.
Node* addNode(Step* step, const char* name, int least, int most) {
    Node* node = new Node();
    node->name(name);
    node->minInstances(least);
    node->maxInstances(most);
    node->requirements("(Arch == \"x86_64\")");
    node->preferences("(Memory > 0)");
    step->addNode(node);
    return node;
}

// `machine` joins the node, with CPUs `first` and `first`+1 used there.
void nodeOn(Node* node, const char* machine, int first) {
    // addMachine sets c to the link of the new entry, which machineUsage needs below. ASSERT_TRUE
    // leaves the function on failure, before c is used, and that requires a function returning
    // void.
    UiLink<QvMachine>* c = nullptr;
    ASSERT_TRUE(node->addMachine(filedMachine(machine), c));
    BitVector cpus(8);
    // Two neighbouring CPUs are listed as a range: first = 2 sets bits 2 and 3 and gives "<2-3>".
    // With eight bits, first can be 6 at most.
    cpus.set(first);
    cpus.set(first + 1);
    node->machineUsage(c)->cpuUsages({new CpuUsage(cpus)});
}

// alice's serial steps: one running on hostD with its command, limits and
// resources, one idle with a relative checkpoint file and a directory
// ending in "/", one idle whose directory does not.
Job* serialJob() {
    Job* job = jobOf("hostB", 1, "alice", T0, {Step::STATE_RUNNING, Step::STATE_IDLE, Step::STATE_IDLE});
    job->schedulerId("sched-7");
    Step* running = stepOf(job, 0);
    running->dispatchTime(T0 + 60);
    running->eligibilityTime(T0 + 30);
    StepVars* vars = running->stepVars();
    vars->ckptDir("/var/ckpt");
    // An absolute file name is listed as it stands, without ckptDir in front of it.
    vars->ckptFile("/abs/ckpt.file");
    vars->checkpoint(3);  // yes
    // Hard limit first, then soft. 3661 seconds are 1 hour, 1 minute and 1 second, listed as
    // 01:01:01, and 1800 seconds are 00:30:00.
    vars->limit(StepVars::CPU_LIMIT).set(QvLimit::LIMIT_CPU, 3661, 1800);
    vars->limit(StepVars::DATA_LIMIT).set(QvLimit::LIMIT_DATA, 1LL << 30, 512LL << 20);
    vars->limit(StepVars::NPROC_LIMIT).set(QvLimit::LIMIT_NPROC, 100, 50);
    vars->input("/dev/null");
    vars->output("out.txt");
    vars->error("err.txt");
    vars->initialDir("/home/alice");
    vars->shell("/bin/sh");
    vars->group("qvg");
    vars->comment("a comment");
    vars->notification(StepVars::NOTIFY_COMPLETE);
    // The size is in kilobytes: 20480 / 1024 gives the "20.000 mb" of the listing.
    vars->imageSize(20480);
    // This 1 gb belongs to the step and the 512 mb below to its task. They are listed on separate
    // lines, but "Step Real Memory" adds them up to 1.5 gb.
    running->resourceReqs().add("ConsumableMemory", 1LL << 30);
    int counter = 0;
    Node* node = addNode(running, "", 1, 1);
    Task* task = addTask(node, counter, Task::MASTER, "/bin/sleep", "60");
    task->addResourceReq("ConsumableCpus", 2);
    task->addResourceReq("ConsumableMemory", 512LL << 20);
    addInstance(task, 0, "hostD");
    runningOn(running, "hostD");
    // The trailing slash must not be doubled when the relative file is joined on. Both idle steps
    // have to list "/var/ckpt/rel.file", this one with the slash given and the next with it added.
    stepOf(job, 1)->stepVars()->ckptDir("/var/ckpt/");
    stepOf(job, 1)->stepVars()->ckptFile("rel.file");
    stepOf(job, 2)->stepVars()->ckptDir("/var/ckpt");
    stepOf(job, 2)->stepVars()->ckptFile("rel.file");
    return job;
}

// Compared as a whole with the block of step 0, so a line added, dropped, moved or aligned
// differently breaks the test. The block reaches up to the heading of the next step, so text
// printed between two blocks would show up as a difference too.
const std::string SERIAL_RUNNING =
    "=============== Job Step hostB.1.0@hostB ===============\n"
    "        Job Step Id: hostB.1.0@hostB\n"
    "           Job Name: job1\n"
    "          Step Name: step0\n"
    "  Structure Version: 10\n"
    "              Owner: alice\n"
    "         Queue Date: Thu Jan 01 00:00:00 2026\n"
    "             Status: Running\n"
    "   Eligibility Time: Thu Jan 01 00:00:30 2026\n"
    "      Dispatch Time: Thu Jan 01 00:01:00 2026\n"
    "    Completion Date: \n"
    "    Completion Code: \n"
    "      Notifications: Complete\n"
    " Virtual Image Size: 20.000 mb\n"
    "         Large Page: N\n"
    "              Trace: no\n"
    "         Coschedule: no\n"
    "       SMT required: as_is\n"
    "    Stasisnet Job: no\n"
    "     Checkpointable: yes\n"
    "    Checkpoint File: /abs/ckpt.file\n"
    "   Ckpt Execute Dir: \n"
    "  Restart From Ckpt: no\n"
    " Restart Same Nodes: no\n"
    "            Restart: no\n"
    "        Preemptable: yes\n"
    " Preempt Wait Count: 0\n"
    "     Hold Job Until: Thu Jan 01 00:00:00 1970\n"
    "               RSet: RSET_NONE\n"
    "Mcm Affinity Option: \n"
    "      Task Affinity: PCORE_NONE\n"
    "      Cpus Per Core:  0\n"
    "   Parallel Threads:  0\n"
    "                Cmd: /bin/sleep\n"
    "               Args: 60\n"
    "                Env: \n"
    "                 In: /dev/null\n"
    "                Out: out.txt\n"
    "                Err: err.txt\n"
    "Initial Working Dir: /home/alice\n"
    "         Dependency: \n"
    "Data Stg Dependency: \n"
    "          Resources: ConsumableCpus(2) ConsumableMemory(512 mb)\n"
    "     Node Resources: \n"
    "     Step Resources: ConsumableMemory(1 gb)\n"
    "       Requirements: (Arch == \"x86_64\")\n"
    "        Preferences: (Memory > 0)\n"
    "          Step Type: Serial\n"
    "     Min Processors: \n"
    "     Max Processors: \n"
    "     Allocated Host: hostD\n"
    "         Node Usage: shared\n"
    "    Submitting Host: hostB\n"
    "        Schedd Host: hostB\n"
    "      Job Queue Key: \n"
    "        Notify User: \n"
    "              Shell: /bin/sh\n"
    "  Quiverstack Group: qvg\n"
    "              Class: batch\n"
    "    Ckpt Hard Limit: unlimited\n"
    "    Ckpt Soft Limit: unlimited\n"
    "     Cpu Hard Limit: 01:01:01 (3661 seconds)\n"
    "     Cpu Soft Limit: 00:30:00 (1800 seconds)\n"
    "    Data Hard Limit: 1 gb\n"
    "    Data Soft Limit: 512 mb\n"
    "      As Hard Limit: unlimited\n"
    "      As Soft Limit: unlimited\n"
    "   Nproc Hard Limit: 100\n"
    "   Nproc Soft Limit: 50\n"
    " Memlock Hard Limit: unlimited\n"
    " Memlock Soft Limit: unlimited\n"
    "   Locks Hard Limit: unlimited\n"
    "   Locks Soft Limit: unlimited\n"
    "  Nofile Hard Limit: unlimited\n"
    "  Nofile Soft Limit: unlimited\n"
    "    Core Hard Limit: unlimited\n"
    "    Core Soft Limit: unlimited\n"
    "    File Hard Limit: unlimited\n"
    "    File Soft Limit: unlimited\n"
    "   Stack Hard Limit: unlimited\n"
    "   Stack Soft Limit: unlimited\n"
    "     Rss Hard Limit: unlimited\n"
    "     Rss Soft Limit: unlimited\n"
    "Step Cpu Hard Limit: unlimited\n"
    "Step Cpu Soft Limit: unlimited\n"
    "Wall Clk Hard Limit: unlimited\n"
    "Wall Clk Soft Limit: unlimited\n"
    "            Comment: a comment\n"
    "            Account: \n"
    "         Unix Group: galice\n"
    "      Bulk Transfer: No\n"
    "Adapter Requirement: \n"
    "          Step Cpus: 2\n"
    "Step Virtual Memory: 0 b\n"
    "   Step Real Memory: 1.5 gb\n"
    "Step Large Page Mem: 0 b\n"
    "Topology Requirement: \n"
    "     Network Usages: \n"
    "       Scheduler ID: sched-7\n"
    "    Monitor Program: \n";

// The counts for pending, held and preempted steps are fixed at 0, so this suits only jobs whose
// steps are waiting or running. The leading newline is the empty line that sets the trailer off
// from the last block.
std::string trailer(int total, int waiting, int running) {
    return "\n" + std::to_string(total) + " job step(s) in queue, " + std::to_string(waiting) +
           " waiting, 0 pending, " + std::to_string(running) + " running, 0 held, 0 preempted\n";
}

// The blocks of `out`, by step id.
std::map<std::string, std::string> blocksOf(const std::string& out) {
    std::map<std::string, std::string> blocks;
    const std::string START = "=============== Job Step ";
    size_t at = out.find(START);
    while (at != std::string::npos) {
        // Searching from at + 1 keeps the current heading from being found again. Without a
        // further heading the block runs to the end of the output, so the last block also contains
        // the trailer.
        size_t next = out.find(START, at + 1);
        std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // The id is what stands between the heading's fixed start and the next blank, such as
        // "hostB.1.0@hostB". Two blocks with the same id would leave one entry, which the tests
        // notice through the number of blocks.
        std::string id = block.substr(START.size(), block.find(' ', START.size()) - START.size());
        blocks[id] = block;
        at = next;
    }
    return blocks;
}

// The line of `block` that starts with `label` and a colon, "" for none.
std::string lineOf(const std::string& block, const std::string& label) {
    // The label has to include its leading blanks, since it is matched right after a newline. That
    // also means the heading, as the first line of a block, is never found. A line that is present
    // but has no value comes back as its label and colon, which keeps it distinct from a missing
    // line.
    size_t at = block.find("\n" + label + ":");
    if (at == std::string::npos) return "";
    return block.substr(at + 1, block.find('\n', at + 1) - at - 1);
}

class QvrQueueLongTest : public QvrQueueTest {
protected:
    // The jobs `make` gives answer the job query; -l prints `count` blocks,
    // the same with the catalog and without it.
    void listLong(const std::function<std::vector<Job*>()>& make, size_t count,
                  std::map<std::string, std::string>& blocks) {
        ASSERT_NO_FATAL_FAILURE(open());
        // The jobs are built here, between open() and serve(), which is why they arrive as a
        // function and not as a finished list.
        jobs = make();
        ASSERT_NO_FATAL_FAILURE(serve());
        CommandOutcome found = run({"-l"}, Catalogs::FOUND);
        CommandOutcome none = run({"-l"}, Catalogs::NONE);
        EXPECT_EQ(0, found.status) << found.err;
        EXPECT_EQ(found.out, none.out);
        blocks = blocksOf(found.out);
        // Callers look up blocks with [], which would quietly create an empty block for a missing
        // id. Stopping on a wrong count keeps them from comparing against such blocks.
        ASSERT_EQ(count, blocks.size()) << found.out;
    }
};

// One served job answers three runs: -l with the catalog, -l without it, and -m. Only the running
// step is compared in full; for the idle ones the test looks at the lines where they differ.
TEST_F(QvrQueueTest, TheLongListingOfSerialStepsHasEveryLineInOrder) {
    ASSERT_NO_FATAL_FAILURE(open());
    jobs = {serialJob()};
    ASSERT_NO_FATAL_FAILURE(serve());
    for (Catalogs catalogs : {Catalogs::FOUND, Catalogs::NONE}) {
        SCOPED_TRACE(catalogs == Catalogs::FOUND ? "catalog" : "no catalog");
        CommandOutcome o = run({"-l"}, catalogs);
        EXPECT_EQ(0, o.status) << o.err;
        std::map<std::string, std::string> blocks = blocksOf(o.out);
        ASSERT_EQ(3u, blocks.size()) << o.out;
        EXPECT_EQ(SERIAL_RUNNING, blocks["hostB.1.0@hostB"]);
        // The line stays in the listing of an idle step, with nothing after the colon.
        EXPECT_EQ("     Allocated Host: ", lineOf(blocks["hostB.1.1@hostB"], "     Allocated Host"));
        for (const char* idle : {"hostB.1.1@hostB", "hostB.1.2@hostB"}) {
            EXPECT_EQ("    Checkpoint File: /var/ckpt/rel.file", lineOf(blocks[idle], "    Checkpoint File")) << idle;
            EXPECT_EQ("", lineOf(blocks[idle], "                Cmd")) << "no node, no command";
        }
        // Compares the end of the output with the trailer: three steps, two idle ones counted as
        // waiting and one running.
        EXPECT_EQ(trailer(3, 2, 1), o.out.substr(o.out.size() - trailer(3, 2, 1).size()));
    }
    // -m: the same blocks without machines or nodes.
    CommandOutcome medium = run({"-m"});
    EXPECT_EQ(0, medium.status) << medium.err;
    std::string block = blocksOf(medium.out)["hostB.1.0@hostB"];
    // The step does run on hostD, as the -l run shows, but -m leaves the value empty.
    EXPECT_EQ("     Allocated Host: ", lineOf(block, "     Allocated Host"));
    for (const char* gone : {"                Cmd", "       Requirements", "        Preferences"})
        EXPECT_EQ("", lineOf(block, gone)) << gone;
    EXPECT_EQ("          Resources: ConsumableCpus(2) ConsumableMemory(512 mb)", lineOf(block, "          Resources"))
        << "the resource lines read the step itself";
}

// With "sn_all" and 2 this is listed as "(sn_all,MPI,shared,US,instances=2)". The word "shared" is
// not set here.
AdapterReq* adapterReq(const std::string& name, int instances) {
    AdapterReq* req = new AdapterReq();
    req->name(name.c_str());
    req->protocol("MPI");
    req->subsystem(AdapterReq::US);
    req->instances(instances);
    return req;
}

// The listing gives the fields in the order they are set here: id 1 with 2 instances becomes
// "1(2,MPI,US,4,8192,1,2,3),". The memory of 8192 is printed as a plain number, without a unit.
QvNetworkUsage* networkUsage(long long id, int instances, QvNetworkUsage::subsystem_t subsystem) {
    QvNetworkUsage* usage = new QvNetworkUsage();
    usage->networkId(id);
    usage->instances(instances);
    usage->protocol("MPI");
    usage->subsystem(subsystem);
    usage->windowCount(4);
    usage->adapterMemory(8192);
    usage->immSendBuffers(1);
    usage->collectiveGroups(2);
    usage->endpoints(3);
    return usage;
}

// carol's steps: a parallel one running with blocking on two nodes (a
// master task and a task whose instances run on hostB and on a machine of
// a long domain; a node without machines or instances), one idle, a PVM
// one running on hostB and hostD.
Job* parallelJob() {
    Job* job = jobOf("hostB", 3, "carol", T0,
                     {Step::STATE_RUNNING, Step::STATE_IDLE, Step::STATE_RUNNING});
    Step* running = stepOf(job, 0);
    running->parallel_mode = Step::PARALLEL;
    running->stepVars()->blockingUnlimited(2);
    // This value is listed as "Blocking : 4" for both nodes of the step and takes the place of the
    // node minimum and maximum.
    running->stepVars()->blockingValue(4);
    running->fanOut(2);
    running->topologyRequirement("island");
    // The island counts follow the topology requirement in brackets, as "island(2,3)".
    running->islandCounts().insert(2);
    running->islandCounts().insert(3);
    running->addNetworkUsage(networkUsage(1, 2, QvNetworkUsage::US));
    running->addNetworkUsage(networkUsage(7, 1, QvNetworkUsage::IP));
    running->addAdapterReq(adapterReq("sn_all", 2));
    int counter = 0;
    Node* first = addNode(running, "n0", 1, 2);
    first->resourceReqs().add("ConsumableCpus", 1);
    nodeOn(first, "hostB", 0);
    nodeOn(first, "hostD", 2);
    Task* master = addTask(first, counter, Task::MASTER, "/bin/poe", "-procs 4");
    addInstance(master, 0, "hostB");
    Task* tasks = addTask(first, counter, Task::PARALLEL, "/bin/a.out", "");
    // Two instances with 2 CPUs each make 4, and the node's own 1 CPU on each of its two machines
    // adds 2, which gives the 6 expected for "Step Cpus".
    tasks->addResourceReq("ConsumableCpus", 2);
    // The name is deliberately in lower case: the listing repeats it as written, yet it still
    // counts as virtual memory. Two instances of 3 mb give the 6 mb of "Step Virtual Memory".
    tasks->addResourceReq("consumablevirtualmemory", 3LL << 20);
    addInstance(tasks, 1, "hostB");
    // Only "hostD" of this name is expected in the "Task Instance" line.
    addInstance(tasks, 2, "hostD.rack7.a.very.long.domain.example.com");
    // Covers the empty case: "Node actual" is 0, "Allocated Hosts" has no value, and the task
    // below is listed with 0 instances and an empty instance line.
    Node* second = addNode(running, "n1", 1, 1);
    addTask(second, counter, Task::PARALLEL, "/bin/a.out", "");
    runningOn(running, "hostB");
    runningOn(running, "hostD");

    Step* idle = stepOf(job, 1);
    idle->parallel_mode = Step::PARALLEL;
    // The idle step does have a node, so the missing node section in its block comes from its
    // state and not from a lack of nodes.
    addNode(idle, "n0", 1, 1);

    Step* pvm = stepOf(job, 2);
    pvm->parallel_mode = Step::PVM;
    Node* hosts = addNode(pvm, "pvm", 2, 2);
    nodeOn(hosts, "hostB", 0);
    nodeOn(hosts, "hostD", 4);
    // The PVM step has a task as well, yet its node section is expected to end after the allocated
    // hosts, without a task part.
    addTask(hosts, counter, Task::PARALLEL, "/bin/pvmd", "");
    // Only hostB is passed here. The two hosts in the step's node section come from the nodeOn
    // calls above.
    runningOn(pvm, "hostB");
    return job;
}

// The full node section of the running step, one part per node between two separator lines. "Total
// Tasks" counts tasks and not instances: n0 has 2 tasks, although these have 1 + 2 = 3 instances.
// Only the master task shows its executable and arguments.
const std::string PARALLEL_NODES =
    "--------------------------------------------------------------------------------\n"
    "Node\n"
    "----\n"
    "\n"
    "   Name            : n0\n"
    "   Requirements    : (Arch == \"x86_64\")\n"
    "   Preferences     : (Memory > 0)\n"
    "   Blocking        : 4\n"
    "   Total Tasks     : 2\n"
    "   Node actual     : 2\n"
    "   Allocated Hosts : hostB::,<0-1>\n"
    "                   + hostD::,<2-3>\n"
    "\n"
    "   Master Task\n"
    "   -----------\n"
    "\n"
    "      Executable   : /bin/poe\n"
    "      Exec Args    : -procs 4\n"
    "      Num Task Inst: 1\n"
    "      Task Instance: hostB:0:,<0>\n"
    "\n"
    "   Task\n"
    "   ----\n"
    "\n"
    "      Num Task Inst: 2\n"
    "      Task Instance: hostB:1:,<1>\n"
    "      Task Instance: hostD:2:,<2>\n"
    "Node\n"
    "----\n"
    "\n"
    "   Name            : n1\n"
    "   Requirements    : (Arch == \"x86_64\")\n"
    "   Preferences     : (Memory > 0)\n"
    "   Blocking        : 4\n"
    "   Total Tasks     : 1\n"
    "   Node actual     : 0\n"
    "   Allocated Hosts :\n"
    "\n"
    "   Task\n"
    "   ----\n"
    "\n"
    "      Num Task Inst: 0\n"
    "      Task Instance: \n"
    "--------------------------------------------------------------------------------\n";

TEST_F(QvrQueueLongTest, TheLongListingOfParallelStepsEndsWithTheirNodes) {
    std::map<std::string, std::string> blocks;
    ASSERT_NO_FATAL_FAILURE(listLong([] { return std::vector<Job*>{parallelJob()}; }, 3, blocks));
    const std::string& running = blocks["hostB.3.0@hostB"];
    // The first run of five dashes at the end of a line belongs to the opening separator, because
    // the underline of "Node" has only four. Going back to the newline before it gives the start
    // of that separator line.
    size_t nodes = running.find("-----\n");
    ASSERT_NE(std::string::npos, nodes) << running;
    nodes = running.rfind('\n', nodes) + 1;
    EXPECT_EQ(PARALLEL_NODES, running.substr(nodes)) << running;
    struct {
        const char* label;
        std::string line;
    } lines[] = {
        {"          Step Type", "          Step Type: General Parallel"},
        {"          Resources", "          Resources: ConsumableCpus(2) consumablevirtualmemory(3 mb)"},
        {"     Node Resources", "     Node Resources: ConsumableCpus(1)"},
        {"          Step Cpus", "          Step Cpus: 6"},
        {"Step Virtual Memory", "Step Virtual Memory: 6 mb"},
        {"Adapter Requirement", "Adapter Requirement: (sn_all,MPI,shared,US,instances=2)"},
        {"Topology Requirement", "Topology Requirement: island(2,3)"},
        {"     Network Usages", "     Network Usages: 1(2,MPI,US,4,8192,1,2,3),"},
        {"     Allocated Host", ""},
        {"     Min Processors", ""},
        {"       Requirements", ""},
    };
    // An empty expected line means that the label must not appear at all. Hosts and requirements
    // of a parallel step are listed with its nodes instead.
    for (const auto& l : lines) EXPECT_EQ(l.line, lineOf(running, l.label)) << l.label;
    // lineOf returns only the first usage, since the second stands on a continuation line without
    // a label. The whole text is therefore searched here, including the empty line that follows
    // the last usage.
    EXPECT_NE(std::string::npos,
              running.find("1(2,MPI,US,4,8192,1,2,3),\n                     7(1,MPI,IP,4,8192,1,2,3),\n\n"))
        << "each usage ends its own line";

    // The newline right after "Node" keeps "Node Usage" and "Node Resources" from matching.
    EXPECT_EQ(std::string::npos, blocks["hostB.3.1@hostB"].find("Node\n")) << "an idle step has no node section";
    const std::string& pvm = blocks["hostB.3.2@hostB"];
    EXPECT_EQ("          Step Type: PVM3", lineOf(pvm, "          Step Type"));
    size_t pvmNodes = pvm.find("--------------------------------------------------------------------------------\n");
    ASSERT_NE(std::string::npos, pvmNodes) << pvm;
    // This is the last block of the output, so the expected text runs on into the trailer. The
    // hosts carry -1 in place of a CPU list, although nodeOn gave them CPUs.
    EXPECT_EQ("--------------------------------------------------------------------------------\n"
              "Node\n"
              "----\n"
              "\n"
              "   Name            : pvm\n"
              "   Requirements    : (Arch == \"x86_64\")\n"
              "   Preferences     : (Memory > 0)\n"
              "   Node minimum    : 2\n"
              "   Node maximum    : 2\n"
              "   Node actual     : 2\n"
              "   Allocated Hosts : hostB::-1\n"
              "                   + hostD::-1\n"
              "\n3 job step(s) in queue, 1 waiting, 0 pending, 2 running, 0 held, 0 preempted\n",
              pvm.substr(pvmNodes))
        << "no tasks and no closing separator";
}

// bob's Stasisnet step, running with a master task and no blocking; dave's
// steps under an energy tag, one measured with no degradation or saving
// asked for, one a first-time run, and a list of adapter requirements too
// long for its line.
Job* stasisnetJob() {
    Job* job = jobOf("hostB", 2, "bob", T0, {Step::STATE_RUNNING});
    Step* step = stepOf(job, 0);
    step->parallel_mode = Step::PARALLEL;
    // This flag changes several lines at once: the job id line appears, "Checkpointable" reads no,
    // and the checkpoint path is listed as "Checkpoint SubDir".
    step->stepVars()->flags(StepVars::STEPVARS_FLAG_STASISNET_JOB);
    step->stasisnetJobId("42");
    step->stepVars()->ckptDir("/ckpt");
    // Directory and file are joined as for other steps, giving "/ckpt/sub".
    step->stepVars()->ckptFile("sub");
    int counter = 0;
    Node* node = addNode(step, "n0", 1, 1);
    nodeOn(node, "hostB", 0);
    Task* master = addTask(node, counter, Task::MASTER, "/bin/poe", "");
    addInstance(master, 0, "hostB");
    // A second instance of the master task. In this step each instance line is expected to end
    // with a comma, which the lines of the parallel job do not have.
    addInstance(master, 1, "hostB");
    runningOn(step, "hostB");
    return job;
}

Job* energyJob() {
    Job* job = jobOf("hostB", 4, "dave", T0, {Step::STATE_RUNNING, Step::STATE_RUNNING});
    for (Step* step : listed::steps(*job)) {
        step->sharingType(Step::NOT_SHARED);
        step->EnergyOn();
        step->powerPolicyTag("dave.tag1");
        // The frequency is in kilohertz: 2600000 is listed as "2.60 GHZ".
        step->powerCPUFreq(2600000);
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds, listed as 01:02:05. With a power of
        // 100 the energy is 100 * 3725 / 3600 = 103.472 watt hours, listed as 0.103472 KWH.
        step->estimatedTime(3725);
        step->estimatedPower(100);
        runningOn(step, "hostD");
    }
    // Despite its name this is the second step, the first-time run. The two steps mirror each
    // other: this one lists its percentages but no estimates, step 0 lists estimates but no
    // percentages.
    Step* first = stepOf(job, 1);
    first->FirstTimeRun(true);
    first->perfDegradation(5);
    first->energySavedPct(10);
    // An entry has 36 characters, or 37 from adapter10 on. With the 39 commas between them the
    // forty entries need 360 + 1110 + 39 = 1509, well over what the line holds.
    for (int i = 0; i < 40; i++) stepOf(job, 0)->addAdapterReq(adapterReq("adapter" + std::to_string(i), 1));
    return job;
}

TEST_F(QvrQueueLongTest, TheLongListingShowsStasisnetEnergyAndAdapterLines) {
    std::map<std::string, std::string> blocks;
    ASSERT_NO_FATAL_FAILURE(listLong([] { return std::vector<Job*>{stasisnetJob(), energyJob()}; }, 3, blocks));

    const std::string& stasisnet = blocks["hostB.2.0@hostB"];
    // These lines are searched as one text, which also fixes their order and that they follow each
    // other directly.
    EXPECT_NE(std::string::npos, stasisnet.find("    Stasisnet Job: yes\n"
                                                "  Stasisnet JobID: 42\n"
                                                "     Checkpointable: no\n"
                                                "  Checkpoint SubDir: /ckpt/sub\n"))
        << stasisnet;
    EXPECT_NE(std::string::npos, stasisnet.find("   Node minimum    : 1\n"
                                                "   Node maximum    : 1\n"))
        << stasisnet;
    EXPECT_NE(std::string::npos, stasisnet.find("      Num Task Inst: 2\n"
                                                "      Task Instance: hostB:0:,<0>,\n"
                                                "      Task Instance: hostB:1:,<1>,\n"))
        << stasisnet;

    const std::string& measured = blocks["hostB.4.0@hostB"];
    // The lines without a value end right after the colon, with no blank, unlike empty lines
    // elsewhere in the listing such as "Monitor Program".
    EXPECT_NE(std::string::npos, measured.find("    Monitor Program: \n"
                                               "  Energy Policy Tag: dave.tag1\n"
                                               "  Perf. Degradation:\n"
                                               "Req. Energy Savings:\n"
                                               "      CPU Frequency: 2.60 GHZ\n"
                                               "Est. Power Consumed: 0.103472 KWH\n"
                                               "Est. Execution Time: 01:02:05 (3725 seconds)\n"))
        << measured;
    std::string adapters = lineOf(measured, "Adapter Requirement");
    // The value is cut after 1019 characters and closed with the four of "...)", 1023 in all,
    // after a label of 21.
    EXPECT_EQ(std::string("Adapter Requirement: ").size() + 1019 + 4, adapters.size());
    // Skips the 21 characters of the label. The 47 compared cover the first entry of 36, a comma,
    // and the first 10 characters of the second entry.
    EXPECT_EQ("(adapter0,MPI,shared,US,instances=1),(adapter1,", adapters.substr(21, 47));
    EXPECT_EQ("...)", adapters.substr(adapters.size() - 4));

    const std::string& firstRun = blocks["hostB.4.1@hostB"];
    EXPECT_NE(std::string::npos, firstRun.find("  Energy Policy Tag: dave.tag1\n"
                                               "  Perf. Degradation: 5%\n"
                                               "Req. Energy Savings: 10%\n"
                                               "      CPU Frequency: 2.60 GHZ\n"
                                               "Est. Power Consumed:\n"
                                               "Est. Execution Time:\n"))
        << firstRun;
    EXPECT_EQ("         Node Usage: not_shared", lineOf(firstRun, "         Node Usage"));
}

// erin's interactive job: steps that each turn one conditional line on or
// change one value's text.
Job* variantsJob() {
    Job* job = jobOf("hostB", 5, "erin", T0,
                     {Step::STATE_COMPLETED, Step::STATE_REJECTED, Step::STATE_IDLE, Step::STATE_IDLE,
                      Step::STATE_IDLE});
    // Set on the job, this adds "(Interactive)" to the step type of its steps, the serial and the
    // MPICH one alike.
    job->step_type = Job::INTERACTIVE;
    Step* completed = stepOf(job, 0);
    completed->completionDate(T0 + 3600);
    completed->returnCode(7);
    Step* rejected = stepOf(job, 1);
    rejected->completionDate(T0 + 7200);
    // The rejected step is given a return code just to show that it is not listed: its completion
    // date appears, its completion code stays empty. The completed step lists its 7.
    rejected->returnCode(9);
    Step* staging = stepOf(job, 2);
    // The flag brings in the "Data Staging Script" line. Its value is the executable of the master
    // task added below, the same one that "Cmd" shows.
    staging->stepVars()->flags(StepVars::STEPVARS_FLAG_STAGE_IN_STEP);
    staging->taskGeometry("{(0,1)}");
    int counter = 0;
    addTask(addNode(staging, "", 1, 1), counter, Task::MASTER, "/bin/stage", "in");
    Step* mpich = stepOf(job, 3);
    mpich->parallel_mode = Step::PARALLEL;
    // The flag works together with the parallel mode above: the step type reads "MPICH Parallel"
    // in place of "General Parallel", and the line for the allocated host goes away.
    mpich->stepVars()->flags(StepVars::STEPVARS_FLAG_MPICHJOB);
    // Collects changes that do not affect each other, so one step is enough to check the text of
    // each value.
    Step* other = stepOf(job, 4);
    other->stepVars()->largePage(StepVars::QV_LARGE_PAGE_MANDATORY);
    other->stepVars()->checkpoint(5);  // interval
    other->sharingType(Step::SLICE_NOT_SHARED);
    other->flags(Step::FLAG_BULKXFER);
    other->smtRequired(Step::SMT_ON);
    return job;
}

TEST_F(QvrQueueLongTest, EachConditionalLineFollowsItsStep) {
    std::map<std::string, std::string> blocks;
    // The count of 5 also shows that the ids are all different, so each case below finds a real
    // block and an expected "" cannot pass on an empty one.
    ASSERT_NO_FATAL_FAILURE(listLong([] { return std::vector<Job*>{variantsJob()}; }, 5, blocks));
    struct {
        int step;
        const char* label;
        std::string line;  // "" for a line not printed
    } cases[] = {
        {0, "    Completion Date", "    Completion Date: Thu Jan 01 01:00:00 2026"},
        {0, "    Completion Code", "    Completion Code: 7"},
        {0, "          Step Type", "          Step Type: Serial (Interactive)"},
        {0, "Data Staging Script", ""},
        {0, "      Task_geometry", ""},
        {1, "    Completion Date", "    Completion Date: Thu Jan 01 02:00:00 2026"},
        {1, "    Completion Code", "    Completion Code: "},
        {2, "Data Staging Script", "Data Staging Script: /bin/stage"},
        {2, "                Cmd", "                Cmd: /bin/stage"},
        {2, "      Task_geometry", "      Task_geometry: {(0,1)}"},
        {2, "    Completion Date", "    Completion Date: "},
        {3, "          Step Type", "          Step Type: MPICH Parallel (Interactive)"},
        {3, "     Allocated Host", ""},
        {4, "         Large Page", "         Large Page: M"},
        {4, "     Checkpointable", "     Checkpointable: interval"},
        {4, "         Node Usage", "         Node Usage: slice_not_shared"},
        {4, "      Bulk Transfer", "      Bulk Transfer: Yes"},
        {4, "       SMT required", "       SMT required: yes"},
    };
    for (const auto& c : cases) {
        // The number of the step in the table is the last part of its id: 2 gives
        // "hostB.5.2@hostB".
        std::string id = "hostB.5." + std::to_string(c.step) + "@hostB";
        EXPECT_EQ(c.line, lineOf(blocks[id], c.label)) << id << " " << c.label;
    }
}

}  // namespace
}  // namespace qvharness
