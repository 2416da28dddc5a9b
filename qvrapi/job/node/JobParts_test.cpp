// The parts of a step: round trips of a node tree and a status at each
// peer version through both codings, the running transaction's field
// filter, a node's machine usages and their CPU usage references, the
// task-instance traversals, the state names, the bytes of a status set, the
// usage arrays written straight as their elements wrote them, and the
// resource requirements by name and level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ObjectCoding.h"
#include "fwork/TransAction.h"
#include "job/GenericFunctor.h"
#include "job/MachineStatusSet.h"
#include "job/Node.h"
#include "job/QvNetworkUsage.h"
#include "job/Shape5D.h"
#include "job/Status.h"
#include "job/TaskTraversal.h"
#include "thread/Thread.h"

namespace {

// ---- Building and describing a node tree --------------------------------

QvMachine* filedMachine(const char* name) {
    // Looks the machine up by name and expects a QvMachine. The expectation does not stop the
    // test, so a failed cast is reported here and null still goes back to the caller.
    QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name));
    EXPECT_NE(nullptr, m) << name;
    return m;
}

// Makes a usage over 64 processors, so the highest bit a test may pass is 63. The one MCM id is
// the first listed bit divided by 8: {9} gives 1, {3, 9, 63} gives 0. The object comes back
// without a reference; the caller or the object it is handed to takes one.
CpuUsage* cpus(std::initializer_list<int> bits) {
    CpuUsage* u = new CpuUsage();
    u->cpuBArray().resize(64);
    for (int b : bits) u->cpuBArray().set(b);
    // An empty list has no first element to read, so its id is 0.
    u->mcmIds().insert(bits.size() > 0 ? *bits.begin() / 8 : 0);
    return u;
}

// Derives the numbers from the id so that a mix-up between instances shows in the text: id 2 gets
// process 102 and CPUs 2 and 3.
TaskInstance* instance(int id, TaskInstance::state_code s, const char* machine) {
    TaskInstance* ti = new TaskInstance(id);
    ti->state(s);
    ti->machineName(machine);
    ti->getProcIds().insert(100 + id);
    ti->cpuUsage(cpus({id, id + 1}));
    ti->rsetName("rset.node");
    return ti;
}

// A node with a master task (variables, one instance) and a parallel task
// (three ids, two instances), used on two machines.
Node* sampleNode() {
    // The two tasks differ on purpose in what they carry: the master has variables and
    // requirements but no task ids, the parallel task has ids but no variables or requirements.
    // One tree thus covers both present and absent parts. It is returned without a reference, so
    // the caller takes one or puts it in a list.
    Node* n = new Node();
    n->name("node0");
    n->minInstances(1);
    n->maxInstances(4);
    n->requirements("(Arch == \"x86_64\")");
    n->preferences("");

    Task* master = new Task();
    master->name("master");
    master->taskType(Task::MASTER);
    master->numTasks(1);
    TaskVars* tv = new TaskVars();
    tv->executable("/bin/hostname");
    tv->execArgs("-f");
    // 2 to the power 33 has nothing in its low 32 bits, so a size cut to 32 bits would come back
    // as 0.
    tv->execSize(1LL << 33);
    tv->executableIndex(2);
    master->taskVars(tv);
    master->addTaskInstance(instance(0, TaskInstance::STATE_RUNNING, "node-test-a"));
    master->addResourceReq("ConsumableCpus", 4);
    // 3 * 2^32 is 12884901888, the amount the round-trip test looks for in the text.
    master->addResourceReq("ConsumableMemory", 3LL << 32);
    n->addTask(master);

    Task* par = new Task();
    par->name("parallel");
    par->taskType(Task::PARALLEL);
    par->numTasks(2);
    for (int id : {1, 2, 3}) par->taskIds().insert(id);
    par->addTaskInstance(instance(1, TaskInstance::STATE_READY, "node-test-a"));
    par->addTaskInstance(instance(2, TaskInstance::STATE_PENDING, "node-test-b"));
    n->addTask(par);

    UiLink<QvMachine>* c = nullptr;
    // addMachine leaves the cursor on the new machine's link, and machineUsage then finds the
    // usage through that cursor. The same variable serves the second machine, so the first usage
    // must be fetched before it moves on.
    EXPECT_TRUE(n->addMachine(filedMachine("node-test-a"), c));
    NodeMachineUsage* u = n->machineUsage(c);
    u->count(2);
    u->virtualIp("10.1.0.7");
    CpuUsage* a = cpus({0, 1});
    CpuUsage* b = cpus({0, 1, 2, 3});
    u->cpuUsages({a, b});
    EXPECT_TRUE(n->addMachine(filedMachine("node-test-b"), c));
    // The second machine gets a count and no CPU usages or address, so an empty usage list travels
    // too.
    n->machineUsage(c)->count(1);
    return n;
}

std::string ints(Vector<int>& v) {
    std::string out;
    for (int i = 0; i < v.size(); i++) out += (i ? "," : "") + std::to_string(v[i]);
    return out;
}

// An absent usage prints as "-", which keeps it apart from a usage with an empty set, printed as
// "<>" and its ids.
std::string describe(CpuUsage* u) {
    if (u == nullptr) return "-";
    string text = *u;
    return std::string(text.c_str()) + "/" + ints(u->mcmIds());
}

std::string describe(TaskVars* tv) {
    if (tv == nullptr) return "-";
    return std::string(tv->executable().c_str()) + " " + tv->execArgs().c_str() + " " +
           tv->taskExecutable().c_str() + " " + tv->taskExecArgs().c_str() + " " +
           std::to_string(tv->execSize()) + " " + std::to_string(tv->executableIndex());
}

std::string describe(ResourceReqList& reqs) {
    std::string out;
    for (QvResourceReq* r : reqs.entries())
        out += std::string(" ") + r->name().c_str() + "(" + std::to_string(r->amount()) + ")";
    return out;
}

