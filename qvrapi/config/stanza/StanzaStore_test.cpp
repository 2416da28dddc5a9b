// The stanza objects of a read configuration: the store's lookups and
// defaults, this_cluster's settings, the machines re-read from their
// stanzas, the configuration count of every read, and the stanza classes'
// coding on memory streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ConfigFixtures.h"
#include "support/ObjectCoding.h"
#include "config/QvClass.h"
#include "config/QvCluster.h"
#include "config/QvGroup.h"
#include "config/QvMCluster.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvMachineGroupInstance.h"
#include "config/QvRegion.h"
#include "config/QvUser.h"
#include "sdo/Elements.h"

namespace {

// EXECUTE is written in terms of LOCAL, so the lookup of it under qv_cluster is expected to give
// the expanded /opt/q/execute. CLUSTER_NAME is alpha, which is also the label of a multicluster
// stanza in ADMIN; getMCluster is expected to return the entry of that name.
const char* const CONFIG =
    "ADMIN_FILE = Quivr_admin\n"
    "CLUSTER_NAME = alpha\n"
    "SCHEDD_INTERVAL = 60\n"
    "LOCAL = /opt/q\n"
    "EXECUTE = $(LOCAL)/execute\n";

// In the form the configuration tool writes: labels, then body lines.
const char* const ADMIN =
    "default: type = machine\n"
    "   region = east\n"
    "node1: type = machine\n"
    "   gateway = true\n"
    "node2: type = machine\n"
    "   region = west\n"
    "default: type = class\n"
    "   nice = 5\n"
    "small: type = class\n"
    "   max_jobs = 4\n"
    "alice: type = user\n"
    "   max_jobs = 2\n"
    "staff: type = group\n"
    "   priority = 3\n"
    "rack1: type = machine_group\n"
    "   name_server = 1\n"
    "east: type = region\n"
    "   region_mgr_list = node1 node3\n"
    "alpha: type = multicluster\n"
    "   ssl_port = 9700\n"
    "beta: type = multicluster\n";

// A missing stanza becomes a readable text, so that a comparison fails with a message instead of
// ending the test program on a null pointer. The reference stays with the caller.
std::string valueOf(QvStanza* s, const char* keyword) {
    if (s == nullptr) return "<no stanza>";
    return s->text(keyword).c_str();
}

// Each lookup's reference is released here.
std::string lookedUp(QvStanza* s, const char* keyword) {
    // The value is copied before the reference is given back, because the stanza may be gone after
    // rel_ref.
    std::string v = valueOf(s, keyword);
    if (s != nullptr) s->rel_ref("test");
    return v;
}

// Gives each test a scratch directory and a way to read a configuration from two texts. gtest
// makes a new fixture object for every test, so the directory is not shared between them.
class StanzaStoreTest : public ::testing::Test {
protected:
    // The stores are static and outlive the fixture object. Without this a stanza loaded by one
    // test would still be found by the next, and the tests that count stanzas would depend on the
    // order they run in.
    void TearDown() override { QvConfig::initialize(); }

    // Uses EXPECT because gtest's ASSERT macros cannot return from a function that has a result. A
    // failed read therefore comes back as a null pointer, and each caller stops on it with an
    // ASSERT of its own. The stores are filled by the separate call of QvConfig::load.
    std::unique_ptr<Configuration> read(const char* config, const char* admin) {
        ReadResult r = readWritten(dir, config, admin);
        EXPECT_TRUE(r.config != nullptr) << r.errors;
        return std::move(r.config);
    }

