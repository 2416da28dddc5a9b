// The multicluster configuration read in one process: the host lists and
// their order, each list call for a configured cluster, an unknown one and
// this cluster, the faults logged while reading, whom this cluster serves,
// and multicluster switched off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/MClusterLists.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "config/QvMachine.h"
#include "support/ConfigFixtures.h"
#include "support/DefaultCapture.h"

namespace {

// Holds the faults the tests look for: shared is named by north and south, nout2 has no gateway
// line, ghost has no machine stanza, and east has no inbound hosts. bob is on both user lists of
// north, which shows which list wins.
const char* const ADMIN =
    "nin: type = machine\n"
    "   gateway = true\n"
    "nout: type = machine\n"
    "   gateway = true\n"
    "nout2: type = machine\n"
    "north: type = multicluster\n"
    "   inbound_hosts = nin shared\n"
    "   outbound_hosts = nout nout2 ghost\n"
    "   central_manager_hosts = ncm\n"
    "   include_users = alice bob\n"
    "   exclude_users = bob\n"
    "   include_groups = staff\n"
    "   exclude_classes = long\n"
    "south: type = multicluster\n"
    "   inbound_hosts = sin1 sin2 shared\n"
    "   outbound_hosts = sout\n"
    "   central_manager_hosts = scm\n"
    "east: type = multicluster\n"
    "   outbound_hosts = eout\n";

// CLUSTER_NAME makes north the local cluster, so south and east of ADMIN become its remotes. The
// argument is the text given to MULTICLUSTER_ENABLED.
std::string config(const char* enabled) {
    return std::string("ADMIN_FILE = Quivr_admin\nCLUSTER_NAME = north\nMULTICLUSTER_ENABLED = ") + enabled + "\n";
}

std::vector<std::string> names(SimpleVector<QvMachine*>& machines) {
    std::vector<std::string> out;
    for (int i = 0; i < machines.size(); i++) out.push_back(machines[i]->getName().c_str());
    return out;
}

typedef std::vector<std::string> Hosts;

class MClusterConfigTest : public DefaultCaptureTest {
protected:
    // load() fills static state that outlives the fixture, so the configuration is initialized
    // again after each test.
    void TearDown() override {
        QvConfig::initialize();
        DefaultCaptureTest::TearDown();
    }
    // A fatal assertion in here returns from this helper only; the calling test goes on with its
    // next line.
    void load(const std::string& cfg, const char* admin) {
        ReadResult r = readWritten(dir, cfg, admin);
        ASSERT_TRUE(r.config != nullptr) << r.errors;
        ASSERT_EQ(1, QvConfig::load(*r.config));
    }
    // Null both for a name the registry does not give and for a machine that is no QvMachine.
    QvMachine* machine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }
    ScratchDir dir;
};