// Puts the node tree into one text, which the round-trip test compares before and after. A field
// that is not written here is not compared there, so a new field of a node, task, instance or
// machine usage needs a place in this text.
std::string describe(Node& n) {
    std::string out = std::string(n.name().c_str()) + " " + std::to_string(n.minInstances()) + "-" +
                      std::to_string(n.maxInstances()) + " [" + n.requirements().c_str() + "] [" +
                      n.preferences().c_str() + "] vars " + describe(n.taskVars()) + "\n";
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = n.tasks().next(tc); t != nullptr; t = n.tasks().next(tc)) {
        out += std::string(" task ") + t->name().c_str() + " type " + std::to_string(t->taskType()) + " n " +
               std::to_string(t->numTasks()) + " ids " + ints(t->taskIds()) + " vars " + describe(t->taskVars()) +
               " reqs" + describe(t->resourceReqs()) + "\n";
        ContextList<TaskInstance>::cursor_t ic = nullptr;
        for (TaskInstance* ti = t->instances().next(ic); ti != nullptr; ti = t->instances().next(ic))
            out += "  instance " + std::to_string(ti->id()) + " " + ti->stateName() + " shared " +
                   std::to_string(ti->sharedStart()) + " on " + ti->machineName().c_str() + " procs " +
                   ints(ti->getProcIds()) + " cpus " + describe(ti->cpuUsage()) + " rset " + ti->rsetName().c_str() + "\n";
    }
    MachineUsageSet::cursor_t mc = nullptr;
    for (QvMachine* m = n.machineUsages().next(mc); m != nullptr; m = n.machineUsages().next(mc)) {
        // The usage belongs to the link the cursor stands on, so it is read before the next call
        // of next() moves the cursor.
        NodeMachineUsage* u = n.machineUsages().attribute(mc);
        out += std::string(" machine ") + m->getName().c_str() + " count " + std::to_string(u->count()) + " ip " +
               u->virtualIp().c_str() + " cpus";
        for (CpuUsage* cu : u->cpuUsages()) out += " " + describe(cu);
        out += "\n";
    }
    return out;
}

// The status counterpart of the node text. Of the two usage records it shows a few members, with
// different ones for starter and step, so swapped records would change the text.
std::string describe(Status& s) {
    std::string out = std::string(s.stateName()) + " prev " + Status::stateName(s.previousState()) + " exit " +
                      std::to_string(s.exitStatus()) + " level " + std::to_string(s.messageLevel()) + " msgs";
    Vector<string>& m = const_cast<Vector<string>&>(s.messages());
    for (int i = 0; i < m.size(); i++) out += std::string(" '") + m[i].c_str() + "'";
    const rusage64& st = s.starterRusage()->usage();
    const rusage64& sp = s.stepRusage()->usage();
    out += " starter " + std::to_string(st.ru_utime.tv_sec) + "." + std::to_string(st.ru_utime.tv_usec) + " rss " +
           std::to_string(st.ru_maxrss) + " step " + std::to_string(sp.ru_stime.tv_sec) + " nivcsw " +
           std::to_string(sp.ru_nivcsw);
    return out;
}

Status* sampleStatus() {
    Status* s = new Status();
    s->state(Status::STATE_PREEMPTED);
    s->previousState(Status::STATE_RUNNING);
    s->exitStatus(256);
    s->setMessage("first", Status::MSG_INFO);
    s->setMessage("second", Status::MSG_ERROR);
    s->setMessage("third", Status::MSG_INFO);
    struct rusage ru = {};
    ru.ru_utime.tv_sec = 3;
    ru.ru_utime.tv_usec = 700000;
    ru.ru_maxrss = 5000;
    // Microseconds carry into seconds: 700000 + 700000 is 1400000, so 3 + 3 seconds become 7 and
    // 400000 microseconds remain.
    s->starterRusage()->accumulate(ru);
    s->starterRusage()->accumulate(ru);  // 7.4 s, largest rss kept
    ru.ru_stime.tv_sec = 9;
    // The shifts run left to right: 2^40 divided by 2^8 is 2^32, or 4294967296, the first value
    // that no longer fits in 32 bits.
    ru.ru_nivcsw = 1LL << 40 >> 8;
    // The step record takes the whole structure, which still holds the user time and rss set above
    // for the starter.
    s->stepRusage()->usage(ru);
    return s;
}

// ---- Coding helpers ------------------------------------------------------

template <class T>
T* roundTripStandard(T& object, int version) {
    // Encodes the object and lets Element::route_decode make a new one from the type tag in the
    // bytes, so the type's allocator is tested as well. The peer version is set on both streams
    // because writer and reader must agree on it. The result carries one reference, which the
    // caller must release; it is null when nothing of type T was decoded.
    Bytes bytes = encoded([&](QvStream& s) {
        s.peerVersion(version);
        return object.route(s) != 0;
    });
    DecodeStream in(bytes);
    (*in).peerVersion(version);
    Element* e = nullptr;
    EXPECT_TRUE(Element::route_decode(*in, e)) << "version " << version;
    // Bytes left over would be taken as the start of the next object on a real stream.
    EXPECT_TRUE(in.atEnd());
    T* made = dynamic_cast<T*>(e);
    EXPECT_NE(nullptr, made);
    if (made) made->get_ref("test");
    return made;
}

// A node list in the compact coding, as a step sends its nodes.
ContextList<Node>* roundTripFast(ContextList<Node>& nodes, int version) {
    // Unlike the standard helper, the list is not made from a tag: the reader supplies an empty
    // one and the compact coding fills it. The list comes back even when the decoding failed, so
    // the caller checks its size before using the first node. The caller also releases the
    // reference taken here.
    Bytes bytes = encoded([&](QvStream& s) {
        s.peerVersion(version);
        return nodes.routeFastPath(s) != 0;
    });
    DecodeStream in(bytes);
    (*in).peerVersion(version);
    ContextList<Node>* out = new ContextList<Node>();
    out->get_ref("test");
    EXPECT_TRUE(out->routeFastPath(*in)) << "version " << version;
    EXPECT_TRUE(in.atEnd());
    return out;
}

// Files the two machines that the samples name before each test, so that a decoder looking them up
// by name finds them.
class JobPartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        filedMachine("node-test-a");
        filedMachine("node-test-b");
    }
};

// Sends the same node tree and status through the standard coding, and the tree through the
// compact coding too, once per peer version. The expected texts are made once before the loop, so
// a version that lost a field or changed a value would differ from them.
TEST_F(JobPartsTest, NodeTreeAndStatusRoundTripAtEachPeerVersion) {
    Node* node = sampleNode();
    node->get_ref("test");
    Status* status = sampleStatus();
    status->get_ref("test");
    const std::string nodeText = describe(*node);
    const std::string statusText = describe(*status);
    // The sample texts are checked before anything is coded. Without this, a part missing from
    // both the original and the copy would still compare as equal.
    EXPECT_NE(std::string::npos, nodeText.find("cpus <0-1>/0 <0-3>/0")) << nodeText;
    EXPECT_NE(std::string::npos, nodeText.find("reqs ConsumableCpus(4) ConsumableMemory(12884901888)")) << nodeText;
    EXPECT_EQ("PREEMPTED prev RUNNING exit 256 level 2 msgs 'first' 'second' 'third' starter 7.400000 rss 5000 "
              "step 9 nivcsw 4294967296",
              statusText);

    ContextList<Node> nodes;
    ContextList<Node>::cursor_t c = nullptr;
    nodes.insert_last(sampleNode(), c);
    for (int version : {99, 150, 200, 230}) {
        SCOPED_TRACE(version);
        Node* n = roundTripStandard(*node, version);
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(nodeText, describe(*n));
        n->rel_ref("test");

        Status* s = roundTripStandard(*status, version);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(statusText, describe(*s));
        s->rel_ref("test");

        ContextList<Node>* fast = roundTripFast(nodes, version);
        // Asserted first, since a failed decoding may leave the list without the node read in the
        // next step.
        ASSERT_EQ(1, fast->size());
        EXPECT_EQ(nodeText, describe(*fast->first()));
        fast->rel_ref("test");
    }
    node->rel_ref("test");
    status->rel_ref("test");
}

