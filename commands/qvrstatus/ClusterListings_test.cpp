// qvrstatus at the cluster level, run as a user runs it against a real
// resource manager whose machines were heard from through the harness's
// report coders: the summary of the whole cluster and, with -l, its
// unavailable and absent machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"
#include "RegionManagerRecords.h"

namespace qvharness {
namespace {

class ClusterListingsTest : public ApiTestInstallation {
protected:
    CommandOutcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QV_QVRSTATUS};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, commandEnvironment(segments, "hostC", Catalogs::FOUND), tree.root());
    }

    // Ten machines: n4 runs no start daemon, n6 and n7 are never heard
    // from, the rest report the daemon states of `machines`.
    struct Heard {
        const char* host;
        const char* startd;
        int running;
        int schedd;  // -1: no job-queue daemon reports
        int queued;
    };
    void startCluster() {
        config.setMachines({"hostA", "hostB", "hostC", "n1", "n2", "n3", "n4", "n5", "n6", "n7"});
        config.setMachineLines("n4", {"startd_runs_here = false"});
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(startResourceManager());
        const Heard machines[] = {
            {"hostA", "Idle", 0, 0, 2},    {"hostB", "Busy", 3, 0, 3}, {"hostC", "Down", 0, 7, 5},
            {"n1", "Drain", 2, 2, 1},      {"n2", "Drain", 0, 1, 0},   {"n3", "Suspend", 0, 3, 0},
            {"n4", "Idle", 0, 4, 0},       {"n5", "Idle", 0, -1, 0},
        };
        for (const Heard& m : machines) {
            Report startd;
            startd.state = m.startd;
            startd.running = m.running;
            ScheddReport schedd;
            schedd.state = m.schedd;
            schedd.total_jobs = m.queued;
            ASSERT_NO_FATAL_FAILURE(heardFrom(m.host, startd, m.schedd < 0 ? nullptr : &schedd));
        }
        // Reports of separate connections are taken in any order: each
        // machine's must be in.
        ASSERT_TRUE(waitUntil(
            [&] {
                Result r = query(QVR_MACHINES_QUERY, {});
                size_t in = 0;
                for (const Heard& m : machines)
                    for (void* o : r.objects)
                        if (textOf(o, QVR_MachineName) == m.host && textOf(o, QVR_MachineStartdState) == m.startd) {
                            in++;
                            break;
                        }
                return in == sizeof(machines) / sizeof(machines[0]);
            },
            20000, 20))
            << resmgr_log.text();
    }
};

