// qvrstatus -l and -a as a user runs them, against a real resource manager
// whose machines were heard from through the harness's report coders:
// switch adapters on one network and under an aggregate, large pages of no
// size, a start daemon that is down, a machine without adapters, and the
// active manager of a region whose notice set its heartbeat values; the
// start daemon's settings come from the machines' stanzas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"
#include "RegionManagerRecords.h"
#include "util/TextFunctions.h"

namespace qvharness {
namespace {

const std::string SEPARATOR = std::string(79, '=') + "\n";

std::string timeText(time_t when) { return NLS_Time_r(when).c_str(); }

// The lines of a block, label (with its "= ") and value.
struct Block {
    std::vector<std::pair<std::string, std::string>> lines;

    // The value of the line whose label starts with `label`.
    Block& set(const std::string& label, const std::string& value) {
        for (auto& l : lines)
            if (l.first.compare(0, label.size(), label) == 0) {
                l.second = value;
                return *this;
            }
        ADD_FAILURE() << "no line " << label;
        return *this;
    }
    // A line after the line of `label`.
    Block& after(const std::string& label, const std::string& line, const std::string& value) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].first.compare(0, label.size(), label) == 0) {
                lines.insert(lines.begin() + i + 1, {line, value});
                return *this;
            }
        ADD_FAILURE() << "no line " << label;
        return *this;
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines) out += l.first + l.second + "\n";
        return out;
    }
};

// What a machine the start daemon reported with the harness's defaults
// prints; the time stamp is the resource manager's and is compared apart.
Block reported(const std::string& name) {
    return Block{{
        {"Name                = ", name},          {"Machine             = ", name},
        {"Machine Group       = ", ""},            {"Arch                = ", "x86_64"},
        {"OpSys               = ", "Linux"},       {"Island              = ", ""},
        {"VirtualMemory       = ", "0 kb"},        {"Disk                = ", "0 kb"},
        {"KeyboardIdle        = ", "0"},           {"Tmp                 = ", "0 kb"},
        {"LoadAvg             = ", "0.000000"},    {"ConfiguredClasses   = ", ""},
        {"Pool                = ", ""},            {"FabricConnectivity  = ", ""},
        {"Adapter             = ", ""},            {"Feature             = ", ""},
        {"Max_Starters        = ", "-1"},          {"Max_Dstg_Starters   = ", "0"},
        {"Prestarted_Starters = ", "0"},           {"Total Memory        = ", "4096 mb"},
        {"Memory              = ", "4096 mb"},     {"FreeRealMemory      = ", "0 mb"},
        {"LargePageSize       = ", "undefined"},   {"LargePageMemory     = ", "0 b"},
        {"FreeLargePageMemory = ", "0 b"},         {"PagesFreed          = ", "0"},
        {"PagesScanned        = ", "0"},           {"PagesPagedIn        = ", "0"},
        {"PagesPagedOut       = ", "0"},           {"ConsumableResources = ", ""},
        {"ConfigTimeStamp     = ", timeText(1)},   {"Cpus                = ", "4"},
        {"RSetSupportType     = ", "RSET_NONE"},   {"Speed               = ", "1.000000"},
        {"Subnet              = ", ""},            {"MasterMachPriority  = ", "0.000000"},
        {"CustomMetric        = ", "0"},           {"StartdAvail         = ", "1"},
        {"State               = ", "Idle"},        {"EnteredCurrentState = ", timeText(0)},
        {"START               = ", ""},            {"SUSPEND             = ", ""},
        {"CONTINUE            = ", ""},            {"VACATE              = ", ""},
        {"KILL                = ", ""},            {"Machine Mode        = ", ""},
        {"ScheddAvail         = ", "1"},           {"ScheddState         = ", "Avail"},
        {"ScheddRunning       = ", "0"},           {"Pending             = ", "0"},
        {"Starting            = ", "0"},           {"Idle                = ", "0"},
        {"Unexpanded          = ", "0"},           {"Held                = ", "0"},
        {"Removed             = ", "0"},           {"RemovedPending      = ", "0"},
        {"Completed           = ", "0"},           {"TotalJobs           = ", "0"},
        {"Running Steps       = ", ""},            {"SMT                 = ", "Not Supported"},
        {"Region              = ", ""},            {"TimeStamp           = ", "<now>"},
    }};
}