// Each part also travels alone: the factory makes it from its type and it
// writes the bytes it was read from, at every peer version.
TEST_F(JobPartsTest, EveryPartRoundTripsAloneAtEachPeerVersion) {
    // Holds a function instead of an object, so a sample is built when its turn comes and is
    // released at the end of that turn.
    struct Case {
        const char* name;
        std::function<Context*()> sample;
    } cases[] = {
        {"Task", [] {
             Task* t = new Task();
             t->name("parallel");
             t->taskType(Task::PARALLEL);
             t->numTasks(2);
             for (int id : {4, 5}) t->taskIds().insert(id);
             t->addTaskInstance(instance(4, TaskInstance::STATE_READY, "node-test-a"));
             return t;
         }},
        {"TaskInstance", [] { return instance(5, TaskInstance::STATE_RUNNING, "node-test-b"); }},
        {"QvResourceReq with levels", [] {
             // Three levels start at 2^40, then level 2 is selected and set to 7. The levels now
             // differ, so a coding that sent just one amount, or lost the selected level, would
             // write other bytes the second time.
             QvResourceReq* r = new QvResourceReq("ConsumableMemory", 1LL << 40, 3);
             r->set_mpl_id(2);
             r->amount(7);
             return r;
         }},
        {"Shape5D", [] {
             Shape5D* shape = new Shape5D();
             shape->setABCD(1, 2, 3, 4);
             shape->setConnABCD(HXC_TORUS, HXC_MESH, HXC_EITHER, HXC_TORUS);
             return shape;
         }},
        {"QvNetworkUsage", [] {
             QvNetworkUsage* u = new QvNetworkUsage();
             // The top bit is set, so the id is negative as a signed number; both its sign and its
             // upper half must survive.
             u->networkId((long long)0xfedcba9876543210ULL);
             u->subsystem(QvNetworkUsage::US);
             u->protocol("MPI");
             u->instances(2);
             u->networkType(QvNetworkUsage::MULTILINK_NETWORK);
             u->collectiveGroups(3);
             u->immSendBuffers(4);
             u->index(1);
             u->windowCount(5);
             return u;
         }},
        {"TaskVars", [] {
             TaskVars* tv = new TaskVars();
             tv->executable("/bin/true");
             tv->execArgs("-x y");
             tv->execSize(1LL << 34);
             return tv;
         }},
        {"Rusage", [] {
             Rusage* r = new Rusage();
             struct rusage ru = {};
             ru.ru_utime.tv_sec = 2;
             // 2^35 divided by 2^4 is 2^31, one more than a signed 32-bit integer can hold.
             ru.ru_maxrss = 1LL << 35 >> 4;
             r->accumulate(ru);
             return r;
         }},
        {"CpuUsage", [] { return cpus({3, 9, 63}); }},
        {"NodeMachineUsage", [] {
             NodeMachineUsage* u = new NodeMachineUsage();
             u->count(3);
             u->virtualIp("10.0.0.9");
             CpuUsage* a = cpus({1});
             // A null entry keeps its place in the list, so the coding must be able to carry one.
             u->cpuUsages({a, nullptr});
             return u;
         }},
    };
    for (const Case& c : cases) {
        Context* sample = c.sample();
        sample->get_ref("test");
        for (int version : {99, 150, 200, 230}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(version));
            // Encodes any part at the version of the current round. The parts are compared by
            // these bytes and not by a text, so no describe function is needed for each type. A
            // field that the encoder leaves out does not show up in this comparison.
            auto write = [&](Context& x) {
                return encoded([&](QvStream& out) {
                    out.peerVersion(version);
                    return x.route(out) != 0;
                });
            };
            Bytes first = write(*sample);
            Context* back = roundTripStandard(*sample, version);
            ASSERT_NE(nullptr, back);
            // The type is checked apart from the bytes: it shows that the factory made the same
            // kind of object.
            EXPECT_EQ(sample->sub_type(), back->sub_type());
            EXPECT_EQ(first, write(*back));
            back->rel_ref("test");
        }
        sample->rel_ref("test");
    }
}

// A requirement list holds one requirement per name, whatever its case;
// the level in use is the one amount() reads and writes.
TEST_F(JobPartsTest, ResourceRequirementsByNameAndLevel) {
    ResourceReqList list;
    list.add("ConsumableCpus", 2);
    list.add("ConsumableMemory", 512);
    // The name differs only in case, so this replaces the first requirement instead of adding a
    // third. The new spelling comes with it, as the next text shows, and the returned pointer is
    // the entry that find() gives from then on.
    QvResourceReq* again = list.add("consumablecpus", 8);
    EXPECT_EQ(" consumablecpus(8) ConsumableMemory(512)", describe(list)) << "replaced in its place";
    EXPECT_EQ(again, list.find("CONSUMABLECPUS"));
    EXPECT_EQ(nullptr, list.find("ConsumableVirtualMemory"));
    ResourceReqList copy;
    copy.add("ConsumableMemory", 1);
    // The copy already holds memory, so adding the list replaces that entry in first place and
    // appends the CPUs. The order therefore differs from that of the source list.
    copy.add(list);
    EXPECT_EQ(" ConsumableMemory(512) consumablecpus(8)", describe(copy));
    list.empty();
    EXPECT_EQ(0, list.size());
    EXPECT_EQ(2, copy.size()) << "a copy keeps its own requirements";

    struct Case {
        int levels;
        int mpl_id;  // asked for
        int in_use;  // then
    } cases[] = {{1, 0, 0}, {1, 1, 0}, {3, 2, 2}, {3, -1, 0}, {0, 0, 0}};
    // An id outside the levels falls back to level 0: id 1 of one level and id -1 of three both
    // do. Asking for 0 levels gives one, so there is a level for amount() to use.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels << " levels, id " << c.mpl_id);
        QvResourceReq* r = new QvResourceReq("ConsumableCpus", 4, c.levels);
        r->get_ref("test");
        EXPECT_EQ(c.levels > 0 ? c.levels : 1, r->levels());
        r->set_mpl_id(c.mpl_id);
        EXPECT_EQ(c.in_use, r->mpl_id());
        r->amount(9);
        EXPECT_EQ(9, r->amount());
        r->set_mpl_id(0);
        // With three levels and id 2, the 9 went to level 2 and level 0 still has its 4. Where
        // level 0 was in use, it has the 9.
        EXPECT_EQ(c.in_use == 0 ? 9 : 4, r->amount()) << "the other levels keep theirs";
        r->rel_ref("test");
    }
}