// Drained, draining and suspended start daemons and job-queue daemons in
// each state: the counts take only the states they name; a flushed or
// flushing job-queue daemon (3, 4) is "Unknown" and counted nowhere.
TEST_F(ClusterListingsTest, TheClusterSummaryAndItsUnavailableMachines) {
    ASSERT_NO_FATAL_FAILURE(startCluster());
    const std::string summary =
        "Active            8/10\n"
        "Schedd            6/7                  6 job steps\n"
        "Startd            6/9                  5 running tasks\n"
        "RegionMgr         0/0\n"
        "The Resource Manager is defined on hostA\n\n\n"
        "Absent:            2\n"
        "Startd:         Down    Suspend\n"
        "                   1          1\n"
        "Schedd:         Down    Drained   Draining\n"
        "                   1          1          1\n"
        "RegionMgr:      Down  Alternate\n"
        "                   0          0\n\n";
    const std::string unavailable =
        "Name                      schedd   startd\n"
        "hostC                     Down     Down     \n"
        "n1                        Draining Draining \n"
        "n2                        Drained  Drained  \n"
        "n3                        Unknown  Suspend  \n"
        "n4                        Unknown  NC       \n\n";
    const std::string absent = "2 machines are absent:\n    n6\n    n7\n\n";
    const std::string sentence = "The Resource Manager is defined on hostA.\n\n\n\n\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no option: the summary", {}, summary},
        {"host names are passed over", {"hostB", "n1"}, summary},
        {"-L cluster", {"-L", "cluster"}, summary},
        {"-l", {"-l"}, unavailable + absent + sentence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// Three regions, each announced by one of its managers: east by its second
// (counted down and alternate), north and west by their first; then every
// manager falls silent and each region is left with "None" (down only).
TEST_F(ClusterListingsTest, TheRegionsAndTheManagersThatServeThem) {
    config.setMachines({"hostA", "hostC", "r1", "r2", "n1", "w1"});
    config.set("MACHINE_UPDATE_INTERVAL", "2");
    for (const char* manager : {"r1", "r2"}) config.setMachineLines(manager, {"region = east"});
    config.setMachineLines("n1", {"region = north"});
    config.setMachineLines("w1", {"region = west"});
    config.setStanza("east", {"type = region", "region_mgr_list = r1 r2"});
    config.setStanza("north", {"type = region", "region_mgr_list = n1"});
    config.setStanza("west", {"type = region", "region_mgr_list = w1"});
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    for (const auto& notice : std::vector<std::pair<std::string, std::string>>{{"r2", "east"}, {"n1", "north"},
                                                                                {"w1", "west"}}) {
        ASSERT_TRUE(sendRegionManagerNotice(block, notice.first, notice.second, block.addressOf("hostA"),
                                            API_RESMGR_PORT));
        ASSERT_TRUE(resmgr_log.waitForLine("REGION_MGR_NOTIFY: Received new region manager " + notice.first, 10000))
            << resmgr_log.text();
    }
    // The resource manager counts each announcing manager's machine, and
    // its own, as heard from with its start daemon down.
    const std::string head =
        "Active            4/6\n"
        "Schedd            0/0                  0 job steps\n"
        "Startd            0/6                  0 running tasks\n";
    const std::string states =
        "The Resource Manager is defined on hostA\n\n\n"
        "Absent:            2\n"
        "Startd:         Down    Suspend\n"
        "                   4          0\n"
        "Schedd:         Down    Drained   Draining\n"
        "                   0          0          0\n"
        "RegionMgr:      Down  Alternate\n";
    const std::string machines =
        "Name                      schedd   startd\n"
        "hostA                     NC       Down     \n"
        "n1                        NC       Down     \n"
        "r2                        NC       Down     \n"
        "w1                        NC       Down     \n\n"
        "2 machines are absent:\n    hostC\n    r1\n\n"
        "The Resource Manager is defined on hostA.\n\n\n\n";
    CommandOutcome serving = run({});
    EXPECT_EQ(0, serving.status) << serving.err;
    EXPECT_EQ(head + "RegionMgr         3/3\n" + states + "                   1          1\n\n", serving.out);
    serving = run({"-l"});
    EXPECT_EQ(0, serving.status) << serving.err;
    EXPECT_EQ(machines +
                  "The Region Manager for east is defined on r1 but is unusable.\n"
                  "Alternate Region Manager is serving from r2.\n"
                  "The Region Manager for north is defined on n1.\n"
                  "The Region Manager for west is defined on w1.\n\n",
              serving.out);

    // Silent past the monitor's interval, every manager is taken for down.
    CommandOutcome silent;
    ASSERT_TRUE(waitUntil(
        [&] {
            silent = run({});
            return silent.out.find("RegionMgr         0/3\n") != std::string::npos;
        },
        30000, 200))
        << silent.out << resmgr_log.text();
    EXPECT_EQ(0, silent.status) << silent.err;
    EXPECT_EQ(head + "RegionMgr         0/3\n" + states + "                   3          0\n\n", silent.out);
    silent = run({"-l"});
    EXPECT_EQ(0, silent.status) << silent.err;
    EXPECT_EQ(machines +
                  "The Region Manager for east is defined on r1 but is unusable.\n"
                  "There is no Region Manager serving east.\n"
                  "The Region Manager for north is defined on n1 but is unusable.\n"
                  "There is no Region Manager serving north.\n"
                  "The Region Manager for west is defined on w1 but is unusable.\n"
                  "There is no Region Manager serving west.\n\n",
              silent.out);
}

}  // namespace
}  // namespace qvharness