    ScratchDir dir;
};

TEST_F(StanzaStoreTest, LookupsDefaultsAndTheLocalCluster) {
    std::unique_ptr<Configuration> config = read(CONFIG, ADMIN);
    ASSERT_TRUE(config);
    // An ASSERT, since the rest of the test dereferences what the load puts in place.
    ASSERT_EQ(1, QvConfig::load(*config));

    // Keywords are looked up in upper case although ADMIN writes them in lower case. The two rows
    // for small show where a value comes from: MAX_JOBS 4 stands in its own stanza, NICE 5 only in
    // the default stanza of its kind.
    struct Case {
        const char* name;
        QV_Type kind;
        const char* keyword;
        const char* value;
        const char* typeName;
    } cases[] = {
        {"small", QV_ClassType, "NICE", "5", "QvClass"},
        {"small", QV_ClassType, "MAX_JOBS", "4", "QvClass"},
        {"alice", QV_UserType, "MAX_JOBS", "2", "QvUser"},
        {"staff", QV_GroupType, "PRIORITY", "3", "QvGroup"},
        {"rack1", QV_MachineGroupType, "NAME_SERVER", "1", "QvMachineGroup"},
        {"east", QV_RegionType, "REGION_MGR_LIST", "node1 node3", "QvRegion"},
        {"alpha", QV_MClusterType, "SSL_PORT", "9700", "QvMCluster"},
        {"beta", QV_MClusterType, "SSL_PORT", "9607", "QvMCluster"},  // table default
        {"qv_cluster", QV_ClusterType, "EXECUTE", "/opt/q/execute", "QvCluster"},
        {"node2", QV_MachineType, "REGION", "west", "QvStanza"},
        {"node1", QV_MachineType, "REGION", "east", "QvStanza"},  // from "default"
    };
    for (const Case& c : cases) {
        QvStanza* s = QvConfig::find_stanza(c.name, c.kind);
        ASSERT_NE(nullptr, s) << c.name;
        EXPECT_STREQ(c.typeName, s->type_name()) << c.name;
        EXPECT_EQ(c.kind, s->sub_type()) << c.name;
        EXPECT_EQ(c.value, valueOf(s, c.keyword)) << c.name << " " << c.keyword;
        // True only while no further configuration has been read; a later read ends it even before
        // that one is loaded, as the test of the configuration count checks.
        EXPECT_TRUE(s->isCurrent()) << c.name;
        // The store's and ours; the multicluster registry and this_cluster
        // hold one more.
        int more = c.kind == QV_MClusterType || c.kind == QV_ClusterType ? 1 : 0;
        // For example 2 for small, but 3 for alpha and for qv_cluster. The count includes the
        // reference find_stanza just handed out, so it has to be taken before rel_ref.
        EXPECT_EQ(2 + more, s->display_ref()) << c.name;
        s->rel_ref("test");
    }

    // A missing name: find gives nothing, get gives the default stanza,
    // which every kind has even when none was written.
    EXPECT_EQ(nullptr, QvConfig::find_stanza("large", QV_ClassType));
    EXPECT_EQ("5", lookedUp(QvConfig::get_stanza("large", QV_ClassType), "NICE"));
    QvStanza* userDefault = QvConfig::get_stanza("bob", QV_UserType);
    ASSERT_NE(nullptr, userDefault);
    EXPECT_TRUE(userDefault->isDefault());
    userDefault->rel_ref("test");
    // Stanzas are not filed under the job kind; add_stanza is expected to refuse it as well.
    EXPECT_EQ(nullptr, QvConfig::find_stanza("x", QV_JobType));

    ASSERT_NE(nullptr, QvConfig::this_cluster);
    QvCluster& cluster = *QvConfig::this_cluster;
    // The 60 is written in CONFIG. The five settings after it appear in neither text, so the
    // values expected for them are defaults.
    EXPECT_EQ(60, cluster.get_schedd_interval());
    EXPECT_EQ(0, cluster.get_ckpt_cleanup_interval());
    EXPECT_STREQ("/tmp", cluster.get_comm_directory().c_str());
    EXPECT_EQ(300, cluster.get_machine_update_interval());
    EXPECT_EQ(9618, cluster.get_resd_stream_port());
    EXPECT_EQ(AF_INET, cluster.internalDaemonSocketFamily());
    // ADMIN holds three machine stanzas, but the one labelled default describes no machine and is
    // left out, which leaves two.
    std::vector<string> machines = cluster.get_machine_list();
    ASSERT_EQ(2u, machines.size());
    EXPECT_STREQ("node1", machines[0].c_str());
    EXPECT_STREQ("node2", machines[1].c_str());

    // The region's region_mgr_list decides, not the machine stanzas: node3 is accepted without
    // having a stanza, and node2 is refused although it has one. An unknown region gives false,
    // not an error.
    EXPECT_TRUE(cluster.checkRegionManager("east", "node3"));
    EXPECT_FALSE(cluster.checkRegionManager("east", "node2"));
    EXPECT_FALSE(cluster.checkRegionManager("north", "node1"));
    std::vector<string> regions = cluster.get_region_list();
    ASSERT_EQ(1u, regions.size());
    EXPECT_STREQ("east", regions[0].c_str());
    QvRegion* east = cluster.getRegion("east");
    ASSERT_NE(nullptr, east);
    EXPECT_EQ(-1, east->oldestRegMgrVersion());
    // The -1 stands for no version given yet. From then on the lowest one is kept: 230 is taken,
    // 240 changes nothing, 200 replaces 230.
    east->oldestRegMgrVersion(230);
    east->oldestRegMgrVersion(240);
    east->oldestRegMgrVersion(200);
    EXPECT_EQ(200, east->oldestRegMgrVersion());
    east->rel_ref("test");

    // Neither an unknown nor a null service name has a port, and -1 can't be mistaken for one.
    EXPECT_EQ(-1, QvCluster::getServicePort("no-such-quiverstack-service", 1));
    EXPECT_EQ(-1, QvCluster::getServicePort(nullptr, 1));

    QvMCluster* own = cluster.getMCluster();
    ASSERT_NE(nullptr, own);
    EXPECT_STREQ("alpha", own->getName().c_str());
    own->rel_ref("test");

    // ADMIN writes rack1 but no default machine group, so this pointer shows that the load makes
    // the default itself.
    ASSERT_NE(nullptr, QvMachineGroup::default_values);
    EXPECT_TRUE(QvMachineGroup::default_values->isDefault());
}

TEST_F(StanzaStoreTest, MachinesAreReadFromTheirStanzas) {
    std::unique_ptr<Configuration> config = read(CONFIG, ADMIN);
    ASSERT_TRUE(config);
    // This machine is made by hand, apart from those the load files. The same object is tried
    // before and after the load, to show that reInit depends on the loaded stores and not on a
    // configuration that has merely been read.
    QvMachine loose;
    loose.setName("node2");
    EXPECT_EQ(0, loose.reInit()) << "no default machine stanza before a load";

    ASSERT_EQ(1, QvConfig::load(*config));
    // find_machine gives the base class, and the calls below need QvMachine. A cast of null gives
    // null, so the one ASSERT covers both a missing machine and one of another class.
    QvMachine* node1 = dynamic_cast<QvMachine*>(Machine::find_machine("node1"));
    ASSERT_NE(nullptr, node1) << "the machines of the configuration are filed";
    EXPECT_TRUE(node1->settings().boolean("GATEWAY"));
    // The stanza of node1 sets only the gateway, so its region comes from the default machine
    // stanza.
    EXPECT_STREQ("east", node1->getMyRegion().c_str());
    EXPECT_TRUE(node1->isCurrent());

    EXPECT_EQ(1, loose.reInit());
    EXPECT_STREQ("west", loose.getMyRegion().c_str());
    // A machine without a stanza of its own takes the default one.
    QvMachine other;
    other.setName("node9");
    EXPECT_EQ(1, other.reInit());
    EXPECT_STREQ("east", other.getMyRegion().c_str());
}

// A machine's group from its stanza ("+others" when it names none, none for
// a host outside the configuration), its resources, and what the groups
// keep across a reread: instances and members move to the new group
// objects, the generated group stays.
TEST_F(StanzaStoreTest, MachineGroupsAndResourcesOutliveAReread) {
    // Of the four resource words two are malformed: bad has no parentheses, and Junk(x) holds
    // neither a number nor ALL. Two resources are therefore expected on node1, and none on node2,
    // which names no resources.
    const char* admin =
        "node1: type = machine\n"
        "   machine_group = rack1\n"
        "   resources = ConsumableCpus(ALL) ConsumableMemory(4096) bad Junk(x)\n"
        "node2: type = machine\n"
        "rack1: type = machine_group\n";
    std::unique_ptr<Configuration> config = read(CONFIG, admin);
    ASSERT_TRUE(config);
    ASSERT_EQ(1, QvConfig::load(*config));
    QvMachine* node1 = dynamic_cast<QvMachine*>(Machine::find_machine("node1"));
    QvMachine* node2 = dynamic_cast<QvMachine*>(Machine::find_machine("node2"));
    ASSERT_NE(nullptr, node1);
    ASSERT_NE(nullptr, node2);
    QvResource* cpus = node1->getResource("ConsumableCpus", 0);
    ASSERT_NE(nullptr, cpus);
    EXPECT_TRUE(cpus->allSpecified());
    QvResource* memory = node1->getResource("ConsumableMemory", 0);
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(4096, memory->initialValue());
    EXPECT_FALSE(memory->allSpecified());
    EXPECT_EQ(2, node1->resourceList().count()) << "the malformed words are left out";
    EXPECT_EQ(nullptr, node2->getResource("ConsumableCpus", 0));

    // Both calls hand out references, which are given back below, before the second read.
    QvMachineGroup* rack = node1->get_machine_group();
    QvMachineGroup* others = node2->get_machine_group();
    ASSERT_NE(nullptr, rack);
    ASSERT_NE(nullptr, others);
    EXPECT_STREQ("rack1", rack->getName().c_str());
    EXPECT_STREQ(QV_GENERATED_MACHINE_GROUP, others->getName().c_str());
    QvMachine outside;
    outside.setName("node9");
    ASSERT_EQ(1, outside.reInit());
    EXPECT_EQ(nullptr, outside.get_machine_group());

    QvMachineGroupInstance* instance = new QvMachineGroupInstance;
    // The name comes from the group's own numbering. After the reread the new rack1 object must
    // not hand out rack1.1 again, as it would if it began to count afresh.
    instance->setName(rack->generate_machine_group_instance_name());
    ASSERT_EQ(1, rack->add_machine_group_instance(instance));  // the group's only reference
    ASSERT_EQ(1, rack->add_member_machine(node1));
    ASSERT_EQ(1, others->add_member_machine(node2));
    rack->rel_ref("test");
    others->rel_ref("test");
    // Makes the running value differ from the configured 4096, so that the check after the reread
    // can tell a kept value, 1024, from one that was reset.
    memory->initial(1024);  // as a report lowers it

    // The same text is read once more, so that whatever differs below comes from the reread and
    // not from a changed configuration.
    std::unique_ptr<Configuration> again = read(CONFIG, admin);
    ASSERT_TRUE(again);
    ASSERT_EQ(1, QvConfig::load(*again));
    QvResource* memory_now = node1->getResource("ConsumableMemory", 0);
    ASSERT_NE(nullptr, memory_now);
    EXPECT_EQ(1024, memory_now->initialValue()) << "configured as before: what the report made of it stays";
    QvMachineGroup* rack_now = node1->get_machine_group();
    QvMachineGroup* others_now = node2->get_machine_group();
    ASSERT_NE(nullptr, rack_now);
    EXPECT_NE(rack, rack_now) << "a new group object";
    EXPECT_EQ(1, rack_now->machine_group_instance_count());
    EXPECT_EQ(1, rack_now->member_machine_count());
    EXPECT_STRNE(rack_now->generate_machine_group_instance_name().c_str(), "rack1.1")
        << "the numbering goes on";
    EXPECT_EQ(others, others_now) << "the generated group stays";
    EXPECT_EQ(1, others_now->member_machine_count());
    UiList<QvMachine> listed;
    // The functor puts the machines it is shown into the list, and the one taken out carries a
    // reference, which is given back at the end of the test.
    MachineListFunctor collect(&listed);
    rack_now->traverseMemberMachines(collect, 0);
    ASSERT_EQ(1, listed.size());
    QvMachine* first = listed.delete_first();
    EXPECT_EQ(node1, first);
    first->rel_ref("test");
    rack_now->rel_ref("test");
    others_now->rel_ref("test");
}

// What a region manager told the region at run time outlives a reread;
// before any notice the stanza's heartbeat values are in force.
TEST_F(StanzaStoreTest, RegionRunTimeValuesOutliveAReread) {
    const char* admin =
        "east: type = region\n"
        "   region_mgr_list = node1\n"
        "   adapter_heartbeat_interval = 12\n"
        "west: type = region\n";
    std::unique_ptr<Configuration> config = read(CONFIG, admin);
    ASSERT_TRUE(config);
    ASSERT_EQ(1, QvConfig::load(*config));
    QvRegion* east = QvConfig::this_cluster->getRegion("east");
    QvRegion* west = QvConfig::this_cluster->getRegion("west");
    ASSERT_NE(nullptr, east);
    ASSERT_NE(nullptr, west);
    // The 12 is written in east's stanza. The retries of east and the interval of west are written
    // nowhere, so 2 and 30 are defaults.
    EXPECT_EQ(12, east->adapterHeartbeatInterval());
    EXPECT_EQ(2, east->adapterHeartbeatRetries());
    EXPECT_EQ(30, west->adapterHeartbeatInterval());
    // Both changes are made on the loaded object only. The text read again knows neither the 5 nor
    // the active manager, so finding them later proves that they were carried over to the new
    // region object.
    east->adapterHeartbeatRetries(5);
    east->set_activeRegMgr("node1");
    east->rel_ref("test");
    west->rel_ref("test");

    std::unique_ptr<Configuration> again = read(CONFIG, admin);
    ASSERT_TRUE(again);
    ASSERT_EQ(1, QvConfig::load(*again));
    QvRegion* now = QvConfig::this_cluster->getRegion("east");
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(12, now->adapterHeartbeatInterval());
    EXPECT_EQ(5, now->adapterHeartbeatRetries());
    string active;
    EXPECT_STREQ("node1", now->get_activeRegMgr(active).c_str());
    now->rel_ref("test");
}

TEST_F(StanzaStoreTest, EveryReadMovesTheCountAndOldStanzasAreNotCurrent) {
    // The count belongs to the whole process, and tests run earlier have moved it too. The checks
    // are therefore made relative to this value.
    int before = QvConfig::global_config_count.load();
    std::unique_ptr<Configuration> first = read(CONFIG, ADMIN);
    ASSERT_TRUE(first);
    // The read moves the count, before any load, and the configuration keeps the number it was
    // read under. Its stanzas carry the same number, which is what makes small current below.
    EXPECT_EQ(before + 1, QvConfig::global_config_count.load());
    EXPECT_EQ(before + 1, first->configCount());
    ASSERT_EQ(1, QvConfig::load(*first));
    QvStanza* small = QvConfig::find_stanza("small", QV_ClassType);
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(before + 1, small->get_config_count());
    EXPECT_TRUE(small->isCurrent());

    // A read that fails leaves the count where it was.
    ReadResult broken = readWritten(dir, CONFIG, "small: type = nosuchkind\n");
    EXPECT_FALSE(broken.config);
    EXPECT_EQ(before + 1, QvConfig::global_config_count.load());

    std::unique_ptr<Configuration> second = read(CONFIG, ADMIN);
    ASSERT_TRUE(second);
    EXPECT_EQ(before + 2, QvConfig::global_config_count.load());
    // The stanza carries before + 1 while the count now stands at before + 2. This is checked
    // ahead of the load to show that reading alone makes it outdated.
    EXPECT_FALSE(small->isCurrent()) << "read in the configuration before";
    ASSERT_EQ(1, QvConfig::load(*second));
    QvStanza* again = QvConfig::find_stanza("small", QV_ClassType);
    ASSERT_NE(nullptr, again);
    // Our reference keeps the old object alive, so the new one cannot have been given its address
    // and the comparison means what it says.
    EXPECT_NE(small, again);
    EXPECT_TRUE(again->isCurrent());
    // The old stanza lives on while we hold it; the store let it go.
    EXPECT_EQ(1, small->display_ref());
    small->rel_ref("test");
    again->rel_ref("test");
}

// The name zeta is added before eta, so the walk can give eta first only by sorting on names.
// Adding zeta again must return the object already filed.
TEST_F(StanzaStoreTest, AddStanzaFilesOnceAndTraversesInNameOrder) {
    QvStanza* a = QvConfig::add_stanza("zeta", QV_ClassType);
    QvStanza* b = QvConfig::add_stanza("eta", QV_ClassType);
    QvStanza* again = QvConfig::add_stanza("zeta", QV_ClassType);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, again);
    EXPECT_NE(nullptr, dynamic_cast<QvClass*>(a));
    EXPECT_EQ(nullptr, QvConfig::add_stanza("", QV_ClassType));
    EXPECT_EQ(nullptr, QvConfig::add_stanza("x", QV_JobType));
    std::vector<std::string> walked;
    // The callback gets the last argument back as arg, here the vector to fill. Two stanzas are
    // walked although add_stanza succeeded three times.
    EXPECT_EQ(2, QvConfig::traverse_stanzas(
                     QV_ClassType,
                     [](QvStanza* s, void* arg) {
                         static_cast<std::vector<std::string>*>(arg)->push_back(s->getName().c_str());
                         return 1;
                     },
                     &walked));
    EXPECT_EQ((std::vector<std::string>{"eta", "zeta"}), walked);
    // The pointers a and again are one object, but each call of add_stanza handed out a reference,
    // so it is released twice.
    for (QvStanza* s : {a, b, again}) s->rel_ref("test");

