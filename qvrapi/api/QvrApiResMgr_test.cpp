// The query interface against a real resource manager whose machines were
// heard from through the harness's report coders, against the fake start
// daemon for the statistics, and as a command program of its own (the
// credential of the user it runs as; Ctrl-C while it waits).
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <map>
#include <sstream>

#include "ApiTestInstallation.h"
#include "WholeFile.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvRegion.h"
#include "ObjectWords.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/AddJobRmEvent.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/QueryFlags.h"
#include "job/Step.h"

namespace qvharness {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QvrApiResMgrTest : public ApiTestInstallation {
protected:
    QvrApiResMgrTest() {
        config.setMachines({"hostA", "hostB", "hostC", "hostD", "hostE", "hostF"});
        config.setStanza("hostB", {"type = machine", "machine_group = rack1"});
        config.setStanza("hostC", {"type = machine", "startd_runs_here = false"});
        config.setStanza("rack1", {"type = machine_group"});
    }

    // hostB (in rack1), hostC, hostE and hostF report; hostD never does;
    // hostA is the resource manager's own machine, heard from as it starts.
    void startHeard() {
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(startResourceManager());
        Report idle, running, drained;
        running.state = "Running";
        running.running = 2;
        drained.state = "Drained";
        ScheddReport b, c, e, f;
        b.total_jobs = 5;
        b.pending = 1;
        b.remove_pending = 4;
        b.starting = 2;
        b.running = 3;
        c.state = 7;
        c.runs_here = 0;
        e.state = 5;
        f.state = 2;
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostB", idle, &b));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostC", running, &c));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostE", idle, &e));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostF", drained, &f));
        // The reports are applied on the machines' own queues, in any
        // order between machines: each must be in.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::map<std::string, void*> m = machines(QVR_MACHINES_QUERY);
                if (m.size() != 5) return false;
                for (const char* host : {"hostB", "hostC", "hostE", "hostF"})
                    if (!m.count(host)) return false;
                return textOf(m["hostF"], QVR_MachineStartdState) == "Drained" &&
                       textOf(m["hostC"], QVR_MachineStartdState) == "Running" &&
                       intOf(m["hostB"], QVR_MachineScheddTotalJobs) == 5 &&
                       intOf(m["hostE"], QVR_MachineScheddState) == QVR_JOB_MGR_OTHER;
            },
            20000, 20))
            << describe(machines(QVR_MACHINES_QUERY)) << resmgr_log.text();
    }

    // The machines a query gave, by name.
    std::map<std::string, void*> machines(int type, const std::vector<QvrFilter>& filters = {}) {
        Result r = query(type, filters);
        EXPECT_EQ(0, r.rc) << r.error;
        std::map<std::string, void*> byName;
        for (void* m : r.objects) byName[textOf(m, QVR_MachineName)] = m;
        return byName;
    }

    // Each machine's name, start daemon state and total jobs, for a message.
    std::string describe(const std::map<std::string, void*>& m) {
        std::string text;
        for (const auto& e : m)
            text += e.first + " " + textOf(e.second, QVR_MachineStartdState) + " " +
                    std::to_string(intOf(e.second, QVR_MachineScheddTotalJobs)) + "\n";
        return text;
    }

    static std::vector<std::string> names(const std::map<std::string, void*>& m) {
        std::vector<std::string> out;
        for (const auto& e : m) out.push_back(e.first);
        return out;
    }

};

