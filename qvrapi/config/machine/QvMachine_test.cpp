// QvMachine: the change bits its setters mark, the level delay's clamping,
// the lists, the heartbeat traces, its reference count and configuration
// count, the registry lookups and its coding on a memory stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "support/ObjectCoding.h"
#include "config/QvCluster.h"
#include "config/QvMCluster.h"
#include "config/StanzaTree.h"
#include "fwork/MachineStreamQueue.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvMachineGroupInstance.h"
#include "sdo/Elements.h"
#include "fwork/TransAction.h"
#include "support/CapturePrinter.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

namespace {

// One row per setter. The value set must differ from what a new machine holds, or the first call
// would mark nothing and the row would fail.
struct SetterCase {
    const char* setter;
    int bit;
    std::function<void(QvMachine&)> set;
};

// Each setter marks bit id - 1 - origin when the value changes, and only then.
TEST(QvMachineSetterTest, ChangedValueMarksItsBitOnce) {
    // The expected text lists the set bits, so "<5>" shows that bit 5 is set and also that the
    // setter touched no other bit.
    const SetterCase cases[] = {
        {"set_architecture", 5, [](QvMachine& m) { m.set_architecture("x86_64"); }},
        {"set_custom_metric", 11, [](QvMachine& m) { m.set_custom_metric(7); }},
        {"set_disk", 13, [](QvMachine& m) { m.set_disk(5); }},
        {"set_keyboard_idle", 28, [](QvMachine& m) { m.set_keyboard_idle(30); }},
        {"set_load_average", 30, [](QvMachine& m) { m.set_load_average(1.5); }},
        {"set_tmp", 36, [](QvMachine& m) { m.set_tmp(1L << 40); }},
        {"set_master_node_exclusive", 40, [](QvMachine& m) { m.set_master_node_exclusive(1); }},
        {"set_opsys", 53, [](QvMachine& m) { m.set_opsys("Linux"); }},
        {"set_startd_configtime", 82, [](QvMachine& m) { m.set_startd_configtime(100); }},
        {"set_startd_running", 85, [](QvMachine& m) { m.set_startd_running(1); }},
        {"set_startd_enteredstate", 89, [](QvMachine& m) { m.set_startd_enteredstate(9); }},
        {"set_startd_state", 90, [](QvMachine& m) { m.set_startd_state("Idle"); }},
        {"set_pages_paged_in", 115, [](QvMachine& m) { m.set_pages_paged_in(3); }},
        {"set_pages_paged_out", 116, [](QvMachine& m) { m.set_pages_paged_out(3); }},
        {"set_pages_freed", 117, [](QvMachine& m) { m.set_pages_freed(3); }},
        {"set_pages_scanned", 118, [](QvMachine& m) { m.set_pages_scanned(3); }},
        {"set_free_real_memory", 119, [](QvMachine& m) { m.set_free_real_memory(4096); }},
        {"set_hierarchical_level_delay", 131, [](QvMachine& m) { m.set_hierarchical_level_delay(2.5); }},
        {"set_large_page_free", 135, [](QvMachine& m) { m.set_large_page_free(2); }},
        {"set_startd_microsec_time", 148, [](QvMachine& m) { m.set_startd_microsec_time(999); }},
        {"set_super_node", 173, [](QvMachine& m) { m.set_super_node(1); }},
        {"set_super_segment", 174, [](QvMachine& m) { m.set_super_segment(2); }},
        {"set_shuffle_exchange_segment", 175, [](QvMachine& m) { m.set_shuffle_exchange_segment(3); }},
        {"set_sector", 176, [](QvMachine& m) { m.set_sector(4); }},
    };
    for (const SetterCase& c : cases) {
        // A fresh machine for each row keeps the bits of one setter out of the next row's
        // comparison.
        QvMachine m;
        c.set(m);
        EXPECT_EQ("<" + std::to_string(c.bit) + ">", m.changeBits().bits().to_string().c_str())
            << c.setter;
        // The same value again leaves the bit as it is: set, and nothing else.
        c.set(m);
        EXPECT_EQ("<" + std::to_string(c.bit) + ">", m.changeBits().bits().to_string().c_str())
            << c.setter;
        // While the bit is still set, a repeated call cannot show whether it marks again. Clearing
        // the bits first makes a needless mark visible.
        m.changeBits().resetAll();
        c.set(m);
        EXPECT_TRUE(m.changeBits().isEmpty()) << c.setter << " marked an unchanged value";
    }
}

// The vector is cut down to 14 bits, the last being the disk's. The sector's bit, 176, lies beyond
// it, so its setter must store the value without marking, while the disk at the very edge still
// marks as usual.
TEST(QvMachineSetterTest, BitOutsideTheVectorStoresAndMarksNothing) {
    QvMachine m;
    m.changeBits().initialize(QV_QvMachineORIGIN, QV_VarDisk);  // bits 0..13
    m.set_sector(4);
    EXPECT_EQ(4, m.get_sector());
    EXPECT_TRUE(m.changeBits().isEmpty());
    m.set_disk(5);
    EXPECT_TRUE(m.changeBits().isSet(QV_VarDisk));
    EXPECT_EQ(13, m.changeBits().bitOf(QV_VarDisk));
}

// An equal text in another buffer is no change, but a difference in case is: "running" after
// "Running" marks the bit, although the group summary counts both as the same state.
TEST(QvMachineSetterTest, TextComparesByContent) {
    QvMachine m;
    m.set_startd_state("Running");
    m.changeBits().resetAll();
    std::string other = std::string("Run") + "ning";  // another buffer
    m.set_startd_state(string(other.c_str()));
    EXPECT_TRUE(m.changeBits().isEmpty());
    m.set_startd_state("running");
    EXPECT_TRUE(m.changeBits().isSet(QV_VarStartdState));
}

// Negative values and NaN are stored as a delay of 0, and the mark depends on the stored result,
// not on the argument. So -3.0 marks nothing when the delay was already 0.0, but does when it was
// 2.5.
TEST(QvMachineSetterTest, LevelDelayAndLoadAverageEdges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double before, value, stored;
        bool marked;
    } cases[] = {
        {0.0, -3.0, 0.0, false}, {2.5, -3.0, 0.0, true}, {2.5, nan, 0.0, true},
        {0.0, nan, 0.0, false},  {2.5, 2.5, 2.5, false}, {0.0, 0.25, 0.25, true},
    };
    for (const Case& c : cases) {
        QvMachine m;
        m.set_hierarchical_level_delay(c.before);
        // Setting the starting value may itself mark the bit, so it is cleared before the call
        // under test.
        m.changeBits().resetAll();
        m.set_hierarchical_level_delay(c.value);
        EXPECT_EQ(c.stored, m.get_hierarchical_level_delay()) << c.before << " " << c.value;
        EXPECT_EQ(c.marked, m.changeBits().isSet(QV_VarMachineLevelDelay)) << c.before << " " << c.value;
    }
    // A load average that is not a number is a change every time.
    QvMachine m;
    // NaN is unequal even to itself, so a comparison of old and new value finds a change each
    // time. The level delay escapes this because NaN becomes 0 there.
    m.set_load_average(nan);
    m.changeBits().resetAll();
    m.set_load_average(nan);
    EXPECT_TRUE(m.changeBits().isSet(QV_VarLoadAverage));
    EXPECT_TRUE(std::isnan(m.get_load_average()));
}