    QvMachineGroup* group = QvMachineGroup::add_machine_group("default");
    // The name default is special: adding a group under it also sets the static default_values.
    EXPECT_EQ(group, QvMachineGroup::default_values);
    QvMachineGroup* found = QvMachineGroup::find_machine_group("default");
    EXPECT_EQ(group, found);
    found->rel_ref("test");
    // Drops the store's reference as well as default_values. The one from find_machine_group is
    // already back, so only that of add_machine_group remains, hence the count of 1.
    QvMachineGroup::initialize();
    EXPECT_EQ(nullptr, QvMachineGroup::default_values);
    EXPECT_EQ(nullptr, QvMachineGroup::find_machine_group("default"));
    EXPECT_EQ(1, group->display_ref()) << "ours is all that is left";
    group->rel_ref("test");
}

// What a reader of the configuration segment does: empty the stores, make
// the defaults, then read each stanza into the default or a new one.
TEST_F(StanzaStoreTest, SegmentReadersFindTheDefaultsToReadInto) {
    QvConfig::initialize();
    EXPECT_EQ(0, QvConfig::stanza_count(QV_ClassType));
    QvConfig::initialize_default();
    QvConfig::initialize_default();  // twice changes nothing
    const QV_Type kinds[] = {QV_ClassType, QV_UserType, QV_GroupType, QV_MachineGroupType,
                             QV_ClusterType, QV_MClusterType, QV_RegionType, QV_MachineType};
    for (QV_Type kind : kinds) {
        // A default is filed and counted like any other stanza, and the second initialize_default
        // must not add another.
        EXPECT_EQ(1, QvConfig::stanza_count(kind)) << kind;
        QvStanza* d = QvConfig::get_stanza(QV_DEFAULT_STANZA, kind);
        ASSERT_NE(nullptr, d) << kind;
        EXPECT_EQ(kind, d->sub_type());
        d->rel_ref("test");
    }
    Element* key = Element::allocate_string(QV_DEFAULT_STANZA);
    EXPECT_EQ(nullptr, QvMCluster::locate(*key)) << "a default is no cluster of the set";
    key->deallocate();

    // Plays the writer's side: a class stanza that is in no store is filled with one value and
    // encoded.
    QvClass sent;
    sent.setName("big");
    Stanza read;
    read.values["MAX_JOBS"].value = "9";
    sent.initialize(read);
    Bytes bytes = encoded([&](QvStream& s) { return sent.route(s) == 1; });
    QvStanza* target = QvConfig::add_stanza("big", QV_ClassType);
    ASSERT_NE(nullptr, target);
    DecodeStream stream(bytes);
    // Decoding gets an existing object, so the values go into the stanza that is already filed.
    // That is why the lookup by name afterwards sees MAX_JOBS 9.
    Element* into = target;
    ASSERT_EQ(1, Element::route_decode(*stream, into));
    // Our reference can go before the lookup, because the store's own keeps the stanza alive.
    target->rel_ref("test");
    EXPECT_EQ("9", lookedUp(QvConfig::find_stanza("big", QV_ClassType), "MAX_JOBS"));
}