ReportAdapter adapter(int kind, const char* name, const char* type, const char* address, unsigned long long network,
                      std::vector<int> connectivity) {
    ReportAdapter a;
    a.kind = kind;
    a.name = a.interface_name = name;
    a.network_type = type;
    a.address = address;
    a.network_id = network;
    a.connectivity = connectivity;
    return a;
}

class LongListingsTest : public ApiTestInstallation {
protected:
    LongListingsTest() {
        config.setMachines({"hostA", "hostB", "hostC", "hostD", "hostE"});
        config.setMachineLines("hostB", {"start = KeyboardIdle > 900", "suspend = LoadAvg > 4",
                                         "continue = LoadAvg < 1", "vacate = false", "kill = false",
                                         "machine_mode = batch", "max_starters = 4", "max_dstg_starters = -1",
                                         "prestarted_starters = 1", "class = small(2) large(8) none(0) small(1)",
                                         "pool_list = 1 3", "speed = 2.5", "master_machine_priority = true",
                                         "rset_support = RSET_MCM_AFFINITY",
                                         "resources = ConsumableCpus(4) ConsumableMemory(2048)"});
        config.setMachineLines("hostE", {"region = east"});
        config.setStanza("east", {"type = region", "region_mgr_list = hostE"});
    }

    CommandOutcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QV_QVRSTATUS};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, commandEnvironment(segments, "hostC", Catalogs::FOUND), tree.root());
    }

    void startHeard() {
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(startResourceManager());
        Report b, c, d, e;
        b.arch = c.arch = d.arch = e.arch = "x86_64";
        b.opsys = c.opsys = d.opsys = e.opsys = "Linux";
        b.adapters = {adapter(QV_SwitchAdapterType, "sn0", "switch", "192.168.5.1", 5, {0, 1}),
                      adapter(QV_HFIAdapterType, "hfi0", "hfi", "192.168.5.2", 5, {0})};
        b.large_page_size = 16777216;
        b.large_pages = 10;
        b.large_page_free = 4;
        b.smt = 2;
        b.subnet = "192.168.5.0";
        b.swap = 8192;
        b.disk = 1048576;
        b.tmp = 2048;
        b.free_memory = 1000;
        b.steps = {"hostB.1.0", "hostB.2.0", "hostB.1.0"};
        b.all_cpus = {0, 1, 2, 3};
        b.free_cpus = {1, 2, 3};
        b.mcms = {{0, {0, 1}, {1}}, {1, {2, 3}, {2, 3}}};
        ReportAdapter aggregate = adapter(QV_AggregateAdapterType, "ml0", "multilink", "10.1.0.1", 0, {});
        aggregate.managed = {adapter(QV_InfiniBandAdapterPortType, "ib0", "infiniband", "10.1.1.1", 1, {0}),
                             adapter(QV_SwitchAdapterType, "sn2", "switch", "10.1.2.1", 2, {0, 1})};
        c.adapters = {adapter(0, "eth0", "ethernet", "10.0.0.3", 0, {}), aggregate};
        c.large_page_size = 0;
        c.large_pages = 7;
        c.large_page_free = 3;
        c.smt = 0;
        d.state = "Down";
        d.config_time = 5;
        e.adapters = {adapter(0, "eth0", "ethernet", "10.0.0.5", 0, {})};
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostB", b));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostC", c));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostD", d));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostE", e));
        ASSERT_TRUE(sendRegionManagerNotice(block, "hostE", "east", block.addressOf("hostA"), API_RESMGR_PORT, 12, 5));
        ASSERT_TRUE(resmgr_log.waitForLine("REGION_MGR_NOTIFY: Received new region manager hostE", 10000))
            << resmgr_log.text();
        // The reports come on separate connections, taken in any order.
        ASSERT_TRUE(waitUntil(
            [&] {
                Result r = query(QVR_MACHINES_QUERY);
                int in = 0;
                for (void* m : r.objects) in += textOf(m, QVR_MachineArchitecture) == "x86_64";
                return in == 4;
            },
            20000, 20))
            << resmgr_log.text();
    }
};