TEST_F(QvrApiResMgrTest, TheMachineRowsReadBackByIdAsTheResourceManagerKnowsThem) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    std::map<std::string, void*> m = machines(QVR_MACHINES_QUERY);
    ASSERT_EQ((std::vector<std::string>{"hostA", "hostB", "hostC", "hostE", "hostF"}), names(m))
        << "hostD never reported";
    struct Row {
        const char* host;
        int id;
        int number;         // for an int row
        const char* text;   // for a text row (null: an int row)
    } rows[] = {
        {"hostB", QVR_MachineScheddState, 0, nullptr},
        {"hostC", QVR_MachineScheddState, QVR_JOB_MGR_DOWN, nullptr},   // down (7)
        {"hostE", QVR_MachineScheddState, QVR_JOB_MGR_OTHER, nullptr},  // 5
        {"hostF", QVR_MachineScheddState, QVR_JOB_MGR_DRAINING, nullptr},
        {"hostB", QVR_MachineStartdState, 0, "Idle"},
        {"hostC", QVR_MachineStartdState, 0, "Running"},
        {"hostF", QVR_MachineStartdState, 0, "Drained"},
        {"hostB", QVR_MachineScheddTotalJobs, 5, nullptr},
        {"hostB", QVR_MachineStartdRunningJobs, 0, nullptr},
        {"hostC", QVR_MachineStartdRunningJobs, 2, nullptr},
        {"hostB", QVR_MachineScheddRunsHere, 1, nullptr},
        {"hostC", QVR_MachineScheddRunsHere, 0, nullptr},
        {"hostB", QVR_MachineStartdRunsHere, 1, nullptr},  // the stanza's default
        {"hostC", QVR_MachineStartdRunsHere, 0, nullptr},  // its stanza says false
        {"hostB", QVR_MachineMachineGroupName, 0, "rack1"},
        {"hostC", QVR_MachineMachineGroupName, 0, ""},
        {"hostB", QVR_MachineScheddStepPending, 1, nullptr},
        {"hostB", QVR_MachineScheddStepRemovePending, 4, nullptr},
        {"hostB", QVR_MachineScheddStepStarting, 2, nullptr},
        {"hostB", QVR_MachineScheddStepRunning, 3, nullptr},
        {"hostB", QVR_MachineIsland, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " " + std::to_string(r.id));
        if (r.text != nullptr) EXPECT_EQ(r.text, textOf(m[r.host], r.id));
        else EXPECT_EQ(r.number, intOf(m[r.host], r.id));
    }
}

TEST_F(QvrApiResMgrTest, EachQueryTypeGivesItsObjects) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    FilterTexts others({"others"}), rack({"rack1"}), hostB({"hostB"});
    EXPECT_EQ((std::vector<std::string>{"hostA", "hostC", "hostE", "hostF"}),
              names(machines(QVR_MACHINES_QUERY, {others.filter(QVR_QUERY_HOST)})))
        << "others: the machines of no group";
    EXPECT_EQ((std::vector<std::string>{"hostB"}), names(machines(QVR_MACHINES_QUERY, {rack.filter(QVR_QUERY_HOST)})))
        << "a host list naming a group";
    for (int type : {QVR_ACROSS_SUPERNODE_QUERY, QVR_SUPERNODE_QUERY}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(5u, machines(type).size());
    }

    auto groupNames = [&](const std::vector<QvrFilter>& filters) {
        Result r = query(QVR_MACHINE_GROUP_QUERY, filters);
        EXPECT_EQ(0, r.rc) << r.error;
        std::vector<std::string> out;
        for (void* g : r.objects) out.push_back(static_cast<QvMachineGroup*>(g)->getName().c_str());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"rack1"}), groupNames({})) << "never the generated groups nor the defaults";
    EXPECT_EQ((std::vector<std::string>{"rack1"}), groupNames({hostB.filter(QVR_QUERY_HOST)}));

    Result clusters = query(QVR_CLUSTER_QUERY);
    ASSERT_EQ(0, clusters.rc) << clusters.error;
    ASSERT_EQ(1u, clusters.objects.size());
    QvCluster* cluster = static_cast<QvCluster*>(clusters.objects[0]);
    EXPECT_STREQ("hostA", cluster->resource_manager.c_str());
    EXPECT_EQ(6, cluster->machine_total);

    Result energy = query(QVR_CLUSTER_QUERY, {{QVR_QUERY_ENERGY, nullptr}});
    EXPECT_EQ(0, energy.rc) << energy.error;
    EXPECT_TRUE(energy.objects.empty()) << "energy-aware management is off";

    Result summary = query(QVR_JOBQ_SUMMARY_QUERY);
    ASSERT_EQ(0, summary.rc) << summary.error;
    ASSERT_EQ(1u, summary.objects.size()) << "the whole queue's row";
    EXPECT_EQ("", textOf(summary.objects[0], QVR_JobSummaryName));
    for (int id : {QVR_JobSummaryRunningCount, QVR_JobSummaryPendingCount, QVR_JobSummaryWaitingCount,
                   QVR_JobSummaryHeldCount, QVR_JobSummaryPreemptedCount})
        EXPECT_EQ(0, intOf(summary.objects[0], id)) << id;

    for (int type : {QVR_JOBS_QUERY, QVR_REGIONS_QUERY}) {
        SCOPED_TRACE(type);
        Result r = query(type);
        EXPECT_EQ(0, r.rc) << r.error;
        EXPECT_TRUE(r.objects.empty()) << "no jobs cached, no regions configured";
    }
}