// The accepted forms allow blanks, a capital X and a zero dimension. The refused ones have too few
// or too many numbers, a missing last number, a sign, or 2147483648, which is one more than an int
// holds.
TEST(Shape5DTest, FourDimensionsOrNothing) {
    struct Case {
        const char* text;
        const char* dims;  // null: refused
    } cases[] = {
        {"1x2x3x4", "1,2,3,4"}, {" 2 X 0 x 1x16 ", "2,0,1,16"}, {"2x2", nullptr}, {"1x2x3x4x5", nullptr},
        {"1x2x3x", nullptr},    {"-1x2x3x4", nullptr},          {"1x2x3x2147483648", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        // The nines show whether a refused text touched the array. In "1x2x3x" three good numbers
        // come before the fault, and still none of them may be stored.
        int dims[4] = {9, 9, 9, 9};
        int rc = parseDimension(c.text, dims);
        std::string seen = std::to_string(dims[0]) + "," + std::to_string(dims[1]) + "," + std::to_string(dims[2]) +
                           "," + std::to_string(dims[3]);
        EXPECT_EQ(c.dims ? 0 : -1, rc) << c.text;
        EXPECT_EQ(c.dims ? c.dims : "9,9,9,9", seen) << c.text;
    }
}

TEST_F(JobPartsTest, UpdateTakesAReportAndRollUpsSumTheUsage) {
    Status* report = sampleStatus();
    report->get_ref("test");
    Status* stored = new Status();
    stored->get_ref("test");
    // Remembers the address, because the update must copy values into the record the status
    // already has. Another address afterwards would mean the record was replaced and earlier
    // pointers to it were left behind.
    Rusage* starterBefore = stored->starterRusage();
    stored->update(*report);
    EXPECT_EQ(describe(*report), describe(*stored));
    EXPECT_EQ(starterBefore, stored->starterRusage()) << "the stored Status keeps its own records";

    // A roll-up: times carry into seconds, counts add, the largest rss stays.
    Rusage* total = new Rusage();
    total->get_ref("test");
    // The user times are 7.4 + 7.4 + 0.3 = 15.1 seconds. In the parts, 400000 + 400000 + 300000
    // microseconds make 1100000, so one second is carried to 14 and 100000 remain.
    total->accumUsage(*report->starterRusage());  // 7.4 s, rss 5000
    total->accumUsage(*report->starterRusage());
    struct rusage child = {};
    child.ru_utime.tv_usec = 300000;
    // Smaller than the 5000 already there, so the largest rss must stay as it is.
    child.ru_maxrss = 100;
    child.ru_minflt = 3;
    total->accumulate(child);
    const rusage64& u = total->usage();
    EXPECT_EQ(15, u.ru_utime.tv_sec);
    EXPECT_EQ(100000, u.ru_utime.tv_usec);
    EXPECT_EQ(5000, u.ru_maxrss);
    EXPECT_EQ(3, u.ru_minflt);

    stored->setStarterRusage();
    EXPECT_GT(stored->starterRusage()->usage().ru_maxrss, 0) << "this process's own usage";
    total->rel_ref("test");
    stored->rel_ref("test");
    report->rel_ref("test");
}

// ---- A usage array ---------------------------------------------------------

// Word i of a usage with every word set and each one different: beyond 32
// bits, except the microseconds, which stay below a second.
long long usageWord(int i) { return i == 1 || i == 3 ? 1000 * i + 7 : ((long long)(i + 1) << 32) | (i + 1); }

// The element as it stands on the stream: its tag, then the upper and the lower 32 bits. Word 0 of
// the sample usage, 2^32 + 1, becomes the tag, 1 and 1.
Bytes int64Element(long long v) {
    return words({QV_Int64Type, (unsigned)((unsigned long long)v >> 32), (unsigned)(unsigned long long)v});
}

TEST(RusageCodingTest, EveryWordTravelsInItsPlace) {
    Rusage* r = new Rusage();
    r->get_ref("test");
    struct rusage ru = {};
    // Lists the structure's members in the order of the array on the stream. The first four places
    // are null because they belong to the two times, which are set by name below; the loop
    // therefore starts at 4, with ru_maxrss. An entry moved here would make the expected bytes
    // disagree.
    long* fields[] = {nullptr,        nullptr,        nullptr,        nullptr,       &ru.ru_maxrss,
                      &ru.ru_ixrss,   &ru.ru_idrss,   &ru.ru_isrss,   &ru.ru_minflt, &ru.ru_majflt,
                      &ru.ru_nswap,   &ru.ru_inblock, &ru.ru_oublock, &ru.ru_msgsnd, &ru.ru_msgrcv,
                      &ru.ru_nsignals, &ru.ru_nvcsw,  &ru.ru_nivcsw};
    ru.ru_utime.tv_sec = usageWord(0);
    ru.ru_utime.tv_usec = usageWord(1);
    ru.ru_stime.tv_sec = usageWord(2);
    ru.ru_stime.tv_usec = usageWord(3);
    for (int i = 4; i < rusage64::WORDS; i++) *fields[i] = usageWord(i);
    r->usage(ru);

    Bytes array = words({QV_ArrayType, rusage64::WORDS});
    for (int i = 0; i < rusage64::WORDS; i++) array = array + int64Element(usageWord(i));
    // The whole record: type tag, the usage id with its array, the value id with an integer 0, and
    // the 0 that ends the fields.
    Bytes expected = words({QV_RusageType, QV_VarRusageUsage}) + array + words({QV_VarRusageValue, QV_IntegerType, 0, 0});
    Bytes bytes = encoded([&](QvStream& s) { return r->route(s) != 0; });
    EXPECT_EQ(expected, bytes);

    DecodeStream in(bytes);
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*in, e));
    Rusage* back = dynamic_cast<Rusage*>(e);
    ASSERT_NE(nullptr, back);
    back->get_ref("test");
    // Compared word by word, since a writer and a reader that swap the same two words would still
    // give a matching pair; the distinct values and the fixed bytes above exclude that.
    for (int i = 0; i < rusage64::WORDS; i++) EXPECT_EQ(usageWord(i), back->usage().word(i)) << "word " << i;
    back->rel_ref("test");
    r->rel_ref("test");
}

