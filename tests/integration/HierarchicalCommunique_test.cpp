// The hierarchical communique between real processes: the test process is
// the originator (hostA, the job-queue daemon's machine, on the framework
// with the configuration it publishes) and fake start daemons on the
// loopback block are the destinations. Delivery over trees of 7 and 15
// machines, failures by kind, and failure reports that must not count.
#include <arpa/inet.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "FakeStartdCluster.h"
#include "Waiting.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/HierarchicalFailureIn.h"
#include "fwork/HierarchicalTree.h"
#include "fwork/InetListenInfo.h"
#include "fwork/QvNetProcess.h"
#include "fwork/RouteWord.h"
#include "job/HierJobCmd.h"
#include "job/Job.h"
#include "job/JobStartOrder.h"
#include "job/Step.h"
#include "thread/Thread.h"

using namespace qvharness;

namespace {

const int SCHEDD_PORT = 9605;

// What the callbacks saw: each runs once, on the send thread.
struct Outcome {
    std::atomic<int> successes{0}, failures{0};
    std::atomic<bool> destroyed{false};
    std::atomic<int> callback_thread{-2};
    std::vector<std::pair<std::string, int>> failed;  // set before the callback counts
};

template <class Base>
class Observed : public Base {
public:
    explicit Observed(Outcome& seen) : seen(seen) {}
    ~Observed() override { seen.destroyed = true; }
    void reportSuccess() override {
        seen.callback_thread = Thread::currentThreadId();
        seen.successes++;
    }
    void reportFailure() override {
        for (int i = 0; i < this->errorMachineCount(); i++) {
            int word = 0;
            string name = this->getErrorMachine(i, word);
            seen.failed.push_back({name.c_str(), word});
        }
        seen.callback_thread = Thread::currentThreadId();
        seen.failures++;
    }

private:
    Outcome& seen;
};

struct ObservedOrder : Observed<JobStartOrder> {
    explicit ObservedOrder(Outcome& seen) : Observed<JobStartOrder>(seen) {}
};

// The originator: a process of the framework on hostA's configuration,
// with the failure report entry on the job-queue daemon's stream port.
class Originator : public QvNetProcess {
public:
    const char* myName() override { return "hierarchical_originator"; }
};

class CommuniqueTest : public FakeStartdCluster {
public:
    // `startds` destinations, `extra` machines of the cluster besides.
    CommuniqueTest(int startds, int fan_out, int extra = 0)
        : FakeStartdCluster(startds + extra), destination_count(startds) {
        settings.push_back({"HIERARCHICAL_FAN_OUT", std::to_string(fan_out)});
    }

    void SetUp() override {
        FakeStartdCluster::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setenv("QUIVR_CONFIG", config.masterFile("hostA").c_str(), 1);
        setenv("QV_TEST_CONFIGURATOR", segments.configurator().c_str(), 1);
        char name[] = "hierarchical_originator";
        char* argv[] = {name, nullptr};
        ASSERT_EQ(0, originator.initialize(1, argv));
        table.set(HierarchicalFailureCmd, "HierarchicalFailure", CommandDriver<HierarchicalFailureIn>::run);
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, block.addressOf("hostA").c_str(), &at.sin_addr);
        listener.setPort(SCHEDD_PORT);
        listener.setAddress(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
        listener.setCommandTable(&table);
        ASSERT_EQ(0, listener.startListener(SOCK_STREAM));
        ASSERT_TRUE(waitForPort(block.addressOf("hostA"), SCHEDD_PORT));
    }
    void TearDown() override {
        listener.wakeUpListenThread();
        listener.waitTillInactive();
    }

    std::vector<std::string> destinations() const {
        std::vector<std::string> all = startdHosts();
        all.resize(destination_count);
        return all;
    }
    void startDestinations(const std::map<std::string, std::string>& scripts = {}) {
        for (const std::string& host : destinations()) {
            auto script = scripts.find(host);
            ASSERT_TRUE(fakes.start(host, script == scripts.end() ? "" : script->second)) << host;
        }
    }