TEST_F(MClusterConfigTest, ListsCallsAndFaultsOfTheClusters) {
    load(config("true"), ADMIN);
    // The faults are logged while the configuration loads, so the log is read after load().
    std::string log = capture->all();
    // Each text is a part of a log line, found anywhere in the captured log, so the wording around
    // it may change without breaking the test.
    for (const char* fault : {
             "host shared is named by clusters north and south; it belongs to neither",
             "the outbound host nout2 of cluster north is no gateway machine",
             "the outbound host ghost of cluster north is no gateway machine",
             "remote cluster east has no inbound hosts",
         })
        EXPECT_NE(std::string::npos, log.find(fault)) << fault << "\n" << log;
    // nin has gateway = true, so the gateway check must not log it. The text searched for follows
    // the wording of that check's message.
    EXPECT_EQ(std::string::npos, log.find("host nin of")) << "a gateway is no fault";

    // south expects sin1 and sin2 but not shared, since a host named by two clusters is dropped
    // from both. sin1 and sin2 have no machine stanza, which the inbound calls do not ask for.
    // north has an inbound list but is unknown to "remote", which leaves out this cluster. The
    // outbound rows for south and north are alike because the hosts are this cluster's own. A null
    // message marks the call that takes no message argument.
    struct ListCase {
        const char* call;
        const char* cluster;
        int rc;
        Hosts hosts;
        const char* message;  // a text the message holds
    } cases[] = {
        {"inbound", "south", 0, {"sin1", "sin2"}, ""},
        {"inbound", "north", 0, {"nin"}, ""},
        {"inbound", "east", MCLUSTER_NO_HOSTS, {}, "No inbound Schedd is configured for cluster east"},
        {"inbound", "west", MCLUSTER_UNKNOWN_CLUSTER, {}, "Cluster west is not configured"},
        {"remote", "south", 0, {"sin1", "sin2"}, ""},
        {"remote", "north", MCLUSTER_UNKNOWN_CLUSTER, {}, "Cluster north is not configured"},
        {"remote", "east", MCLUSTER_NO_HOSTS, {}, "cluster east"},
        {"remote", "west", MCLUSTER_UNKNOWN_CLUSTER, {}, "Cluster west"},
        // ghost has no machine stanza here: no machine of this configuration.
        {"outbound", "south", 0, {"nout", "nout2"}, nullptr},
        {"outbound", "north", 0, {"nout", "nout2"}, nullptr},
        {"outbound", "west", MCLUSTER_UNKNOWN_CLUSTER, {}, nullptr},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.cluster);
        SimpleVector<QvMachine*> machines;
        string message;
        // Any call text other than "inbound" and "remote" ends up at the outbound list, so a new
        // kind of row needs its own branch here.
        int rc = std::string(c.call) == "inbound"   ? getRemoteInboundScheddList(c.cluster, machines, message)
                 : std::string(c.call) == "remote" ? getRemoteScheddList(c.cluster, machines, &message)
                                                   : getLocalOutboundScheddList(c.cluster, machines);
        EXPECT_EQ(c.rc, rc);
        // Compared as vectors, so the order of the machines counts as well as their names.
        EXPECT_EQ(c.hosts, names(machines));
        if (c.message) {
            EXPECT_NE(std::string::npos, std::string(message.c_str()).find(c.message)) << message.c_str();
        }
    }

    QvMCluster* local = QvConfig::this_cluster->getMCluster();
    ASSERT_NE(nullptr, local);
    // The remotes come in the order of the admin text, without north itself. east is listed
    // although it has no inbound hosts.
    EXPECT_EQ((std::vector<string>{"south", "east"}), local->remoteClusterNames());
    EXPECT_EQ((std::vector<string>{"ncm"}), local->centralManagerHosts());
    // Ownership covers all three kinds of list: sout is an outbound host, scm a central manager
    // and nin an inbound host. shared, named by two clusters, gets no entry in the owner map.
    for (auto host_cluster : std::vector<std::pair<const char*, const char*>>{
             {"sout", "south"}, {"scm", "south"}, {"nin", "north"}, {"eout", "east"}, {"shared", ""}, {"else", ""}})
        EXPECT_STREQ(host_cluster.second, local->clusterOfHost(host_cluster.first).c_str()) << host_cluster.first;
    // getMCluster() hands over a reference, which the test has to give back, as it does below for
    // the remote cluster.
    local->rel_ref("test");

    QvCluster& here = *QvConfig::this_cluster;
    QvMCluster* south = here.getRemoteCluster("south");
    ASSERT_NE(nullptr, south);
    EXPECT_STREQ("south", south->getName().c_str());
    south->rel_ref("test");
    // north is this cluster and so not one of its own remotes, and west has no stanza. Both
    // answers are null, so there is no reference to release.
    EXPECT_EQ(nullptr, here.getRemoteCluster("north"));
    EXPECT_EQ(nullptr, here.getRemoteCluster("west"));
    EXPECT_TRUE(here.isThisMyLocalCluster("north"));
    EXPECT_FALSE(here.isThisMyLocalCluster("south"));

    // The roles are those in this cluster's own lists, and the named cluster only has to be known.
    // So nin is inbound for south and north but not for west. nout2 is outbound though it is no
    // gateway, since the lists and the flag are independent. sin1 is an inbound host of south, not
    // of north, and gets 0.
    struct MachineCase {
        const char* machine;
        const char* cluster;
        int inbound, outbound, gateway;
    } machines[] = {
        {"nin", "south", 1, 0, 1},  {"nin", "north", 1, 0, 1}, {"nin", "west", 0, 0, 1},
        {"nout", "south", 0, 1, 1}, {"nout2", "east", 0, 1, 0}, {"shared", "south", 0, 0, 0},
        {"sin1", "south", 0, 0, 0},
    };
    for (const MachineCase& c : machines) {
        QvMachine* m = machine(c.machine);
        // shared and sin1 have no machine stanza, yet the registry must still give a machine for
        // them.
        ASSERT_NE(nullptr, m) << c.machine;
        EXPECT_EQ(c.inbound, m->amIInboundMachine(c.cluster)) << c.machine << " " << c.cluster;
        EXPECT_EQ(c.outbound, m->amIOutboundMachine(c.cluster)) << c.machine << " " << c.cluster;
        EXPECT_EQ(c.gateway, m->amIGatewayMachine()) << c.machine;
    }
}