// What a peer may send under the usage id: integer members are taken as
// insert takes them; any other count or kind fails and leaves the usage.
TEST(RusageCodingTest, DecodingTakesIntegersAndRefusesOtherArrays) {
    // Member i holds i + 1, whichever kind it is. With integers set, members 0, 2, 4 and so on
    // become 32-bit elements between the 64-bit ones, so both accepted cases can be checked
    // against the same values.
    auto members = [](int count, bool integers) {
        Bytes out = words({QV_ArrayType, (unsigned)count});
        for (int i = 0; i < count; i++)
            out = out + (integers && i % 2 == 0 ? words({QV_IntegerType, (unsigned)(i + 1)}) : int64Element(i + 1));
        return out;
    };
    struct Case {
        const char* what;
        Bytes value;
        int decoded;
    } cases[] = {
        {"64-bit members", members(rusage64::WORDS, false), 1},
        {"integer members among them", members(rusage64::WORDS, true), 1},
        {"one member short", members(rusage64::WORDS - 1, false), 0},
        {"one member over", members(rusage64::WORDS + 1, false), 0},
        {"a string member", words({QV_ArrayType, 1, QV_StringType, 1, 0x41000000}), 0},
        {"no array", int64Element(5), 0},
        {"an empty array", words({QV_ArrayType, 0}), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rusage* r = new Rusage();
        r->get_ref("test");
        DecodeStream in(k.value);
        EXPECT_EQ(k.decoded, r->decode((QV_Specification)QV_VarRusageUsage, *in));
        // After a refusal each word must still be 0, as in the new record. With one member short,
        // the seventeen good members before the end must not have been stored.
        for (int i = 0; i < rusage64::WORDS; i++)
            EXPECT_EQ(k.decoded ? i + 1 : 0, r->usage().word(i)) << "word " << i;
        r->rel_ref("test");
    }
}

// A processor set under its id: each number an integer element below the
// bound, or the field fails and the set is left as it was.
TEST(CpuSetCodingTest, DecodingKeepsTheBoundAndTheKind) {
    // A 64-bit member takes three words, with an upper half of 0, and an integer takes two. The
    // 64-bit case is thus refused for its kind and not for its value, which is 1.
    auto array = [](std::initializer_list<unsigned> members, unsigned tag) {
        Bytes out = words({QV_ArrayType, (unsigned)members.size()});
        for (unsigned m : members) out = out + (tag == QV_Int64Type ? words({tag, 0, m}) : words({tag, m}));
        return out;
    };
    struct Case {
        const char* what;
        Bytes value;
        int decoded;
        const char* set;  // as printed after the decoding; the set held before was <7>
    } cases[] = {
        {"three numbers", array({3, 9, 63}, QV_IntegerType), 1, "<3,9,63>"},
        {"the highest number", array({0, 65535}, QV_IntegerType), 1, "<0,65535>"},
        {"none", array({}, QV_IntegerType), 1, "<>"},
        {"a number at the bound", array({1, 65536}, QV_IntegerType), 0, "<7>"},
        {"a negative number", array({(unsigned)-1}, QV_IntegerType), 0, "<7>"},
        {"64-bit members", array({1}, QV_Int64Type), 0, "<7>"},
        {"no array", words({QV_IntegerType, 1}), 0, "<7>"},
    };
    // The set holds <7> before each decoding. An accepted array replaces it, so an empty array
    // gives <>. A refused one leaves it, even when a good number came first, as in {1, 65536}; the
    // accepted numbers run from 0 to 65535.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CpuUsage* u = cpus({7});
        u->get_ref("test");
        DecodeStream in(k.value);
        EXPECT_EQ(k.decoded, u->decode((QV_Specification)QV_VarCpuUsageCpus, *in));
        EXPECT_STREQ(k.set, u->cpuBArray().to_string().c_str());
        u->rel_ref("test");
    }
    // And written back as the numbers of the set bits, in ascending order.
    CpuUsage* u = cpus({3, 9, 63});
    u->get_ref("test");
    Bytes bytes = encoded([&](QvStream& s) { return u->route(s) != 0; });
    Bytes set = array({3, 9, 63}, QV_IntegerType);
    // Skips 8 bytes, two words of 4: the type tag of the usage and the id of the set. The compared
    // part is as long as the expected array, so the fields that follow it do not matter.
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 8 + set.size()), set) << "after the tag and the id";
    u->rel_ref("test");
}

// A usage array and a processor set are written straight from the member:
// the bytes their element wrote before, at every peer version. What is read
// straight from them is what the element's insert stores.
template <class Coding>
void expectStraightAsElement(const typename Coding::value_type& value, int version) {
    // Writes the value in one of two ways: directly with put(), or by way of the element that
    // fetch() makes. That element is released after its bytes are written. Both run on a stream
    // set to the same version, so their bytes can be compared.
    auto write = [&](const typename Coding::value_type& v, bool straight) {
        return encoded([&](QvStream& s) {
            s.peerVersion(version);
            if (straight) return Coding::put(v, s) != 0;
            Element* e = Coding::fetch(v);
            int ok = e->route(s);
            e->deallocate();
            return ok != 0;
        });
    };
    Bytes bytes = write(value, true);
    EXPECT_EQ(write(value, false), bytes);

    // The same bytes are read into two fresh values, one directly and one through an element and
    // insert(). Both are then written again and must give the original bytes, which compares them
    // without needing an equality operator on the type.
    typename Coding::value_type straight{}, boxed{};
    DecodeStream direct(bytes);
    (*direct).peerVersion(version);
    ASSERT_EQ(1, Coding::decode(straight, *direct));
    EXPECT_TRUE(direct.atEnd());
    DecodeStream viaElement(bytes);
    (*viaElement).peerVersion(version);
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*viaElement, e));
    EXPECT_EQ(1, Coding::insert(boxed, e));
    e->deallocate();
    EXPECT_EQ(bytes, write(straight, true));
    EXPECT_EQ(bytes, write(boxed, true));
}

TEST(UsageArrayCodingTest, WrittenStraightAsTheirElementWroteAtEachPeerVersion) {
    rusage64 zero{}, full{};
    for (int i = 0; i < rusage64::WORDS; i++) full.setWord(i, usageWord(i));
    full.setWord(5, -1);  // a negative count keeps its 64 bits
    auto set = [](std::initializer_list<int> bits, int size) {
        BitVector v(size);
        for (int b : bits) v.set(b);
        return v;
    };
    // The sets cover the edges: no size at all, a size without bits, a single bit, the bits 31 and
    // 32 on both sides of a 32-bit boundary, and 65535, the highest number the decoder takes.
    const BitVector sets[] = {set({}, 0), set({}, 64), set({0}, 1), set({3, 9, 63}, 64),
                              set({0, 31, 32, 65535}, 65536)};
    for (int version : {-1, 99, 150, 200, 230}) {
        SCOPED_TRACE(version);
        expectStraightAsElement<QvRusage64Coding>(zero, version);
        expectStraightAsElement<QvRusage64Coding>(full, version);
        for (const BitVector& v : sets) {
            SCOPED_TRACE(v.to_string().c_str());
            expectStraightAsElement<QvCpuSetCoding>(v, version);
        }
    }
}