    // A communique of `flag` to `names` carrying `data`, sent on its own
    // thread, which owns it from then on (its id and level-one count are
    // kept before).
    void send(HierarchicalData* data, int flag, const std::vector<std::string>& names,
              int delivery_ms = 0, int margin_ms = 0) {
        HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, flag);
        for (const std::string& n : names) hc->destination(string(n.c_str()));
        hc->setData(data);
        hc->setOriginator("hostA");
        if (delivery_ms > 0) hc->deadlines(delivery_ms, margin_ms);
        sent_id = hc->id();
        level_one = hc->levelOneCount();
        send_thread = Thread::start(HierarchicalCommunique::rootSend, hc, Thread::NO_CONFIG_LOCK_AT_STARTUP,
                                    "HierarchicalCommunique::rootSend");
        EXPECT_GE(send_thread, 0);
    }
    bool done(Outcome& seen, int ms = 30000) {
        return waitUntil([&] { return seen.successes + seen.failures > 0; }, ms);
    }
    // The send thread has let go of a message no one else holds.
    bool released(Outcome& seen) {
        return waitUntil([&] { return seen.destroyed.load(); }, 10000);
    }

    // The one sending machine of each destination's delivery: its parent
    // in the tree (the root, hostA, for 0 and 1 to F).
    std::map<std::string, std::string> parents(int fan_out) const {
        std::vector<std::string> names = destinations();
        std::map<std::string, std::string> parent;
        std::function<void(HierarchicalTree::Subtree, const std::string&)> walk =
            [&](HierarchicalTree::Subtree node, const std::string& from) {
                parent[names[node.index]] = from;
                for (auto child : HierarchicalTree::children(node, fan_out, (int)names.size()))
                    walk(child, names[node.index]);
            };
        for (auto node : HierarchicalTree::rootSends(fan_out, (int)names.size())) walk(node, "hostA");
        return parent;
    }
    int deliveries(const std::string& host) const {
        int n = 0;
        for (const std::string& line : fakes.journal(host))
            if (line.rfind("code=103 ", 0) == 0) n++;
        return n;
    }

    const int destination_count;
    Originator originator;
    CommandTable table;
    InetListenInfo listener;
    long long sent_id = 0;
    int level_one = 0;
    int send_thread = -1;
};

Job* jobOfSteps(int steps) {
    Job* job = new Job;
    for (int i = 0; i < steps; i++) {
        Step* step = new Step;
        step->id(string(("hostA.7." + std::to_string(i)).c_str()));
        job->addStep(step);
    }
    return job;
}

// The job as a peer's buffer: a memory record stream of its coding.
string jobBuffer(Job* job) {
    datum data;
    string bytes;
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.peerVersion(230);
        stream.routeFlag(routeWord(QV_XactSchedd, QV_XactBuf, HierarchicalJobBuffer));
        if (stream.route(job) && stream.close() == 1) bytes = string(data.dptr, data.dsize);
    }
    free(data.dptr);
    return bytes;
}

struct Tree7 : CommuniqueTest {
    Tree7() : CommuniqueTest(7, 2, 1) {}
};
struct Tree15 : CommuniqueTest {
    Tree15() : CommuniqueTest(15, 3) {}
};

// Every destination journals one delivery, from its parent in the tree;
// reportSuccess runs once, on the send thread, and nothing stays counted.
void expectEveryoneDelivered(CommuniqueTest& t, int fan_out, const std::string& what) {
    std::map<std::string, std::string> parent = t.parents(fan_out);
    for (const std::string& host : t.destinations()) {
        EXPECT_TRUE(t.fakes.waitForLines(host, "code=103 ", 1)) << what << " " << host;
        std::vector<std::string> lines = t.fakes.journal(host);
        ASSERT_EQ(1u, lines.size()) << what << " " << host;
        EXPECT_NE(std::string::npos, lines[0].find(" from=" + parent[host])) << what << ": " << lines[0];
    }
}