// A case holds a factory instead of an object, so that every turn of the loop starts with a fresh
// stanza.
struct CodingCase {
    const char* typeName;
    std::function<QvStanza*()> make;
};

// Every stanza class travels as its type, its name and its values, and a
// reader makes the same class from the type.
TEST(StanzaCodingTest, RoundTripThroughMemoryStreams) {
    const CodingCase cases[] = {
        {"QvClass", [] { return new QvClass; }},
        {"QvUser", [] { return new QvUser; }},
        {"QvGroup", [] { return new QvGroup; }},
        {"QvMachineGroup", [] { return new QvMachineGroup; }},
        {"QvCluster", [] { return new QvCluster; }},
        {"QvRegion", [] { return new QvRegion; }},
        {"QvMCluster", [] { return new QvMCluster; }},
    };
    for (const CodingCase& c : cases) {
        QvStanza* out = c.make();
        // Pairs with the rel_ref at the end of the turn; the decoded object gets the same
        // treatment.
        out->get_ref("test");
        out->setName("stanza.one");
        Stanza read;
        read.values["MAX_JOBS"].value = "4";
        // The comma, the equals sign and the dollar could be taken for syntax if values were
        // parsed again on the way; they have to arrive unchanged.
        read.values["COMMENT"].value = "two words, = and $";
        out->initialize(read);
        // These two classes send a member besides their values. It is set to something other than
        // its initial state, so that the check after decoding fails if it is lost.
        if (QvRegion* r = dynamic_cast<QvRegion*>(out)) r->set_activeRegMgr("node1");
        if (QvMCluster* m = dynamic_cast<QvMCluster*>(out)) m->cluster_flags = 0x10;
        Bytes bytes = encoded([&](QvStream& s) { return out->route(s) == 1; });

        DecodeStream stream(bytes);
        // Starting from null, route_decode has to make the object from the type in the stream,
        // unlike the test of the segment readers, which passes an object to read into.
        Element* in = nullptr;
        ASSERT_EQ(1, Element::route_decode(*stream, in)) << c.typeName;
        QvStanza* got = dynamic_cast<QvStanza*>(in);
        ASSERT_NE(nullptr, got) << c.typeName;
        got->get_ref("test");
        // The reader must take exactly what the writer put in; bytes left over would be read as
        // the start of the next object.
        EXPECT_TRUE(stream.atEnd()) << c.typeName;
        EXPECT_STREQ(c.typeName, got->type_name());
        EXPECT_STREQ("stanza.one", got->getName().c_str());
        EXPECT_EQ(4, got->integer("MAX_JOBS")) << c.typeName;
        EXPECT_STREQ("two words, = and $", got->text("COMMENT").c_str()) << c.typeName;
        string text;
        EXPECT_STREQ(out->to_string(text).c_str(), got->to_string(text).c_str());
        if (QvRegion* r = dynamic_cast<QvRegion*>(got)) {
            string active;
            EXPECT_STREQ("node1", r->get_activeRegMgr(active).c_str());
        }
        if (QvMCluster* m = dynamic_cast<QvMCluster*>(got)) {
            EXPECT_TRUE(m->flagIsSet(0x10));
        }
        got->rel_ref("test");
        out->rel_ref("test");
    }
}