// hostB's job-queue daemon files one job with a running and an idle step
// (a 203 add event); the jobs query gives it with both steps, the medium
// form too, and the summary by user counts them.
TEST_F(QvrApiResMgrTest, JobsComeWithTheirStepsAndSummariesCountThemByUser) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    Job* job = Job::allocate();
    job->id(string("hostB.1"));
    job->name(string("hostB"));
    job->number(1);
    Credential* owner = Credential::allocate();
    owner->userName(string("alice"));
    job->credential(*owner);
    const Step::state_code states[] = {Step::STATE_RUNNING, Step::STATE_IDLE};
    for (int i = 0; i < 2; i++) {
        Step* step = Step::allocate();
        step->id(string(("hostB.1." + std::to_string(i)).c_str()));
        step->state(states[i]);
        job->addStep(step);
    }
    AddJobRmEvent* event = AddJobRmEvent::createNew();
    event->job(job);
    std::vector<unsigned> words = rmEventWords(event);
    Body body;
    appendWords(body, words);
    Header h;
    h.destination = QV_XactResd;
    FakePeer schedd(block, "hostB");
    ASSERT_TRUE(schedd.connect(block.addressOf("hostA"), API_RESMGR_PORT));
    ASSERT_TRUE(schedd.send(RmApiEventCmd, body, h));
    ASSERT_EQ(0, schedd.ack());
    schedd.sendEndOfTransmission();
    // The event is applied after its acknowledgement.
    ASSERT_TRUE(waitUntil([&] { return query(QVR_JOBS_QUERY).objects.size() == 1; }, 10000, 20)) << resmgr_log.text();

    for (bool medium : {false, true}) {
        SCOPED_TRACE(medium ? "medium" : "standard");
        std::vector<QvrFilter> filters;
        if (medium) filters.push_back({QVR_QUERY_MEDIUM, nullptr});
        Result r = query(QVR_JOBS_QUERY, filters);
        ASSERT_EQ(0, r.rc) << r.error;
        ASSERT_EQ(1u, r.objects.size());
        Job* got = static_cast<Job*>(r.objects[0]);
        EXPECT_STREQ("hostB.1", got->id().c_str());
        std::vector<std::string> steps;
        JobStepList::cursor_t cursor = nullptr;
        for (Step* s = got->steps()->next(cursor); s != nullptr; s = got->steps()->next(cursor))
            steps.push_back(s->id().c_str());
        EXPECT_EQ((std::vector<std::string>{"hostB.1.0", "hostB.1.1"}), steps);
    }

    Result rows = query(QVR_JOBQ_SUMMARY_QUERY, {{QVR_QUERY_USER, nullptr}});
    ASSERT_EQ(0, rows.rc) << rows.error;
    ASSERT_EQ(1u, rows.objects.size());
    EXPECT_EQ("alice", textOf(rows.objects[0], QVR_JobSummaryName));
    EXPECT_EQ(1, intOf(rows.objects[0], QVR_JobSummaryRunningCount));
    EXPECT_EQ(1, intOf(rows.objects[0], QVR_JobSummaryWaitingCount));
}

TEST_F(QvrApiResMgrTest, TheRegionsQueryGivesEveryConfiguredRegion) {
    config.setStanza("west", {"type = region", "region_mgr_list = hostB"});
    config.setStanza("east", {"type = region", "region_mgr_list = hostC hostE"});
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    Result r = query(QVR_REGIONS_QUERY);
    ASSERT_EQ(0, r.rc) << r.error;
    std::vector<std::string> regions;
    for (void* region : r.objects) {
        string name;
        static_cast<QvRegion*>(region)->get_name(name);
        regions.push_back(name.c_str());
    }
    std::sort(regions.begin(), regions.end());
    EXPECT_EQ((std::vector<std::string>{"east", "west"}), regions);
}