void checkDeliveries(CommuniqueTest& t, int fan_out) {
    t.startDestinations();
    struct Case {
        const char* what;
        int flag;
        std::function<HierarchicalData*(Outcome&)> make;
        const char* journaled;  // what each line holds
    } cases[] = {
        {"a job command", 0,
         [](Outcome& seen) {
             auto* c = new Observed<HierJobCmd>(seen);
             c->step_id = "hostA.7.0";
             c->command = 56;
             return c;
         },
         "command=56 class=HierJobCmd step=hostA.7.0"},
        {"a start order with the job", 1,
         [](Outcome& seen) {
             auto* o = new ObservedOrder(seen);
             o->step_id = "hostA.7.0";
             o->oldest_qv_version = 219;
             Job* job = jobOfSteps(2);
             o->setJob(job);
             return o;
         },
         "class=JobStartOrder step=hostA.7.0 dispatch=0 version=230 job=object steps=2"},
        {"a start order with a job buffer", 1,
         [](Outcome& seen) {
             auto* o = new ObservedOrder(seen);
             o->step_id = "hostA.7.0";
             o->oldest_qv_version = 230;
             Job* job = jobOfSteps(1);
             job->get_ref("test");
             string bytes = jobBuffer(job);
             job->rel_ref("test");
             o->setJobBuffer(bytes.c_str(), bytes.length());
             return o;
         },
         "class=JobStartOrder step=hostA.7.0 dispatch=0 version=230 job=buffer steps=1"},
    };
    for (const Case& c : cases) {
        for (const std::string& host : t.destinations()) unlink(t.fakes.journalPath(host).c_str());
        Outcome seen;
        HierarchicalData* data = c.make(seen);
        data->get_ref("test");
        t.send(data, c.flag, t.destinations());
        EXPECT_EQ(fan_out, t.level_one) << c.what;
        ASSERT_TRUE(t.done(seen)) << c.what;
        EXPECT_EQ(1, seen.successes.load()) << c.what;
        EXPECT_EQ(0, seen.failures.load()) << c.what;
        expectEveryoneDelivered(t, fan_out, c.what);
        for (const std::string& host : t.destinations())
            EXPECT_NE(std::string::npos, t.fakes.journal(host)[0].find(c.journaled)) << c.what << ": " << t.fakes.journal(host)[0];
        // The send thread gave its references up: ours is the last.
        EXPECT_TRUE(waitUntil([&] { return data->display_ref() == 1; })) << c.what;
        data->rel_ref("test");
        EXPECT_TRUE(seen.destroyed.load()) << c.what;
        EXPECT_NE(-2, seen.callback_thread.load());
        EXPECT_NE(Thread::currentThreadId(), seen.callback_thread.load());
    }
}

TEST_F(Tree7, EveryDestinationGetsTheMessageOnceAtFanOutTwo) { checkDeliveries(*this, 2); }
TEST_F(Tree15, EveryDestinationGetsTheMessageOnceAtFanOutThree) { checkDeliveries(*this, 3); }