// An include list admits only its names, an exclude list refuses its own;
// users have both lists, groups an include list, classes an exclude list.
TEST_F(MClusterConfigTest, IncludeAndExcludeLists) {
    load(config("true"), ADMIN);
    // bob is on the include list and the exclude list, and the exclusion wins. carol is refused
    // only for being absent from the include list, while the class short passes because ADMIN
    // gives classes no include list.
    struct Case {
        int (*check)(const string&, string&);
        const char* name;
        int rc;
        const char* message;
    } cases[] = {
        {checkClusterUserExcludeInclude, "alice", 0, ""},
        {checkClusterUserExcludeInclude, "bob", 1, "User bob is not permitted on cluster north"},
        {checkClusterUserExcludeInclude, "carol", 1, "User carol is not permitted on cluster north"},
        {checkClusterGroupExcludeInclude, "staff", 0, ""},
        {checkClusterGroupExcludeInclude, "guests", 1, "Group guests is not permitted on cluster north"},
        {checkClusterClassExcludeInclude, "short", 0, ""},
        {checkClusterClassExcludeInclude, "long", 1, "Class long is not permitted on cluster north"},
    };
    for (const Case& c : cases) {
        string message;
        EXPECT_EQ(c.rc, c.check(c.name, message)) << c.name;
        // A refusal is compared whole, with the full stop and newline that the check puts after
        // the cluster name.
        EXPECT_STREQ(c.rc ? (std::string(c.message) + ".\n").c_str() : "", message.c_str()) << c.name;
    }
    // Neither list: everyone is served.
    load(config("true"), "north: type = multicluster\n   inbound_hosts = nin\n");
    string message;
    // The first load refused both carol and long; with the second one neither has a list to fail.
    EXPECT_EQ(0, checkClusterUserExcludeInclude("carol", message));
    EXPECT_EQ(0, checkClusterClassExcludeInclude("long", message));
}

// The outbound list's answers when this cluster has no outbound hosts, or
// none that is a machine here; and with multicluster off, "not configured"
// from every call.
TEST_F(MClusterConfigTest, OutboundFaultsAndMulticlusterOff) {
    // ghost1 and ghost2 stay on the outbound list but have no machine stanza, so nothing is
    // appended and the answer is MCLUSTER_NO_MACHINES rather than MCLUSTER_NO_HOSTS.
    struct Case {
        const char* enabled;
        const char* outbound;
        int rc;
    } cases[] = {
        {"true", "", MCLUSTER_NO_HOSTS},
        {"true", "ghost1 ghost2", MCLUSTER_NO_MACHINES},
        {"false", "nout", MCLUSTER_NOT_CONFIGURED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.enabled) + " [" + c.outbound + "]");
        std::string admin = std::string("nout: type = machine\n   gateway = true\n") +
                            "north: type = multicluster\n   inbound_hosts = nout\n   outbound_hosts = " + c.outbound +
                            "\n   include_users = alice\nsouth: type = multicluster\n   inbound_hosts = sin\n";
        // The capture keeps growing from row to row. This length lets the last check of the loop
        // look only at what this row's load has logged.
        size_t logged_before = capture->all().size();
        load(config(c.enabled), admin.c_str());
        SimpleVector<QvMachine*> machines;
        EXPECT_EQ(c.rc, getLocalOutboundScheddList("south", machines));
        EXPECT_EQ(0, machines.size());
        // The checks below hold only for the row with multicluster off.
        if (c.rc != MCLUSTER_NOT_CONFIGURED) continue;
        string message;
        EXPECT_EQ(MCLUSTER_NOT_CONFIGURED, getRemoteInboundScheddList("south", machines, message));
        EXPECT_NE(std::string::npos, std::string(message.c_str()).find("not configured"));
        EXPECT_EQ(MCLUSTER_NOT_CONFIGURED, getRemoteScheddList("south", machines));
        EXPECT_EQ(nullptr, QvConfig::this_cluster->getRemoteCluster("south"));
        EXPECT_FALSE(QvConfig::this_cluster->isThisMyLocalCluster("north"));
        // The admin text names nout as an inbound host, but with multicluster off the lists are
        // not asked.
        EXPECT_EQ(0, machine("nout")->amIInboundMachine("south"));
        // include_users names only alice, so carol would be refused if multicluster were on.
        EXPECT_EQ(0, checkClusterUserExcludeInclude("carol", message));
        EXPECT_EQ(std::string::npos, capture->all().find("Multicluster:", logged_before)) << "no faults read while off";
    }
}

}  // namespace