// Makes an array element of string elements in the order given. The caller owns the result and has
// to deallocate it.
Element* strings(std::initializer_list<const char*> texts) {
    ArrayElement* a = static_cast<ArrayElement*>(Element::allocate_array());
    for (const char* t : texts) a->insert(Element::allocate_string(t));
    return a;
}

TEST(QvMachineListTest, FeatureListMarksEveryCallStepListsMarkNothing) {
    QvMachine m;
    Element* features = strings({"gpu", "fast.disk"});
    m.set_feature_list(features);
    // The array goes before the list is read, so the checks that follow hold only if the machine
    // keeps its own copies of the texts.
    features->deallocate();
    ASSERT_EQ(2, m.get_feature_list().size());
    EXPECT_STREQ("fast.disk", m.get_feature_list()[1].c_str());
    // Setting the list also makes its words known to the configuration as features.
    EXPECT_TRUE(QvConfig::known_string("gpu", QV_FeatureType));
    m.changeBits().resetAll();
    // Null is accepted and empties the list, which marks the bit like any other call.
    m.set_feature_list(nullptr);
    EXPECT_EQ(0, m.get_feature_list().size());
    EXPECT_TRUE(m.changeBits().isSet(QV_VarFeatureList));

    m.changeBits().resetAll();
    // One appended step and two from the list make three. Setting the list then replaces them,
    // leaving two, and null leaves none. The bits cleared just above must still be clear after all
    // of this.
    m.append_step("host.1.0");
    Element* more = strings({"host.2.0", "host.3.0"});
    m.append_step_list(more);
    EXPECT_EQ(3, m.get_step_list().size());
    m.set_step_list(more);
    more->deallocate();
    ASSERT_EQ(2, m.get_step_list().size());
    EXPECT_STREQ("host.2.0", m.get_step_list()[0].c_str());
    m.set_step_list(nullptr);
    EXPECT_EQ(0, m.get_step_list().size());
    EXPECT_TRUE(m.changeBits().isEmpty());
}

TEST(QvMachineTest, TypesAndHeartbeatTraces) {
    QvMachine m;
    m.setName("hb.host");
    EXPECT_EQ(QV_ContextType, m.type());
    EXPECT_EQ(QV_MachineType, m.sub_type());
    EXPECT_STREQ("QvMachine", m.type_name());
    EXPECT_EQ(HB_UNKNOWN, m.machineHeartbeatStatusValue());
    {
        // D_HEARTBEAT alone is not enough for the trace: the status is stored, but nothing is
        // written until D_FULLDEBUG is on as well.
        CapturedDefault log(D_HEARTBEAT);  // without full debugging: silent
        m.setMachineHeartbeatStatusValue(HB_DOWN);
        EXPECT_EQ(HB_DOWN, m.machineHeartbeatStatusValue());
        EXPECT_TRUE(log.log().taken().empty());
    }
    CapturedDefault log(D_HEARTBEAT | D_FULLDEBUG);
    // HB_REGION_DOWN appears in the trace as the number 3. Each line is expected once for the
    // single set and single read made while this log is open, so a further call here could upset
    // the counts.
    m.setMachineHeartbeatStatusValue(HB_REGION_DOWN);
    EXPECT_EQ(HB_REGION_DOWN, m.machineHeartbeatStatusValue());
    EXPECT_EQ(1, log.log().count("hb.host heartbeat state is set to  3\n"));
    EXPECT_EQ(1, log.log().count("HB: "));
    EXPECT_EQ(1, log.log().count("hb.host heartbeat state is 3\n"));
}

