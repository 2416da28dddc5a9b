// The end of a job through a running Quivr_schedd: its steps end on the
// fake start daemons' reports, and with the last of them the job leaves
// the spool, the trees and the store, its steps in the history file.
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "HistoryRecords.h"
#include "ScheddMachinesTest.h"

namespace qvharness {
namespace {

class ScheddJobEndDaemonTest : public ScheddMachinesTest {
protected:
    ScheddJobEndDaemonTest() {
        config.set("ACCT", "A_ON");
        config.set("HISTORY", history());
        negotiator.answer(JobCompletedCmd, FakePeer::Reply::ack(1));
    }

    std::string history() { return tree.root() + "/history"; }
    std::string spoolFile(const char* name) { return tree.spool() + "/" + name; }
    bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
};

TEST_F(ScheddJobEndDaemonTest, AJobEndsWithItsLastStep) {
    std::vector<StepSpec> steps;
    const char* hosts[] = {"hostC", "hostD", "hostE"};
    for (const char* host : hosts) {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.machines = {host};
        spec.acct_flags = Step::ACCTING_ON;
        spec.step_var_flags = StepVars::STEPVARS_FLAG_RESTART;
        steps.push_back(spec);
    }
    ASSERT_NO_FATAL_FAILURE(storeJob(7, steps));
    const char* files[] = {"job000007.jcf", "job000007.ickpt.0", "job000007.ickpt.1", "job000007.ickpt.2"};
    for (const char* name : files) std::ofstream(spoolFile(name)) << "contents";
    ASSERT_NO_FATAL_FAILURE(serve());
    // Two steps end: the job stays.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(fakes.rescript(hosts[i], "report 0 63 step=hostA.7." + std::to_string(i) + " state=11\n"));
    }
    ASSERT_TRUE(waitUntil([&] { return reports(JobCompletedCmd).size() == 2; }, 20000)) << log.text();
    EXPECT_EQ(0, log.count("TERMINATE_JOB: Job hostA.7 is terminating."));
    for (const char* name : files) {
        EXPECT_TRUE(exists(spoolFile(name))) << name;
    }
    // The last one ends the job.
    ASSERT_TRUE(fakes.rescript(hosts[2], "report 0 63 step=hostA.7.2 state=11\n"));
    ASSERT_TRUE(log.waitForLine("TERMINATE_JOB: Job hostA.7 is terminating.", 20000)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return log.count("Send QVR_JOB_DELETE_EVENT for job hostA.7.") == 1; }, 10000))
        << log.text();
    for (const char* name : files) {
        EXPECT_FALSE(exists(spoolFile(name))) << name;
    }
    std::vector<std::vector<std::string>> records = jobRecords(history());
    // One record a step, in the order they ended.
    std::set<std::string> recorded;
    for (const std::vector<std::string>& record : records) {
        ASSERT_EQ(2u, record.size());
        EXPECT_EQ("hostA.7", record[0]);
        recorded.insert(record[1]);
    }
    EXPECT_EQ(3u, records.size());
    EXPECT_EQ((std::set<std::string>{"hostA.7.0", "hostA.7.1", "hostA.7.2"}), recorded);
    EXPECT_EQ("hostA.7.2", records.back().back());
    EXPECT_TRUE(storedSteps().empty());
}

}  // namespace
}  // namespace qvharness