TEST_F(QvrApiResMgrTest, TheStatisticsComeFromTheNamedHostsStartDaemon) {
    ASSERT_NO_FATAL_FAILURE(open());
    std::string script = tree.root() + "/startd.script", journal = tree.log() + "/startd.journal";
    ASSERT_TRUE(writeWhole(script,
                           "qrmstat hostB.1.* cpu=123456789012,40 memory=2048,4096 "
                           "vmemory=8589934592,17179869184 largepage=16\n"));
    pid_t startd = programs.start({QV_FAKE_STARTD, "--journal", journal, "--script", script},
                                  ProgramOptions{"", tree.log() + "/startd.err", {segments.environment("hostB")}});
    ASSERT_GT(startd, 0);
    ASSERT_TRUE(waitForPort(block.addressOf("hostB"), 9611, 20000));

    FilterTexts matched({"hostB.1.0"}), unmatched({"hostB.2.0"});
    Result r = query(QVR_QRMSTAT_QUERY, {matched.filter(QVR_QUERY_STEPID)}, QVR_QUERY_STARTD, "hostB");
    ASSERT_EQ(0, r.rc) << r.error;
    ASSERT_EQ(1u, r.objects.size());
    void* stat = r.objects[0];
    EXPECT_EQ(123456789012LL, int64Of(stat, QVR_QrmStatCpuTotalUsage));
    EXPECT_EQ(40, intOf(stat, QVR_QrmStatCpuSnapshotUsage));
    EXPECT_EQ(2048, intOf(stat, QVR_QrmStatMemorySnapshotUsage));
    EXPECT_EQ(4096LL, int64Of(stat, QVR_QrmStatMemoryHighWater));
    EXPECT_EQ(8589934592LL, int64Of(stat, QVR_QrmStatVMemorySnapshotUsage));
    EXPECT_EQ(17179869184LL, int64Of(stat, QVR_QrmStatVMemoryHighWater));
    EXPECT_EQ(16, intOf(stat, QVR_QrmStatLargePageMemorySnapshotUsage));

    Result none = query(QVR_QRMSTAT_QUERY, {unmatched.filter(QVR_QUERY_STEPID)}, QVR_QUERY_STARTD, "hostB");
    EXPECT_EQ(0, none.rc) << none.error;
    EXPECT_TRUE(none.objects.empty()) << "no object for another step";
    Result away = query(QVR_QRMSTAT_QUERY, {matched.filter(QVR_QUERY_STEPID)}, QVR_QUERY_STARTD, "hostD");
    EXPECT_EQ(QVR_API_COMM_ERROR, away.rc) << away.error;

    std::string lines = readWhole(journal);
    EXPECT_NE(std::string::npos, lines.find("qrmstat steps=hostB.1.0 from=hostC user=root")) << lines;
    EXPECT_NE(std::string::npos, lines.find("qrmstat steps=hostB.2.0 from=hostC user=root")) << lines;
}

// The query program run as a child: a command of its own.
class QvrApiProgramTest : public ApiTestInstallation {
protected:
    // Runs qv_api_query for a jobs query (as `user` when given), whose
    // request names its user; its output lines by key.
    std::map<std::string, std::string> runQuery(const std::string& user) {
        std::string out = tree.log() + "/query-" + (user.empty() ? "self" : user) + ".out";
        std::vector<std::string> argv = {QV_API_QUERY};
        if (!user.empty()) argv.insert(argv.end(), {"--as-user", user});
        argv.push_back(std::to_string(QVR_JOBS_QUERY));
        pid_t child = programs.start(argv, ProgramOptions{out, tree.log() + "/query.err",
                                                          {segments.environment("hostC")}});
        EXPECT_GT(child, 0);
        EXPECT_NE(ChildPrograms::STILL_RUNNING, programs.wait(child, 30000));
        std::map<std::string, std::string> values;
        std::istringstream lines(readWhole(out));
        for (std::string line; std::getline(lines, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
};

TEST_F(QvrApiProgramTest, ARequestCarriesTheCredentialOfTheUserTheCommandRunsAs) {
    // The installation readable by nobody, as a real one is by its users.
    ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    struct Case {
        const char* user;
        const char* ending;
    } cases[] = {{"nobody", "0"}, {"", "1"}};  // the test runs as root, an administrator
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        std::map<std::string, std::string> got = runQuery(c.user);
        EXPECT_EQ("0", got["rc"]) << got["error"];
        EXPECT_EQ(c.ending, got["ending"]);
        EXPECT_EQ("hostA", got["host"]);
    }
}

TEST_F(QvrApiProgramTest, CtrlCEndsACommandWaitingOnTheResourceManagerAtOnce) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "120");
    ASSERT_NO_FATAL_FAILURE(publish());
    FakePeer silent(block, "hostA");
    silent.answer(QueryMachinesCmd, FakePeer::Reply::none());
    ASSERT_TRUE(silent.listen(API_RESMGR_PORT));
    pid_t child = programs.start({QV_API_QUERY, std::to_string(QVR_MACHINES_QUERY)},
                                 ProgramOptions{"", tree.log() + "/query.err", {segments.environment("hostC")}});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(silent.waitForReceived(1, 20000)) << "the query is under way";
    ASSERT_TRUE(programs.signal(child, SIGINT));
    EXPECT_EQ(ChildPrograms::SIGNALLED + SIGINT, programs.wait(child, 10000)) << "killed by the signal";
}

}  // namespace
}  // namespace qvharness
