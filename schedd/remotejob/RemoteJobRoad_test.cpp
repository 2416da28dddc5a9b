// The road of a job between clusters, north and south each in a network
// namespace of its own with a real Quivr_schedd on its daemon host (northA,
// southA; each its cluster's inbound and outbound host): a job of nobody's
// submitted on north for south becomes a stored job of south's daemon, the
// waiting command on northC told each stage, and nothing of it stays on
// north. South's user proxy runs the stand-in parser.
#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ClusterSetDaemons.h"
#include "FakeSubmitter.h"
#include "ReturnDataListener.h"
#include "SendersByUser.h"
#include "Waiting.h"
#include "job/ClusterInfo.h"
#include "job/Job.h"
#include "job/ReturnData.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const int COMMAND_PORT = 9790;

std::string standInBin() {
    std::string path = QV_STANDIN_USERPROXY;
    return path.substr(0, path.rfind('/'));
}

int spoolFiles(const std::string& spool) {
    glob_t found;
    int n = glob((spool + "/job*").c_str(), 0, nullptr, &found) == 0 ? (int)found.gl_pathc : 0;
    globfree(&found);
    return n;
}

std::vector<Job*> storedJobs(const std::string& spool) {
    static std::vector<Job*> scanned;
    scanned.clear();
    JobQueue store(spool.c_str(), O_RDWR, 0660, nullptr);
    store.scan([](Job* job) {
        scanned.push_back(job);
        return 0;
    });
    return scanned;
}

class RemoteJobRoadTest : public ClusterSetDaemons {
protected:
    void SetUp() override {
        ClusterSetDaemons::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (geteuid() != 0) GTEST_SKIP() << "the proxy takes an owner's identity only when started as root";
        set.config("south").set("BIN", standInBin());
        // The proxy, run as the owner, reads south's configuration.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        ASSERT_EQ(0, chmod(set.directory("south").c_str(), 0755));
        ASSERT_NO_FATAL_FAILURE(publish());
        ASSERT_NO_FATAL_FAILURE(startSchedd("south"));
        ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    }

    // A job of nobody's for `cluster` submitted from northC to northA: the
    // acknowledgements, and its id in `id`.
    FakeSubmitter::Outcome submit(const std::string& cluster, std::string& id) {
        FakeSubmitter::Outcome got;
        set.run("north", [&] {
            runAs(ORDINARY_USER, [&] {
                FakeSubmitter submitter("northC", set.address("northC"));
                int number = submitter.jobNumber(set.address("northA"), SCHEDD_STREAM_PORT).second;
                ASSERT_GT(number, 0);
                struct passwd* nobody = getpwnam(ORDINARY_NAME);
                ASSERT_NE(nullptr, nobody);
                Job* job = newSubmittedJob("northA", number, ORDINARY_NAME, (int)nobody->pw_uid, 1);
                job->credential()->gid((int)nobody->pw_gid);
                job->submitDir("/tmp");
                job->socketPort(COMMAND_PORT);
                ClusterInfo* info = new ClusterInfo();
                info->submittingCluster("north");
                info->submittingUser(ORDINARY_NAME);
                info->requestedClusterList().insert(string(cluster.c_str()));
                job->clusterInfo(info);
                id = job->id().c_str();
                FakeSubmitter::Submission what;
                what.executables = {"#!/bin/sh\necho step 0\n"};
                what.jcf = "step /bin/true\n";
                got = submitter.submit(set.address("northA"), SCHEDD_STREAM_PORT, *job, what);
                job->rel_ref("newSubmittedJob");
            });
        });
        return got;
    }
};

TEST_F(RemoteJobRoadTest, AJobSubmittedOnNorthForSouthBecomesSouthsJob) {
    ReturnDataListener command(set, "northC");
    ASSERT_TRUE(command.listen(COMMAND_PORT));
    std::string id;
    FakeSubmitter::Outcome got = submit("south", id);
    EXPECT_EQ(1, got.first) << side("north").log.text();
    EXPECT_EQ(1, got.second) << got.error << side("north").log.text();

    // Each stage in order; what the owner's re-parse wrote may come
    // between as intermediate data.
    const char* texts[] = {"Job %s assigned to local outbound Schedd northA.\n",
                           "Job %s assigned to remote inbound Schedd southA.\n",
                           "Job %s has been submitted to cluster \"south\"\n"};
    std::vector<std::string> wants;
    for (const char* t : texts) {
        char want[256];
        snprintf(want, sizeof want, t, id.c_str());
        wants.push_back(want);
    }
    std::vector<ReturnDataSeen> seen;
    std::string all;
    EXPECT_TRUE(waitUntil(
        [&] {
            seen = command.records();
            return !seen.empty() && seen.back().kind == FINAL_DATA;
        },
        20000))
        << side("north").log.text() << side("south").log.text();
    size_t next = 0;
    for (const ReturnDataSeen& r : seen) {
        all += r.messages + "|";
        if (next < wants.size() && r.messages == wants[next]) {
            EXPECT_EQ(next == 2 ? (int)FINAL_DATA : (int)INTERMEDIATE_DATA, r.kind) << r.messages;
            EXPECT_EQ(0, r.rc) << r.messages;
            EXPECT_EQ("northA", r.from) << "north's outbound daemon tells, or relays, each";
            const int commands[] = {-1, RemoteJobCmd, JobArrivedCmd};
            EXPECT_EQ(commands[next], r.command) << r.messages;
            next++;
        } else {
            EXPECT_EQ((int)INTERMEDIATE_DATA, r.kind) << r.messages;
        }
    }
    EXPECT_EQ(wants.size(), next) << all;

    // South's central manager hears of the job; north keeps nothing.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const Received& r : side("south").negotiator.journal())
                if (r.code == JobNewCmd) return true;
            return false;
        },
        20000));
    std::string north_spool = set.directory("north") + "/spool";
    EXPECT_TRUE(waitUntil([&] { return spoolFiles(north_spool) == 0; }, 20000)) << side("north").log.text();

    // South's store, which its daemon reads at a restart, holds the job as
    // south's user of that name.
    std::string south_spool = set.directory("south") + "/spool";
    stopSchedd("north");
    stopSchedd("south");
    struct passwd* nobody = getpwnam(ORDINARY_NAME);
    std::vector<Job*> south = storedJobs(south_spool);
    ASSERT_EQ(1u, south.size());
    EXPECT_EQ(id, south[0]->id().c_str());
    EXPECT_STREQ(ORDINARY_NAME, south[0]->credential()->userName().c_str());
    EXPECT_EQ((int)nobody->pw_uid, south[0]->credential()->uid());
    EXPECT_STREQ("southA", south[0]->host().c_str());
    for (Job* j : south) j->rel_ref("scan");
    for (Job* j : storedJobs(north_spool)) {
        ADD_FAILURE() << "north still stores " << j->id().c_str();
        j->rel_ref("scan");
    }
}

}  // namespace
}  // namespace qvharness