// Values a peer sends that no configuration could hold are refused whole.
TEST(StanzaCodingTest, HostileValuesAreRefused) {
    // Members alternate between keyword and value, so the three in the odd case leave B without a
    // value. An empty array is valid and means no values.
    struct Case {
        const char* what;
        std::vector<const char*> members;
        bool accepted;
    } cases[] = {
        {"pairs", {"A", "1", "B_2", "x"}, true},
        {"odd count", {"A", "1", "B"}, false},
        {"bad keyword", {"1A", "1"}, false},
        {"empty keyword", {"", "1"}, false},
        {"none", {}, true},
    };
    for (const Case& c : cases) {
        ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
        for (const char* m : c.members) array->insert(Element::allocate_string(m));
        KeywordValues values;
        // Shows what becomes of values already present. An accepted array replaces them, giving 2
        // entries for the pairs and 0 for the empty array; a refused one leaves the single old
        // entry.
        values["KEPT"].value = "old";
        EXPECT_EQ(c.accepted ? 1 : 0, QvKeywordValuesCoding::insert(values, array)) << c.what;
        EXPECT_EQ(c.accepted ? c.members.size() / 2 : 1u, values.size()) << c.what;
        array->deallocate();
    }
    // An element that is no array at all is refused too.
    Element* number = Element::allocate_int(3);
    KeywordValues values;
    EXPECT_EQ(0, QvKeywordValuesCoding::insert(values, number));
    number->deallocate();
}

}  // namespace