// The machine must come from the heap, because giving back the last reference deletes it. Both
// calls return the new count, 1 and then 0, and the pointer must not be used after the second. The
// captured log outlives the machine, so the trace can still be read.
TEST(QvMachineTest, ReleaseOfLastReferenceDeletesAndTraces) {
    CapturedDefault log(D_REFCOUNT | D_MACHINE);
    QvMachine* m = new QvMachine;
    m->setName("last.ref.host");
    EXPECT_EQ(1, m->get_ref("holder"));
    EXPECT_EQ(0, m->rel_ref("holder"));
    EXPECT_EQ(1, log.log().count("-REF(MACHINE): last.ref.host: count decremented to 0, label holder.\n"));
}

// The machine lock's protocol lines, in order, and its records under the
// lock's name.
TEST(QvMachineLockTest, TracesNameTheCallerAndTheMachine) {
    QvMachine m;
    m.setName("lock.host");
    CapturedDefault log(D_LOCK | D_LOCKLOG);
    // Lock records outlive the locks they describe, so those left by earlier tests have to go
    // before the count of six below can hold.
    clearLockRecords();
    m.lockMachine("writer");
    m.unlockMachine("writer");
    m.shareLockMachine("reader");
    m.unlockMachine("reader");
    // Each lock call writes a request and an acquisition, and each unlock one release. The release
    // line reads the same for both kinds of lock; only the caller's label tells them apart.
    std::vector<std::string> want = {
        "writer: Requesting lock for machine lock.host.\n",
        "writer: Acquired lock for machine lock.host.\n",
        "writer: Released lock for machine lock.host.\n",
        "reader: Requesting shared lock for machine lock.host.\n",
        "reader: Acquired shared lock for machine lock.host.\n",
        "reader: Released lock for machine lock.host.\n",
    };
    EXPECT_EQ(want, log.log().taken());
    std::vector<std::string> names;
    visitLockRecords([](const LOCK_RECORD& r, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->push_back(r.desc.c_str());
    }, &names);
    // Three records for each of the two lock and unlock pairs. They carry the lock's name but,
    // unlike the log lines, not the caller's label.
    ASSERT_EQ(6u, names.size());
    for (const std::string& n : names) EXPECT_EQ("lock for machine lock.host", n);
}