// The time stamp is the resource manager's clock: masked once it is
// known not to be the time of 0 (it travels with the machine).
std::string maskedTimeStamps(const std::string& out) {
    const std::string label = "TimeStamp           = ";
    std::string masked;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size() - 1;
        std::string line = out.substr(at, end - at);
        if (line.compare(0, label.size(), label) == 0) {
            EXPECT_NE(timeText(0), line.substr(label.size()));
            line = label + "<now>";
        }
        masked += line + "\n";
        at = end + 1;
    }
    return masked;
}

TEST_F(LongListingsTest, TheLongListingOfTheMachinesTheResourceManagerHeardFrom) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    const std::string aligned = "\n" + std::string(22, ' ');
    Block b = reported("hostB");
    b.set("VirtualMemory", "8192 kb")
        .set("Disk", "1048576 kb")
        .set("Tmp", "2048 kb")
        .set("ConfiguredClasses", "small(3) large(4) ")
        .set("Pool", "1 3 ")
        .set("FabricConnectivity", "5:1")
        .set("Adapter", "sn0(switch,sn0,192.168.5.1,READY)" + aligned + "hfi0(hfi,hfi0,192.168.5.2,READY)")
        .set("Max_Starters", "4")
        .set("Max_Dstg_Starters", "2147483647")
        .set("Prestarted_Starters", "1")
        .set("FreeRealMemory", "1000 mb")
        .set("LargePageSize", "16.000 mb")
        .set("LargePageMemory", "160.000 mb")
        .set("FreeLargePageMemory", "64.000 mb")
        .set("RSetSupportType", "RSET_MCM_AFFINITY")
        .set("ConsumableResources", "ConsumableCpus(<1-3>,<0-3>) ConsumableMemory(2048,2048)")
        .after("RSetSupportType", "Mcms                = ",
               "MCM0: Cpus <0-1> Available <1>" + aligned + "MCM1: Cpus <2-3> Available <2-3>")
        .set("Speed", "2.500000")
        .set("Subnet", "192.168.5.0")
        .set("MasterMachPriority", "1.000000")
        .set("START ", "KeyboardIdle > 900")
        .set("SUSPEND", "LoadAvg > 4")
        .set("CONTINUE", "LoadAvg < 1")
        .set("VACATE", "false")
        .set("KILL", "false")
        .set("Machine Mode", "batch")
        .set("Running Steps", "hostB.1.0 hostB.2.0")
        .set("SMT", "Enabled");
    Block c = reported("hostC");
    c.set("FabricConnectivity", "1:0,2:1")
        .set("Adapter", "eth0(ethernet,eth0,10.0.0.3,READY)" + aligned + "ml0(multilink,ml0,10.1.0.1,READY)")
        .set("SMT", "Disabled");
    Block d = reported("hostD");
    d.set("ConfigTimeStamp", timeText(0)).set("StartdAvail", "0").set("State", "Down");
    Block e = reported("hostE");
    e.set("Adapter", "eth0(ethernet,eth0,10.0.0.5,READY)")
        .set("Region", "east")
        .after("TimeStamp", "AdapterHBInterval   = ", "12")
        .after("AdapterHBInterval", "AdapterHBRetries    = ", "5");

    CommandOutcome o = run({"-l", "hostB", "hostC", "hostD", "hostE", "-L", "machine"});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(SEPARATOR + b.text() + SEPARATOR + c.text() + SEPARATOR + d.text() + SEPARATOR + e.text(),
              maskedTimeStamps(o.out))
        << o.err;
}

TEST_F(LongListingsTest, TheAdaptersOfEachMachine) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    CommandOutcome o = run({"-a", "hostB", "hostC", "hostD"});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(SEPARATOR + "hostB\n" + "sn0(switch,sn0,192.168.5.1,READY)\n" + "hfi0(hfi,hfi0,192.168.5.2,READY)\n\n" +
                  SEPARATOR + "hostC\n" + "eth0(ethernet,eth0,10.0.0.3,READY)\n" +
                  "ml0(multilink,ml0,10.1.0.1,READY)\n" + "ib0(infiniband,ib0,10.1.1.1,READY)\n" +
                  "sn2(switch,sn2,10.1.2.1,READY)\n\n" + SEPARATOR + "hostD\n" + "No adapters are available.\n\n",
              o.out);
}

}  // namespace
}  // namespace qvharness