// ---- The running transaction's filter -------------------------------------

class FilteringTransaction : public TransAction {
public:
    // Refuses an element only if the switch is on and it is a context of the usage type. The cast
    // gives null for an element that is not a context, and such an element passes.
    int enableRoute(Element* element) override {
        Context* c = dynamic_cast<Context*>(element);
        return refuseRusage && c != nullptr && c->sub_type() == QV_RusageType ? 0 : 1;
    }
    // Null means that no list of fields applies. An empty list must not be returned as it is, so
    // the case that refuses just the usage records still sends the other fields.
    Vector<int>* specificationVector() override { return wanted.size() > 0 ? &wanted : nullptr; }
    void do_command() override {}

    bool refuseRusage = false;
    Vector<int> wanted;
};

// Runs `body` as the thread's transaction.
template <class F>
Bytes encodeUnder(FilteringTransaction& t, F body) {
    // The encoders take the filter from the thread's current transaction, not from an argument, so
    // it has to be in place while the body runs. The previous one is put back before returning,
    // because the filter lives on the test's stack.
    TransAction* previous = Thread::getThread()->setTransaction(&t);
    Bytes out = encoded(body);
    Thread::getThread()->restoreTransaction(previous);
    return out;
}

TEST_F(JobPartsTest, EncodersHonourTheRunningTransactionsFilter) {
    Status* s = sampleStatus();
    s->get_ref("test");
    struct Case {
        const char* what;
        std::vector<int> wanted;
        bool refuseRusage;
        Bytes expected;  // empty: only checked for the missing ids
    } cases[] = {
        {"only the state", {QV_VarStatusState}, false,
         words({QV_StatusType, QV_VarStatusState, 29, Status::STATE_PREEMPTED, 0})},
        {"state and exit status, in table order", {QV_VarStatusExitStatus, QV_VarStatusState}, false,
         words({QV_StatusType, QV_VarStatusState, 29, 18, QV_VarStatusExitStatus, 29, 256, 0})},
        {"the usage records refused", {}, true, {}},
    };
    // Cases with expected bytes are compared whole. In them 29 is the tag of an integer element
    // and 18 the number of the preempted state. The second case asks for the exit status first and
    // still gets the state first: the list selects fields and the field table gives the order.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FilteringTransaction t;
        t.refuseRusage = k.refuseRusage;
        for (int id : k.wanted) t.wanted.insert(id);
        Bytes bytes = encodeUnder(t, [&](QvStream& out) { return s->route(out) != 0; });
        if (!k.expected.empty()) {
            EXPECT_EQ(k.expected, bytes);
            continue;
        }
        // The id must be gone together with its record. An id left alone would make the reader
        // take the following word as the start of a value.
        Bytes starter = words({QV_VarStatusStarterRusage});
        Bytes step = words({QV_VarStatusStepRusage});
        EXPECT_EQ(bytes.end(), std::search(bytes.begin(), bytes.end(), starter.begin(), starter.end()));
        EXPECT_EQ(bytes.end(), std::search(bytes.begin(), bytes.end(), step.begin(), step.end()));
        DecodeStream in(bytes);
        Element* e = nullptr;
        ASSERT_TRUE(Element::route_decode(*in, e));
        Status* back = dynamic_cast<Status*>(e);
        ASSERT_NE(nullptr, back);
        back->get_ref("test");
        EXPECT_EQ(Status::STATE_PREEMPTED, back->state());
        // The decoded status has a starter record of its own although none was sent, and its rss
        // is still 0 instead of the sample's 5000.
        EXPECT_EQ(0, back->starterRusage()->usage().ru_maxrss);
        back->rel_ref("test");
    }
    // Without a transaction everything goes.
    Bytes all = encoded([&](QvStream& out) { return s->route(out) != 0; });
    Bytes starter = words({QV_VarStatusStarterRusage});
    EXPECT_NE(all.end(), std::search(all.begin(), all.end(), starter.begin(), starter.end()));
    s->rel_ref("test");
}

// ---- Machine usages ---------------------------------------------------------

TEST_F(JobPartsTest, MachineUsageIsFoundByNameOrNull) {
    Node* n = sampleNode();
    n->get_ref("test");
    // These links are built by hand and belong to no list. A lookup that relied on the link's
    // place in the node's own list would fail for them; what counts is the machine they point to.
    UiLink<QvMachine> onA = {nullptr, nullptr, filedMachine("node-test-a")};
    UiLink<QvMachine> empty = {nullptr, nullptr, nullptr};
    UiLink<QvMachine> other = {nullptr, nullptr, filedMachine("node-test-c")};
    // Another object of the same name is the same machine.
    Element* key = Element::allocate_string("node-test-b");
    // Makes a second object with the name of a filed machine and does not file it. The key is
    // needed just for this call and is released right after it.
    QvMachine* twin = QvMachine::allocate(*key);
    key->deallocate();
    twin->get_ref("test");
    UiLink<QvMachine> sameName = {nullptr, nullptr, twin};
    struct Case {
        const char* what;
        UiLink<QvMachine>* link;
        int count;  // -1: no usage
    } cases[] = {
        {"no cursor", nullptr, -1},
        {"a link without a machine", &empty, -1},
        {"a machine the node does not use", &other, -1},
        {"a machine of the node", &onA, 2},
        {"an unfiled machine of a node's name", &sameName, 1},
    };
    // The expected counts come from the sample node: 2 on node-test-a and 1 on node-test-b. In the
    // table and in the comparison, -1 stands for a null usage.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        UiLink<QvMachine>* cursor = k.link;
        NodeMachineUsage* u = n->machineUsage(cursor);
        EXPECT_EQ(k.count < 0 ? -1 : k.count, u == nullptr ? -1 : u->count());
    }
    UiLink<QvMachine>* c = nullptr;
    EXPECT_FALSE(n->addMachine(filedMachine("node-test-a"), c)) << "a machine is added once";
    EXPECT_EQ(2, n->machineUsages().size());
    twin->rel_ref("test");
    n->rel_ref("test");
}