// Failures by kind, for job commands (flag 0: passed on first) and start
// orders (flag 1: passed on only after a good delivery). The tree of 7 at
// fan-out 2: the root sends to hostB (0), hostC (1) and hostD (2); hostC
// to hostE (3) and hostG (5); hostD to hostF (4) and hostH (6).
TEST_F(Tree7, FailuresComeBackWithTheirWords) {
    const int COMM = HierarchicalData::HIC_COMM_ERROR, NOT_FOUND = HierarchicalData::HIC_STEP_NOT_FOUND,
              NOT_SEND = HierarchicalData::HIC_NOT_SEND, TIMEOUT = HierarchicalData::HIC_DELIVERY_TIMEOUT;
    typedef std::vector<std::pair<std::string, int>> Words;
    struct Case {
        const char* what;
        int flag;
        std::map<std::string, std::string> scripts;
        std::string killed, stopped;  // before the send: SIGKILL, SIGSTOP
        bool stranger;                // a destination name no machine has, last
        Words failed;
        std::set<std::string> undelivered;  // no delivery journaled
    } cases[] = {
        {"level-one node killed", 0, {}, "hostC", "", false, {{"hostC", COMM}}, {"hostC"}},
        {"level-one node killed", 1, {}, "hostC", "", false, {{"hostC", COMM}}, {"hostC"}},
        {"leaf killed", 0, {}, "hostG", "", false, {{"hostG", COMM}}, {"hostG"}},
        {"leaf killed", 1, {}, "hostG", "", false, {{"hostG", COMM}}, {"hostG"}},
        {"step not found", 0, {{"hostD", "deliver command 56 HIC_STEP_NOT_FOUND\n"}}, "", "", false,
         {{"hostD", NOT_FOUND}}, {}},
        {"step not found", 1, {{"hostD", "deliver start * HIC_STEP_NOT_FOUND\n"}}, "", "", false,
         {{"hostD", NOT_FOUND}, {"hostF", NOT_SEND}, {"hostH", NOT_SEND}}, {"hostF", "hostH"}},
        {"delivery past the deadline", 0, {{"hostD", "deliver command 56 ok delay 8000\n"}}, "", "", false,
         {{"hostD", TIMEOUT}}, {}},
        {"delivery past the deadline", 1, {{"hostD", "deliver start * ok delay 8000\n"}}, "", "", false,
         {{"hostD", TIMEOUT}, {"hostF", NOT_SEND}, {"hostH", NOT_SEND}}, {"hostF", "hostH"}},
        {"a node that never answers", 0, {}, "", "hostC", false,
         {{"hostC", TIMEOUT}, {"hostE", TIMEOUT}, {"hostG", TIMEOUT}}, {"hostC", "hostE", "hostG"}},
        {"a node that never answers", 1, {}, "", "hostC", false,
         {{"hostC", TIMEOUT}, {"hostE", TIMEOUT}, {"hostG", TIMEOUT}}, {"hostC", "hostE", "hostG"}},
        {"no such machine", 0, {}, "", "", true, {{"not a machine", COMM}}, {}},
        {"no such machine", 1, {}, "", "", true, {{"not a machine", COMM}}, {}},
    };
    int round = 0;
    for (const Case& c : cases) {
        std::string what = std::string(c.what) + ", flag " + std::to_string(c.flag);
        SCOPED_TRACE(what);
        FakeStartds round_fakes(QV_FAKE_STARTD, programs, segments, block,
                                tree.root() + "/round" + std::to_string(round++));
        for (const std::string& host : destinations()) {
            auto script = c.scripts.find(host);
            ASSERT_TRUE(round_fakes.start(host, script == c.scripts.end() ? "" : script->second)) << host;
        }
        if (!c.killed.empty()) {
            ASSERT_TRUE(round_fakes.signal(c.killed, SIGKILL));
            ASSERT_NE(-1, programs.wait(round_fakes.pid(c.killed), 10000));
        }
        if (!c.stopped.empty()) {
            ASSERT_TRUE(round_fakes.signal(c.stopped, SIGSTOP));
        }
        std::vector<std::string> names = destinations();
        if (c.stranger) names.push_back("not a machine");

        Outcome seen;
        HierarchicalData* data;
        if (c.flag == 0) {
            auto* command = new Observed<HierJobCmd>(seen);
            command->step_id = "hostA.3.0";
            command->command = 56;
            data = command;
        } else {
            auto* order = new ObservedOrder(seen);
            order->step_id = "hostA.3.0";
            data = order;
        }
        data->get_ref("test");
        send(data, c.flag, names, 1500, 300);
        ASSERT_TRUE(done(seen));
        EXPECT_EQ(1, seen.failures.load());
        EXPECT_EQ(0, seen.successes.load());
        EXPECT_EQ(c.failed, seen.failed);
        for (const std::string& host : destinations()) {
            if (host == c.killed) continue;
            int got = 0;
            for (const std::string& line : round_fakes.journal(host))
                if (line.rfind("code=103 ", 0) == 0) got++;
            EXPECT_EQ(c.undelivered.count(host) ? 0 : 1, got) << host;
        }
        EXPECT_TRUE(waitUntil([&] { return data->display_ref() == 1; }));
        data->rel_ref("test");
        for (const std::string& host : destinations()) {
            round_fakes.signal(host, SIGKILL);
            programs.wait(round_fakes.pid(host), 10000);
        }
    }
}

// A node whose parent is gone (hostC, killed once it passed the message
// on) reports its subtree's failures to the originator, which counts them
// while it still waits (for hostD's slow delivery).
TEST_F(Tree7, ANodeWhoseParentIsGoneReportsToTheOriginator) {
    startDestinations({{"hostD", "deliver command 56 ok delay 2500\n"},
                       {"hostE", "deliver command 56 HIC_STEP_NOT_FOUND delay 1000\n"}});
    Outcome seen;
    HierJobCmd* command = new Observed<HierJobCmd>(seen);
    command->step_id = "hostA.5.0";
    command->command = 56;
    send(command, 0, destinations(), 3000, 300);
    // hostE answers a second after it got the message from hostC.
    ASSERT_TRUE(fakes.waitForLines("hostE", "code=103 ", 1, 900));
    ASSERT_TRUE(fakes.signal("hostC", SIGKILL));
    ASSERT_TRUE(done(seen));
    typedef std::vector<std::pair<std::string, int>> Words;
    EXPECT_EQ((Words{{"hostC", HierarchicalData::HIC_DELIVERY_TIMEOUT},
                     {"hostE", HierarchicalData::HIC_STEP_NOT_FOUND},
                     {"hostG", HierarchicalData::HIC_DELIVERY_TIMEOUT}}),
              seen.failed);
    EXPECT_TRUE(released(seen));
}