// Readers share the lock; a writer waits until the last one has gone.
TEST(QvMachineLockTest, ReadersShareAndAWriterWaitsForThem) {
    QvMachine m;
    m.setName("shared.host");
    // Both shared holds are taken by this one thread, so if the second had to wait for the first
    // the test would hang here.
    m.shareLockMachine("first reader");
    m.shareLockMachine("second reader");  // granted at once beside the first
    std::atomic<bool> written{false};
    std::thread writer([&] {
        m.lockMachine("writer");
        written = true;
        m.unlockMachine("writer");
    });
    // The pause gives the writer time to reach the lock. A writer slow to start leaves the flag
    // false too, so a slow computer cannot make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    m.unlockMachine("first reader");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load()) << "one reader still holds it";
    m.unlockMachine("second reader");
    // The join returns only after the writer has had the lock and let it go, so the last check
    // needs no pause.
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(QvConfigTest, CurrentUntilTheGlobalCountMoves) {
    QvMachine m;
    m.set_config_count(QvConfig::global_config_count.load());
    EXPECT_TRUE(m.isCurrent());
    // Raising the shared count makes an object with the older number out of date without touching
    // it. The count is not put back afterwards, which is why the test reads its current value
    // instead of assuming a number.
    QvConfig::global_config_count++;
    EXPECT_FALSE(m.isCurrent());
    m.set_config_count(QvConfig::global_config_count.load());
    EXPECT_TRUE(m.isCurrent());

    // In use means held by more than one owner: no reference gives false, two give true, and back
    // at one it is false again.
    EXPECT_FALSE(m.inUse());
    m.get_ref("owner");
    m.get_ref("other");
    EXPECT_TRUE(m.inUse());
    m.rel_ref("other");
    EXPECT_FALSE(m.inUse());
    // The owner's reference stays: m lives on the stack.
    EXPECT_EQ(1, m.merge(nullptr));
    // A plain machine has no substanzas, appended values, clusters or name of its own to offer
    // here, so these calls answer with zero, null or empty results.
    EXPECT_EQ(0, m.isUptoDate());
    EXPECT_EQ(nullptr, m.select_substanza_list(QV_ClassType));
    EXPECT_EQ(0, m.append(QV_VarDisk, nullptr));
    EXPECT_STREQ("", m.getMyName().c_str());
    EXPECT_EQ(0, m.getMClusterVector().size());
}

// locate finds only filed machines and adds a reference the caller must give back. allocate makes
// a new machine and leaves the registry alone, even when that name is already filed.
TEST(QvMachineRegistryTest, LocateCountsAllocateMakesUnfiled) {
    Element* key = Element::allocate_string("qvmachine.locate.host");
    EXPECT_EQ(nullptr, QvMachine::locate(*key));
    Machine* filed = Machine::get_machine("qvmachine.locate.host");
    ASSERT_NE(nullptr, dynamic_cast<QvMachine*>(filed)) << "the registry files QvMachines";
    QvMachine* found = QvMachine::locate(*key);
    EXPECT_EQ(filed, found);
    // One reference is the registry's and the other came with locate.
    EXPECT_EQ(2, found->display_ref());
    found->rel_ref("test");

    QvMachine* made = QvMachine::allocate(*key);
    ASSERT_NE(nullptr, made);
    EXPECT_NE(filed, made);
    // Nobody holds the new machine yet, so it is removed with a plain delete instead of by giving
    // back a reference.
    EXPECT_EQ(0, made->display_ref());
    delete made;
    key->deallocate();

    // A name with a blank in it is refused, and so, further down, is a key that is not a string.
    // Both give null.
    Element* bad = Element::allocate_string("two words");
    EXPECT_EQ(nullptr, QvMachine::allocate(*bad));
    bad->deallocate();
    Element* number = Element::allocate_int(3);
    EXPECT_EQ(nullptr, QvMachine::locate(*number));
    number->deallocate();
}

TEST(QvMClusterRegistryTest, FiledClustersAreLocatedWithAReference) {
    QvMCluster* c = new QvMCluster;
    c->setName("remote.cluster");
    // From here the registry holds the cluster. locate adds a second reference, which is given
    // back, and clearing the registry then drops the last one, so the test must not use or delete
    // the cluster afterwards.
    EXPECT_EQ(1, QvMCluster::file(c));
    Element* key = Element::allocate_string("remote.cluster");
    QvMCluster* found = QvMCluster::locate(*key);
    EXPECT_EQ(c, found);
    EXPECT_EQ(2, found->display_ref());
    found->rel_ref("test");
    QvMCluster::clearRegistry();
    EXPECT_EQ(nullptr, QvMCluster::locate(*key));
    key->deallocate();
}

// The cluster's central manager queue: a cluster without one says so and
// bypasses the drain; with one, the drain reaches the queue (a queue that
// cannot deliver yet returns at once) and the cluster holds a reference.
TEST(QvMClusterDrainTest, DrainNeedsTheCentralManagerQueue) {
    QvMCluster* c = new QvMCluster;
    // The test's own reference keeps the cluster alive until it is given back below, which is the
    // moment the cluster lets go of its queue.
    c->get_ref("test");
    c->setName("east.cluster");
    {
        CapturedDefault log(D_ALWAYS);
        c->drainNegotiator();
        EXPECT_EQ(1, log.log().count("void QvMCluster::drainNegotiator(): An attempt was made to use the NULL "
                                     "cluster_cm_queue data member, for cluster east.cluster, to drain negotiator "
                                     "transactions. There is likely to be an error in the QV configuration. The "
                                     "function call is bypassed.\n"));
    }
    MachineQueue* queue = new MachineStreamQueue("negotiator", 0);  // no destination: nothing to deliver
    c->setClusterCmQueue(queue);
    EXPECT_EQ(queue, c->clusterCmQueue());
    // One reference belongs to the queue itself and is given up by deleteQueue; the other is the
    // cluster's.
    EXPECT_EQ(2, queue->display_ref());
    {
        CapturedDefault log(D_ALWAYS);
        c->drainNegotiator();
        EXPECT_EQ(0, log.log().count("cluster_cm_queue"));
    }
    EXPECT_EQ(2, queue->display_ref());
    // The count goes from 2 to 3 here, to 2 when the cluster goes, to 1 after deleteQueue, and to
    // 0 with the last line. Without this extra reference the queue could not be inspected after
    // deleteQueue.
    queue->get_ref("test");
    c->rel_ref("test");  // the cluster's reference goes with it
    EXPECT_EQ(2, queue->display_ref());
    queue->deleteQueue();
    EXPECT_EQ(1, queue->display_ref());
    queue->rel_ref("test");
}

// The 0x10 in two rows is a bit other than the up flag; it must survive when the up flag is
// cleared. From that bit together with the up flag, clearing leaves 0x10.
TEST(QvMClusterFlagsTest, ClusterUpSetsOrClearsTheFlagAndAlwaysMarksIt) {
    struct Case {
        int before;
        int up;
        int after;
    } cases[] = {
        {0, 1, QvMCluster::MCLUSTER_FLAG_UP},
        {QvMCluster::MCLUSTER_FLAG_UP, 1, QvMCluster::MCLUSTER_FLAG_UP},  // unchanged, marked all the same
        {QvMCluster::MCLUSTER_FLAG_UP | 0x10, 0, 0x10},
        {0x10, 0, 0x10},
    };
    for (const Case& c : cases) {
        QvMCluster m;
        // Writing the member directly leaves the change bit clear, so the mark found afterwards
        // can come only from set_cluster_up.
        m.cluster_flags = c.before;
        EXPECT_FALSE(m.changeBits().isSet(QV_VarClusterFlags));
        m.set_cluster_up(c.up);
        EXPECT_EQ(c.after, m.cluster_flags) << c.before << " " << c.up;
        EXPECT_TRUE(m.changeBits().isSet(QV_VarClusterFlags));
    }
}

// isScaleAcrossMain reads the flag of the multicluster object named like the
// local cluster, and gives that object's reference back.
TEST(QvClusterScaleAcrossTest, MainOnlyWhenTheOwnMulticlusterObjectSaysSo) {
    // The first two rows carry the flag and must still give false: one because the local cluster
    // has no name to look up, the other because no object is filed under that name.
    struct Case {
        const char* what;
        const char* cluster_name;  // CLUSTER_NAME of the local cluster
        bool filed;                // a multicluster object of that name exists
        int flags;
        bool main;
    } cases[] = {
        {"no cluster name", "", true, QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN, false},
        {"no multicluster object", "north", false, QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN, false},
        {"object without the flag", "north", true, QvMCluster::MCLUSTER_FLAG_UP | 0x10, false},
        {"object with the flag", "north", true, QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvMCluster::clearRegistry();
        QvMCluster* m = new QvMCluster;
        m->setName("north");
        m->cluster_flags = c.flags;
        if (c.filed) {
            ASSERT_EQ(1, QvMCluster::file(m));
        }
        // The count taken before the question is compared with the one after it, which shows that
        // the lookup returned its reference.
        int before = m->display_ref();
        QvCluster local;
        Stanza read;
        // For an empty name the key is left out of the stanza altogether, not set to an empty
        // value.
        if (*c.cluster_name) read.values["CLUSTER_NAME"].value = c.cluster_name;
        local.initialize(read);
        EXPECT_EQ(c.main, local.isScaleAcrossMain());
        EXPECT_EQ(before, m->display_ref());  // no reference kept
        // An unfiled object has no owner. Taking one reference and giving it back brings the count
        // to zero and deletes it; a filed one goes when the registry is cleared.
        if (!c.filed) {
            m->get_ref("test");
            m->rel_ref("test");
        }
        QvMCluster::clearRegistry();
    }
}

// The fields differ in kind: text, a number too large for 32 bits, a floating-point value, a small
// integer, a list and the heartbeat status. The fraction 0.75 has an exact binary form, so it can
// be compared for equality after the trip.
TEST(QvMachineCodingTest, RoundTripThroughMemoryStream) {
    QvMachine out;
    out.setName("coded.host");
    out.set_architecture("aarch64");
    out.set_disk(123456789012L);
    out.set_load_average(0.75);
    out.set_sector(9);
    out.append_step("coded.host.4.0");
    out.setMachineHeartbeatStatusValue(HB_UP);
    Bytes bytes = encoded([&](QvStream& s) { return out.route(s) == 1; });

    QvMachine in;
    DecodeStream stream(bytes);
    ASSERT_EQ(1, in.route(*stream));
    EXPECT_STREQ("coded.host", in.getName().c_str());
    EXPECT_STREQ("aarch64", in.get_architecture().c_str());
    EXPECT_EQ(123456789012L, in.get_disk());
    EXPECT_EQ(0.75, in.get_load_average());
    EXPECT_EQ(9, in.get_sector());
    ASSERT_EQ(1, in.get_step_list().size());
    EXPECT_EQ(HB_UP, in.machineHeartbeatStatusValue());

    // A named machine does not let a peer rename it in place.
    QvMachine other;
    other.setName("another.host");
    DecodeStream again(bytes);
    EXPECT_EQ(0, other.route(*again));
    EXPECT_STREQ("another.host", other.getName().c_str());
}

// The adapter list: a plain adapter and an aggregate with its members go
// through with their addresses and heartbeat status; an empty list writes
// nothing, so such a record codes as it did without adapters.
TEST(QvMachineCodingTest, AdaptersRoundTripAndAnEmptyListWritesNothing) {
    QvMachine bare;
    bare.setName("coded.host");
    // The size of a record without adapters is the yardstick: the same machine with adapters must
    // code longer.
    Bytes without = encoded([&](QvStream& s) { return bare.route(s) == 1; });

    QvMachine out;
    out.setName("coded.host");
    QvAdapter* eth = new QvAdapter;
    eth->adapterName("eth0");
    eth->networkType("ethernet");
    eth->interfaceAddress(AfInet, "10.0.0.5", "255.255.255.0");
    eth->interfaceAddress(AfInet6, "fd00::5", "ffff:ffff::");
    eth->setAdapterHeartbeatStatusValue(HB_DOWN);
    eth->adapterConfigStateValue(QvAdapter::ADAPTER_STATUS_EPERM);
    out.addAdapter(eth);
    QvAggregateAdapter* bond = new QvAggregateAdapter;
    bond->adapterName("bond0");
    QvAdapter* member = new QvAdapter;
    member->adapterName("ib0");
    member->interfaceAddress(AfInet, "10.1.0.5", "255.255.0.0");
    // The member is added to the aggregate and not to the machine, so the machine's own list holds
    // two adapters, and ib0 is reached through bond0.
    bond->addMemberAdapter(member);
    out.addAdapter(bond);
    Bytes bytes = encoded([&](QvStream& s) { return out.route(s) == 1; });
    EXPECT_LT(without.size(), bytes.size());

    QvMachine in;
    DecodeStream stream(bytes);
    ASSERT_EQ(1, in.route(*stream));
    ASSERT_EQ(2u, in.adapters().size());
    QvAdapter* a = in.adapters()[0];
    EXPECT_STREQ("eth0", a->adapterName().c_str());
    EXPECT_STREQ("ethernet", a->networkType().c_str());
    EXPECT_STREQ("10.0.0.5", a->interfaceAddress(AfInet).c_str());
    EXPECT_STREQ("ffff:ffff::", a->interfaceNetmask(AfInet6).c_str());
    EXPECT_EQ(HB_DOWN, a->adapterHeartbeatStatusValue());
    // Nothing above sets the connection state; it follows from the heartbeat status being down.
    // The configuration state is separate and keeps the value it was given.
    EXPECT_EQ(QvAdapter::ADAPTER_STATUS_NOT_CONNECTED, a->adapterConnectionStateValue());
    EXPECT_EQ(QvAdapter::ADAPTER_STATUS_EPERM, a->adapterConfigStateValue());
    // A daemon's own record of the adapter takes every reported value.
    QvAdapter copy;
    copy.copyReportedValues(*a);
    EXPECT_STREQ("eth0", copy.adapterName().c_str());
    EXPECT_STREQ("ethernet", copy.networkType().c_str());
    EXPECT_STREQ("10.0.0.5", copy.interfaceAddress(AfInet).c_str());
    EXPECT_STREQ("ffff:ffff::", copy.interfaceNetmask(AfInet6).c_str());
    EXPECT_EQ(HB_DOWN, copy.adapterHeartbeatStatusValue());
    EXPECT_EQ(QvAdapter::ADAPTER_STATUS_NOT_CONNECTED, copy.adapterConnectionStateValue());
    EXPECT_EQ(QvAdapter::ADAPTER_STATUS_EPERM, copy.adapterConfigStateValue());
    // The aggregate has to come back as its own type, since the cast on the next line relies on
    // it.
    ASSERT_TRUE(in.adapters()[1]->isAggregate());
    QvAggregateAdapter* b = static_cast<QvAggregateAdapter*>(in.adapters()[1]);
    ASSERT_EQ(1u, b->memberAdapters().size());
    EXPECT_STREQ("ib0", b->memberAdapters()[0]->adapterName().c_str());
    EXPECT_STREQ("255.255.0.0", b->memberAdapters()[0]->interfaceNetmask(AfInet).c_str());

    // Back up: connected again; an equal status changes nothing.
    a->setAdapterHeartbeatStatusValue(HB_UP);
    EXPECT_EQ(QvAdapter::ADAPTER_STATUS_GOOD, a->adapterConnectionStateValue());
    // A region that is down cuts the adapter off just as a down adapter does, so the state leaves
    // GOOD again.
    a->setAdapterHeartbeatStatusValue(HB_REGION_DOWN);
    EXPECT_EQ(QvAdapter::ADAPTER_STATUS_NOT_CONNECTED, a->adapterConnectionStateValue());
    EXPECT_STREQ("HB_REGION_DOWN", QvAdapter::heartbeatStatusName(a->adapterHeartbeatStatusValue()));

    // Scrubbing leaves out adapters without a name.
    QvAdapter* nameless = new QvAdapter;
    // This makes three adapters. Scrubbing takes out the one without a name and keeps the two that
    // were read.
    in.addAdapter(nameless);
    in.scrubAdapterList();
    EXPECT_EQ(2u, in.adapters().size());
}

TEST(QvAdapterTest, EveryStateHasItsName) {
    // The position in the table is the status value, so the order matters. Several values share a
    // name, which means a name cannot be turned back into its status.
    const char* names[] = {"READY",          "ErrNotConnected", "ErrNotInitialized", "ErrWKDL",     "ErrWKDL",
                           "ErrAdapter",     "ErrInternal",     "ErrPerm",           "ErrVHMZ",     "ErrInternal",
                           "ErrInternal",    "ErrDown",         "ErrAdapter",        "ErrInternal", "ErrType",
                           "ErrWKDLVersion", "NOT READY",       "ErrHBT",            "ErrHBT",      "ErrHBTVersion",
                           "ErrDown",        "ErrNotConfigured", "NOT READY"};
    for (int st = 0; st < (int)(sizeof(names) / sizeof(names[0])); st++)
        EXPECT_STREQ(names[st], QvAdapter::adapterStatusName(st)) << st;
    // A value below the table gives a name as well instead of reading outside it.
    EXPECT_STREQ("NOT READY", QvAdapter::adapterStatusName(-1));
}

// A transaction that does no work of its own and serves to choose fields. It lets every element be
// routed and offers its list of wanted fields, or null when that list is empty.
class FieldFilter : public TransAction {
public:
    int enableRoute(Element*) override { return 1; }
    Vector<int>* specificationVector() override { return wanted.size() > 0 ? &wanted : nullptr; }
    void do_command() override {}
    Vector<int> wanted;
};

// Under a transaction that asks for some fields, the name and those go.
TEST(QvMachineCodingTest, RunningTransactionChoosesTheFields) {
    QvMachine out;
    out.setName("f");
    out.set_disk(7);
    out.set_sector(3);
    FieldFilter filter;
    filter.wanted.insert(QV_VarSector);
    // Coding asks the running thread for its transaction, so the filter takes effect without being
    // passed to route. The previous one is put back before the filter, a local object, goes out of
    // scope.
    TransAction* previous = Thread::getThread()->setTransaction(&filter);
    Bytes bytes = encoded([&](QvStream& s) { return out.route(s) == 1; });
    Thread::getThread()->restoreTransaction(previous);
    // The name element is a tagged string.
    Bytes expected = words({QV_MachineType, QV_VarMachineName, QV_StringType}) + xdrString("f") +
               words({QV_VarSector, QV_IntegerType, 3, QV_EndOfContext});
    // The disk was set to 7 but not asked for, so no trace of it may appear. The name goes first
    // although it was not in the list either, then the sector with its value 3 and the end mark.
    EXPECT_EQ(expected, bytes);
}

}  // namespace

// ---- Machine group instances ----------------------------------------------

// The instance goes through a memory stream and comes back alike, read in
// place or made by the context factory from its type, at every peer version.
TEST(QvMachineGroupInstanceTest, RoundTripAtEachPeerVersion) {
    QvMachineGroupInstance out;
    // A value beyond 32 bits shows that the swap space is coded in full width.
    out.set_swap_space(1L << 33);
    for (int version : {99, 150, 200, 230}) {
        SCOPED_TRACE(version);
        Bytes bytes = encoded([&](QvStream& s) {
            // Writer and reader must be set to the same peer version, since each stream is told it
            // separately.
            s.peerVersion(version);
            return out.route(s) == 1;
        });
        QvMachineGroupInstance in;
        {
            DecodeStream stream(bytes);
            (*stream).peerVersion(version);
            ASSERT_EQ(1, in.route(*stream));
            // Reading has to use up all the bytes; anything left over would mean that writer and
            // reader disagree about the layout.
            EXPECT_TRUE(stream.atEnd());
        }
        EXPECT_EQ(1L << 33, in.get_swap_space());

        DecodeStream stream(bytes);
        (*stream).peerVersion(version);
        // Starting from null makes the decoder create the object from the type in the stream,
        // instead of filling one the caller supplies.
        Element* made = nullptr;
        ASSERT_EQ(1, Element::route_decode(*stream, made));
        QvMachineGroupInstance* got = dynamic_cast<QvMachineGroupInstance*>(made);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(QV_MachineGroupInstanceType, got->sub_type());
        EXPECT_EQ(1L << 33, got->get_swap_space());
        // The object made by the decoder has no owner yet, so taking and giving back one reference
        // deletes it.
        got->get_ref("test");
        got->rel_ref("test");
    }
}

// Swap space never separates instances; the copy keeps fields and name but
// no members; the change bits mark the swap space and can be set whole.
TEST(QvMachineGroupInstanceTest, SimilarityCopyAndChangeBits) {
    QvMachineGroupInstance a;
    a.setName("mg1.1");
    a.set_swap_space(100);
    EXPECT_TRUE(a.changeBits().isSet(QV_VarMachineGroupInstanceSwapSpace));
    QvMachineGroupInstance b(a);
    EXPECT_STREQ("mg1.1", b.getName().c_str());
    EXPECT_EQ(100, b.get_swap_space());
    // The original's swap space is still marked as changed; the copy takes the value but starts
    // with no marks.
    EXPECT_TRUE(b.changeBits().isEmpty());
    b.set_swap_space(-1);
    // The two hold 100 and -1 at this point and must be alike in both directions, which is what
    // lets a report's swap space be moved to the machine without splitting instances.
    EXPECT_TRUE(a.similar_machine_group_instance(b));
    EXPECT_TRUE(b.similar_machine_group_instance(a));

    b.setChangeBits();
    b.changeBits().reset(QV_VarMachineGroupInstanceSwapSpace);
    EXPECT_FALSE(b.changeBits().isSet(QV_VarMachineGroupInstanceSwapSpace));
}

TEST(QvMachineGroupInstanceTest, MembersByNameAndTheMachinesReference) {
    QvMachineGroupInstance* instance = new QvMachineGroupInstance;
    instance->get_ref("test");
    QvMachine m1, m2, same_name;
    m1.setName("mgi-a");
    m2.setName("mgi-b");
    same_name.setName("mgi-a");
    // The steps run in order, each building on the members left by the one before. Adding goes by
    // name, so a second machine called mgi-a is refused, but removing needs the very machine that
    // was added: the namesake cannot take the first one out.
    struct Step {
        const char* what;
        std::function<int()> act;
        int result;
        int members;
    } steps[] = {
        {"add a", [&] { return instance->add_machine(&m1); }, 1, 1},
        {"add a again", [&] { return instance->add_machine(&m1); }, 0, 1},
        {"add another machine named a", [&] { return instance->add_machine(&same_name); }, 0, 1},
        {"add b", [&] { return instance->add_machine(&m2); }, 1, 2},
        {"remove the other a", [&] { return instance->remove_machine(&same_name); }, 0, 2},
        {"remove a", [&] { return instance->remove_machine(&m1); }, 1, 1},
        {"remove a again", [&] { return instance->remove_machine(&m1); }, 0, 1},
        {"add null", [&] { return instance->add_machine(nullptr); }, 0, 1},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.result, s.act()) << s.what;
        EXPECT_EQ(s.members, instance->member_count()) << s.what;
    }
    EXPECT_TRUE(instance->is_member("mgi-b"));
    EXPECT_FALSE(instance->is_member("mgi-a"));

    // The machine holds one reference; get hands out one more.
    EXPECT_EQ(nullptr, m1.get_machine_group_instance());
    m1.set_machine_group_instance(instance);
    // One reference is the test's and one the machine's. The getter makes it three, and setting
    // the machine's instance to null gives the machine's back.
    EXPECT_EQ(2, instance->display_ref());
    QvMachineGroupInstance* held = m1.get_machine_group_instance();
    EXPECT_EQ(instance, held);
    EXPECT_EQ(3, instance->display_ref());
    held->rel_ref("test");
    m1.set_machine_group_instance(nullptr);
    EXPECT_EQ(1, instance->display_ref());
    // After the next line the machine's reference is the last one, so the instance lives until m2
    // is destroyed at the end of the test.
    m2.set_machine_group_instance(instance);  // released when m2 goes
    instance->rel_ref("test");
}