TEST_F(JobPartsTest, ReplacingCpuUsagesReleasesTheOldReferences) {
    CpuUsage* a = cpus({0});
    CpuUsage* b = cpus({1});
    CpuUsage* c = cpus({2});
    // The test holds one reference to each usage, so the objects outlive their removal from the
    // list and their counts can still be read. From here a count of 2 means the test and the list,
    // and 1 means the test alone.
    for (CpuUsage* u : {a, b, c}) u->get_ref("test");
    NodeMachineUsage* usage = new NodeMachineUsage();
    usage->get_ref("test");

    usage->cpuUsages({a, nullptr, b});
    EXPECT_EQ(2, a->display_ref());
    EXPECT_EQ(2, b->display_ref());
    EXPECT_EQ(3u, usage->cpuUsages().size()) << "a null entry is kept, without a reference";

    // b is in both lists: it keeps the new list's reference.
    usage->cpuUsages({b, c});
    EXPECT_EQ(1, a->display_ref());
    EXPECT_EQ(2, b->display_ref());
    EXPECT_EQ(2, c->display_ref());

    // A list made only of the usage's own reference survives a replace.
    CpuUsage* only = cpus({3});
    usage->cpuUsages({only});
    EXPECT_EQ(1, only->display_ref());
    // This usage has no reference from the test, so the list's is its last. Replacing the list by
    // itself must take the new reference before it drops the old one; in the other order the count
    // would reach 0 and the object would be deleted while still being listed.
    usage->cpuUsages({only});
    EXPECT_EQ(1, only->display_ref());
    EXPECT_STREQ("<3>", string(*only).c_str());

    usage->rel_ref("test");  // its destructor releases `only` (deleting it) and nothing else
    EXPECT_EQ(1, b->display_ref());
    EXPECT_EQ(1, c->display_ref());
    for (CpuUsage* u : {a, b, c}) u->rel_ref("test");
}

// ---- Traversals ---------------------------------------------------------------

// Records the ids of the instances it is called on, in order; answers how
// many it has seen.
struct Recorder {
    typedef int result_type;
    std::vector<int>* order;
    int (TaskInstance::*member() const)() const { return &TaskInstance::id; }
    // Calls the member it is given and keeps the id. The answer is the number of calls so far, so
    // the last answer of a traversal is also the number of instances visited.
    int Call(TaskInstance& ti, int (TaskInstance::*m)() const) {
        order->push_back((ti.*m)());
        return (int)order->size();
    }
};

TEST_F(JobPartsTest, TraversalsVisitInListOrderAndAnswerTheLastResult) {
    ContextList<Node> nodes;
    ContextList<Node>::cursor_t c = nullptr;
    nodes.insert_last(sampleNode(), c);  // instances 0 (master), 1, 2
    Node* second = new Node();
    Task* t = new Task();
    // The ids descend, so a traversal that sorted by id would be told apart from one that follows
    // the list.
    for (int id : {7, 5}) t->addTaskInstance(new TaskInstance(id));
    second->addTask(t);
    nodes.insert_last(second, c);
    ContextList<Node> bare;  // a node whose one task has no instances
    Node* empty = new Node();
    empty->addTask(new Task());
    bare.insert_last(empty, c);
    ContextList<Node> none;

    // The called member takes no arguments; the two pointer types fill the places of the argument
    // types, as they do for the functor without arguments further down.
    typedef GenericFunctor<TaskInstance, int, int (TaskInstance::*)() const, int****, int*****> Ids;
    Ids ids(&TaskInstance::id);
    struct Case {
        const char* what;
        int result;
        int got;
    } cases[] = {
        {"every node: the last instance of the last node", 5, traverseTaskInstances(nodes, ids)},
        {"a node: its last task's last instance", 2, nodes.first()->traverseTaskInstances(ids)},
        {"a task: the master's one instance", 0, nodes.first()->tasks().first()->traverseTaskInstances(ids)},
        {"a node whose task has no instances", 0, traverseTaskInstances(bare, ids)},
        {"no nodes", 0, traverseTaskInstances(none, ids)},
    };
    for (const Case& k : cases) EXPECT_EQ(k.result, k.got) << k.what;

    std::vector<int> order;
    Recorder recorder{&order};
    // Here 5 is the number of visits, not the id of the last instance, although the two happen to
    // be equal.
    EXPECT_EQ(5, traverseTaskInstances(nodes, recorder));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 7, 5}), order);
}

TEST(GenericFunctorTest, PassesItsStoredArgumentsByReference) {
    struct Counter {
        int add(int& a, int& b) {
            a += 1;
            b += 10;
            return a + b;
        }
        int twice(int& a) { return 2 * a; }
        int seven() { return 7; }
    } counter;
    int x = 1, y = 2;
    GenericFunctor<Counter, int, int (Counter::*)(int&, int&), int, int*****> two(&Counter::add);
    // The member needs two arguments and none is stored yet, so the functor answers 0 and leaves x
    // and y as they are.
    EXPECT_EQ(0, two(counter)) << "too few arguments stored: no call";
    two.addArg(x);
    two.addArg(y);
    // The functor works on x and y themselves. The first call makes them 2 and 12, together 14;
    // the second makes them 3 and 22, together 25. Stored copies would leave x at 1 and y at 2.
    EXPECT_EQ(14, two(counter));
    EXPECT_EQ(25, two(counter));
    EXPECT_EQ(3, x);
    EXPECT_EQ(22, y);
    GenericFunctor<Counter, int, int (Counter::*)(int&), int, int*****> one(&Counter::twice);
    one.addArg(x);
    EXPECT_EQ(6, one.Call(counter, &Counter::twice));
    GenericFunctor<Counter, int, int (Counter::*)(), int****, int*****> none(&Counter::seven);
    EXPECT_EQ(7, none(counter));
}

// ---- State names and the status set's bytes -----------------------------------

TEST(StatusNamesTest, EveryStateIsItsEnumeratorWithoutThePrefix) {
    // The position in this list is the number of the state, and that number is what a status sends
    // to its peers. A state put in the middle would move the later ones and change their meaning
    // for a peer that has the old numbers.
    const char* expected[] = {"IDLE",
                              "PENDING",
                              "READY",
                              "SOME_RUNNING",
                              "RUNNING",
                              "SUSPENDED",
                              "COMPLETE_PENDING",
                              "REJECT_PENDING",
                              "REMOVE_PENDING",
                              "UNUSED_STATE_0",
                              "VACATE_PENDING",
                              "COMPLETED",
                              "REJECTED",
                              "REMOVED",
                              "MACHINE_DOWN",
                              "VACATED",
                              "CANCELED",
                              "UNINITIALIZED",
                              "PREEMPTED",
                              "PREEMPT_PENDING",
                              "RESUME_PENDING",
                              "MIGRATE_PENDING",
                              "MIGRATE_RUNNING",
                              "MIGRATE_PAUSED",
                              "MIGRATE_TERMINATING"};
    // Stops the test when the counts differ, since the loop after it would otherwise read past the
    // end of the list.
    ASSERT_EQ((size_t)Status::STATE_COUNT, sizeof(expected) / sizeof(expected[0]));
    for (int s = 0; s < Status::STATE_COUNT; s++) EXPECT_STREQ(expected[s], Status::stateName(s)) << s;
    // The names take the numbers 0 to 24, so 25 is the first one beyond them and -1 the last one
    // before.
    for (int s : {-1, 25, 1000}) EXPECT_STREQ("UNKNOWN", Status::stateName(s)) << s;
    Status* st = new Status();
    st->get_ref("test");
    EXPECT_STREQ("IDLE", st->stateName());
    st->state(Status::STATE_MIGRATE_TERMINATING);
    EXPECT_STREQ("MIGRATE_TERMINATING", st->stateName());
    st->rel_ref("test");

    const char* task[] = {"PENDING", "READY", "RUNNING", "COMPLETED", "REJECTED", "REMOVED", "VACATED", "CANCELED"};
    for (int s = 0; s < TaskInstance::STATE_COUNT; s++) EXPECT_STREQ(task[s], TaskInstance::stateName(s));
    EXPECT_STREQ("UNKNOWN", TaskInstance::stateName(8));
}