// What a child process playing `from` as user 65534 got for its failure
// report: the ack, or NOT_ANSWERED.
const int NOT_ANSWERED = 1000;
int reportAsUser(const LoopbackBlock& block, long long id, const char* from, const char* about, int word) {
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        FakePeer peer(block, from);
        peer.setTimeout(2000);
        Header header;
        header.origin = QV_XactStartd;
        header.destination = QV_XactSchedd;
        if (!peer.connect(block.addressOf("hostA"), SCHEDD_PORT) ||
            !peer.send(HierarchicalFailureCmd, Body().hyper(id).str("hostA").i32(1).str(about).i32(word), header))
            _exit(3);
        int ack = peer.ack();
        _exit(ack == FakePeer::NO_ACK ? 4 : ack == 1 ? 5 : 6);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    switch (WEXITSTATUS(status)) {
    case 4: return NOT_ANSWERED;
    case 5: return 1;
    default: return -WEXITSTATUS(status);
    }
}

// While a delivery waits (hostC never answers), reports that must not
// count change nothing: from a machine outside the destinations, for an
// unknown id, for a finished delivery, about a machine that is no
// destination, with a user's credential. One from a destination about a
// destination counts.
TEST_F(Tree7, ForgedFailureReportsAreIgnored) {
    startDestinations();
    Outcome first;
    HierJobCmd* finished = new Observed<HierJobCmd>(first);
    finished->step_id = "hostA.4.0";
    finished->command = 56;
    send(finished, 0, destinations());
    ASSERT_TRUE(done(first));
    long long finished_id = sent_id;
    ASSERT_TRUE(fakes.signal("hostC", SIGSTOP));

    Outcome seen;
    HierJobCmd* command = new Observed<HierJobCmd>(seen);
    command->step_id = "hostA.4.0";
    command->command = 56;
    send(command, 0, destinations(), 3000, 300);
    long long id = sent_id;
    struct Report {
        const char* what;
        const char* from;
        long long id;
        const char* about;
        int word;
    } reports[] = {
        {"from a machine outside the destinations", "hostI", id, "hostB", HierarchicalData::HIC_STEP_NOT_FOUND},
        {"for an unknown id", "hostB", id + 7777, "hostB", HierarchicalData::HIC_STEP_NOT_FOUND},
        {"for a finished delivery", "hostB", finished_id, "hostD", HierarchicalData::HIC_STEP_NOT_FOUND},
        {"about no destination", "hostB", id, "hostZ", HierarchicalData::HIC_STEP_NOT_FOUND},
        {"from a destination about a destination", "hostE", id, "hostE", HierarchicalData::HIC_STEP_TERMINATED},
    };
    for (const Report& r : reports) {
        FakePeer peer(block, r.from);
        ASSERT_TRUE(peer.connect(block.addressOf("hostA"), SCHEDD_PORT)) << r.what;
        Header header;
        header.origin = QV_XactStartd;
        header.destination = QV_XactSchedd;
        ASSERT_TRUE(peer.send(HierarchicalFailureCmd,
                              Body().hyper(r.id).str("hostA").i32(1).str(r.about).i32(r.word), header))
            << r.what;
        EXPECT_EQ(1, peer.ack()) << r.what;
    }
    // From a destination about a destination, but with a user's credential:
    // refused before it runs, unanswered.
    EXPECT_EQ(NOT_ANSWERED, reportAsUser(block, id, "hostB", "hostD", HierarchicalData::HIC_STEP_NOT_FOUND));
    ASSERT_TRUE(done(seen));
    typedef std::vector<std::pair<std::string, int>> Words;
    EXPECT_EQ((Words{{"hostC", HierarchicalData::HIC_DELIVERY_TIMEOUT},
                     {"hostE", HierarchicalData::HIC_STEP_TERMINATED},
                     {"hostG", HierarchicalData::HIC_DELIVERY_TIMEOUT}}),
              seen.failed);
    EXPECT_EQ(1, first.successes.load()) << "the finished delivery kept its outcome";
    EXPECT_TRUE(released(first));
    EXPECT_TRUE(released(seen));
}

}  // namespace