// A group files its instances by name, finds a similar one for a candidate
// (never the candidate itself) and names new ones apart from those filed.
TEST(QvMachineGroupInstanceTest, TheGroupFilesFindsAndNamesItsInstances) {
    QvMachineGroup* group = new QvMachineGroup;
    group->get_ref("test");
    group->setName("mg");
    QvMachineGroupInstance* candidate = new QvMachineGroupInstance;
    candidate->get_ref("test");
    EXPECT_EQ(nullptr, group->find_similar_machine_group_instance(candidate));  // none filed

    QvMachineGroupInstance* first = new QvMachineGroupInstance;
    // The name is the group's own name, a dot and a number. Asking for it files nothing; that
    // takes the add call below.
    first->setName(group->generate_machine_group_instance_name());
    EXPECT_STREQ("mg.1", first->getName().c_str());
    QvMachineGroupInstance* unnamed = new QvMachineGroupInstance;
    unnamed->get_ref("test");
    QvMachineGroupInstance* twin = new QvMachineGroupInstance;
    twin->get_ref("test");
    twin->setName("mg.1");
    struct Filing {
        const char* what;
        QvMachineGroupInstance* instance;
        int result;
        int count;
    } filings[] = {
        {"first", first, 1, 1},
        {"the same again", first, 0, 1},
        {"another of that name", twin, 0, 1},
        {"unnamed", unnamed, 0, 1},
        {"null", nullptr, 0, 1},
    };
    // Only the first filing succeeds. The refused ones leave the count at 1, whether the cause is
    // a repeat, a name already taken, no name or null.
    for (const Filing& f : filings) {
        EXPECT_EQ(f.result, group->add_machine_group_instance(f.instance)) << f.what;
        EXPECT_EQ(f.count, group->machine_group_instance_count()) << f.what;
    }
    // The instance was never referenced by the test, so the 1 is the group's, and refusing the
    // second filing added nothing.
    EXPECT_EQ(1, first->display_ref());  // the group's only
    // The name mg.1 is now taken, so the next free one is offered.
    EXPECT_STREQ("mg.2", group->generate_machine_group_instance_name().c_str());

    candidate->set_swap_space(4096);  // swap space does not tell instances apart
    // Neither twin nor unnamed was filed, so first is the one instance that can be found, and it
    // comes back with a reference of its own.
    QvMachineGroupInstance* similar = group->find_similar_machine_group_instance(candidate);
    EXPECT_EQ(first, similar);
    EXPECT_EQ(2, first->display_ref());
    similar->rel_ref("test");
    EXPECT_EQ(nullptr, group->find_similar_machine_group_instance(first));  // never itself

    QvMachineGroupInstance* found = group->find_machine_group_instance("mg.1");
    EXPECT_EQ(first, found);
    found->rel_ref("test");
    EXPECT_EQ(nullptr, group->find_machine_group_instance("mg.9"));
    EXPECT_EQ(0, group->delete_machine_group_instance("mg.9"));
    // Keeps the instance alive through the deletion, so that its count can be read afterwards.
    first->get_ref("test");
    EXPECT_EQ(1, group->delete_machine_group_instance("mg.1"));
    EXPECT_EQ(1, first->display_ref());  // the group's reference went
    EXPECT_EQ(0, group->machine_group_instance_count());
    first->rel_ref("test");

    // A group that goes releases what it still files.
    QvMachineGroupInstance* kept = new QvMachineGroupInstance;
    kept->get_ref("test");
    kept->setName("mg.3");
    EXPECT_EQ(1, group->add_machine_group_instance(kept));
    // This was the group's last reference. As the group goes it gives back the one it held on the
    // filed instance, whose count falls from 2 to 1, the test's own.
    group->rel_ref("test");
    EXPECT_EQ(1, kept->display_ref());
    kept->rel_ref("test");
    // The group refused or was never offered these three, so the test's references are the last
    // and giving them back deletes the instances.
    for (QvMachineGroupInstance* i : {candidate, unnamed, twin}) i->rel_ref("test");
}