TEST(StatusTest, TerminatedStates) {
    Status* st = new Status();
    st->get_ref("test");
    // Collects the names over all states, so a failure shows which state was added or lost. The
    // pending forms, such as COMPLETE_PENDING, are not terminated, and neither is MACHINE_DOWN.
    std::string terminated;
    for (int s = 0; s < Status::STATE_COUNT; s++) {
        st->state((Status::state_code)s);
        if (st->isTerminated()) terminated += std::string(st->stateName()) + " ";
    }
    EXPECT_EQ("COMPLETED REJECTED REMOVED VACATED CANCELED ", terminated);
    st->rel_ref("test");
}

// The tags in these helpers are plain numbers, 29 for an integer, 55 for a string, 56 for a 64-bit
// integer and 58 for an array. A change of the constants would therefore make the comparison fail
// instead of changing both sides alike.
Bytes intElement(int v) { return words({29, (unsigned)v}); }
Bytes stringElement(const char* s) { return words({55}) + xdrString(s); }
// The bytes of an unused usage record: an array of 18 zero words, the value 0, and the end id. A
// status holds two such records, and each one ends with its own 0 before the status goes on.
Bytes zeroRusage() {
    Bytes b = words({QV_RusageType, QV_VarRusageUsage, 58, 18});
    for (int i = 0; i < 18; i++) b = b + words({56, 0, 0});
    return b + words({QV_VarRusageValue}) + intElement(0) + words({0});
}

// Compares the compact coding of a set of one machine with bytes put together by hand. A round
// trip alone would not notice a change made to writer and reader together, but a peer running
// other code would.
TEST_F(JobPartsTest, GoldenBytesOfAStatusSet) {
    MachineStatusSet* set = new MachineStatusSet();
    set->get_ref("test");
    MachineStatusSet::cursor_t c = nullptr;
    // Inserting the machine also gives it a Status, which is reached through the cursor. Just the
    // state and the exit status are set, so the other fields go out with their starting values.
    ASSERT_TRUE(set->insert_last(*filedMachine("node-test-a"), c));
    set->attribute(c)->state(Status::STATE_RUNNING);
    set->attribute(c)->exitStatus(9);

    // The fields in the order they are written: state 4 is RUNNING, the previous state 0 is IDLE,
    // and the exit status is the 9 set above. The message array is empty, so its count of 0 is
    // followed directly by the next id.
    Bytes statusEntries = words({QV_VarStatusState}) + intElement(4) + words({QV_VarStatusPreviousState}) +
                          intElement(0) + words({QV_VarStatusExitStatus}) + intElement(9) +
                          words({QV_VarStatusMsgLevel}) + intElement(0) + words({QV_VarStatusMessages, 58, 0}) +
                          words({QV_VarStatusStarterRusage}) + zeroRusage() + words({QV_VarStatusStepRusage}) +
                          zeroRusage();
    // The energy figures, each a float element of 0.0 (the tag, then an XDR
    // double of eight zero bytes), and the end id.
    for (int id = QV_VarStatusPower; id <= QV_VarStatusPreCpi; id++)
        statusEntries = statusEntries + words({(unsigned)id, QV_FloatType, 0, 0});
    // The SMT setting and the error count, then the end id.
    statusEntries = statusEntries + words({QV_VarStatusSmtState}) + intElement(0) +
                    words({QV_VarStatusErrorCount}) + intElement(0) + words({0});
    // The compact coding: locate, refresh mode, then key, machine type, the
    // machine's compact coding (nothing), the status entries; the end text.
    Bytes expected = words({1, 0}) + stringElement("node-test-a") + words({QV_MachineType}) + statusEntries +
                     stringElement(ENDOFATTRIBUTEDSETX);
    // The locate flag and the refresh mode must be set before the set is written, because they are
    // its first two words, 1 and 0. The reader below is not told either of them and takes both
    // from the bytes.
    Bytes bytes = encoded([&](QvStream& s) {
        s.peerVersion(230);
        s.routeListLocate(1);
        s.refreshRoute(NetRecordStream::CLEAR_LIST);
        return set->routeFastPath(s) != 0;
    });
    EXPECT_EQ(expected, bytes);
    // The same start once more as literal words: 0x37 is 55, the string tag, and 0x0b is 11, the
    // length of "node-test-a".
    EXPECT_EQ(words({0x00000001, 0x00000000, 0x00000037, 0x0000000b}),
              Bytes(bytes.begin(), bytes.begin() + 16))
        << "the frozen start: locate 1, mode 0, a string element of 11 bytes";

    // Read back into an empty set: the key names the filed machine.
    MachineStatusSet* back = new MachineStatusSet();
    back->get_ref("test");
    {
        DecodeStream in(bytes);
        ASSERT_TRUE(back->routeFastPath(*in));
        EXPECT_TRUE(in.atEnd());
    }
    MachineStatusSet::cursor_t bc = nullptr;
    QvMachine* m = back->next(bc);
    ASSERT_NE(nullptr, m);
    // The pointer itself is compared: with locate 1 the reader uses the machine filed under the
    // name and does not make a new one.
    EXPECT_EQ(filedMachine("node-test-a"), m);
    Status* s = back->attribute(*m, bc);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(Status::STATE_RUNNING, s->state());
    EXPECT_EQ(9, s->exitStatus());

    // A machine unknown to the registry is refused (locate 1).
    Bytes unknown = words({1, 0}) + stringElement("node-test-unfiled") + words({QV_MachineType}) + statusEntries +
                    stringElement(ENDOFATTRIBUTEDSETX);
    // The set read back above still holds a machine when this decoding starts, so the size of 0
    // afterwards shows that a failed decoding does not bring the old content back.
    DecodeStream in(unknown);
    EXPECT_FALSE(back->routeFastPath(*in));
    EXPECT_EQ(0, back->size()) << "mode 0 cleared the set before the refused key";
    back->rel_ref("test");
    set->rel_ref("test");
}

}  // namespace
