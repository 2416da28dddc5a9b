// The fixture of the tests that run followed steps through the real
// starter: the fake start daemon of hostB runs a starter of its own for
// each start order of a step its script follows and passes the starter's
// status reports on to the job-queue daemon's status port, which the test
// plays on hostA beside the resource manager.
#ifndef QV_TESTS_FAKES_FOLLOWED_STARTER_TEST_H
#define QV_TESTS_FAKES_FOLLOWED_STARTER_TEST_H

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "FollowedStepJob.h"
#include "ObjectWords.h"
#include "StarterTest.h"
#include "Waiting.h"
#include "WholeFile.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/Rusage.h"
#include "job/Status.h"

namespace followed {

using namespace qvharness;
using startertest::HOST;

const long long DISPATCH = 1798452000;

// A 63 the job-queue daemon's status port received, decoded by the library.
struct PassedReport {
    std::string step;
    int dispatch = -1;
    int state = -1;
    bool rollups = false;  // the two usages follow the Status
    bool whole = false;    // and nothing more
    std::string messages;  // the Status's messages, joined
};

inline PassedReport decodeReport(const Received& r) {
    PassedReport seen;
    readWords(r.body, 0, r.version, [&](QvStream& s) {
        string step;
        Status status;
        if (!s.route(step) || !s.route(seen.dispatch) || !status.routeFastPath(s)) return false;
        seen.step = step.c_str();
        seen.state = status.state();
        Vector<string>& messages = const_cast<Vector<string>&>(status.messages());
        for (int i = 0; i < messages.size(); i++) seen.messages += messages[i].c_str();
        Rusage step_usage, starter_usage;
        seen.rollups = step_usage.routeFastPath(s) && starter_usage.routeFastPath(s);
        int more = 0;
        seen.whole = !s.route(more);
        return true;
    });
    return seen;
}

class FakeStarterFollowTest : public startertest::StarterTest {
public:
    void SetUp() override {
        std::string spool = tree.root() + "/spool";
        mkdir(spool.c_str(), 0755);
        settings.push_back({"SPOOL", spool});
        settings.push_back({"RESOURCE_MGR_LIST", "hostA"});
        StarterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        status_port.answer(JobStatusCmd, FakePeer::Reply::ack(1));
        ASSERT_TRUE(status_port.listen(9606));
        ASSERT_TRUE(resource_manager.listen(9618));
    }
    void TearDown() override {
        // The programs end before their output goes.
        programs.stopAll();
        if (!iwd.empty()) followed::removeFilesIn(iwd);
        StarterTest::TearDown();
    }

    // The start order of job `number`, whose step runs `program` with `args`
    // as nobody in the steps' folder, as the job-queue daemon sends it;
    // whether the fake took it.
    bool startOrder(int number, const std::string& program, const std::string& args) {
        Job* job = followed::stepJob(number, *nobody, iwd, program, args, DISPATCH);
        bool taken = followed::sendStartOrder(block, HOST, *job);
        job->rel_ref("followed");
        return taken;
    }
    // The pid of the starter of `step` the fake journaled, or -1.
    pid_t starterOf(const std::string& step) {
        const std::string text = "starter step=" + step + " pid=";
        pid_t pid = -1;
        waitUntil(
            [&] {
                for (const std::string& line : fakes.journal(HOST))
                    if (line.compare(0, text.size(), text) == 0) pid = std::stoi(line.substr(text.size()));
                return pid != -1;
            },
            20000);
        return pid;
    }
    // The journal's lines of a followed starter `pid` of `step`, in order.
    std::vector<std::string> starterLines(const std::string& step, pid_t pid) {
        std::vector<std::string> mine;
        for (const std::string& line : fakes.journal(HOST)) {
            bool of_step = line.find(" step=" + step) != std::string::npos &&
                           line.compare(0, 8, "starter ") == 0;
            bool of_pid = line.find(" pid=" + std::to_string(pid)) != std::string::npos;
            if (of_step || of_pid) mine.push_back(line);
        }
        return mine;
    }
    // The journal's lines of a starter `pid` whose step `step` ran to its
    // end: the offer, the job, READY, RUNNING, 117, COMPLETED and exit 0.
    static std::vector<std::string> completedLines(const std::string& step, pid_t pid) {
        const std::string p = " pid=" + std::to_string(pid);
        return {"starter step=" + step + p,
                "starter code=129 via=unix" + p,
                "starter code=128" + p + " sent=1 reply=00000001",
                "starter code=63 via=unix step=" + step + " state=2",
                "starter code=63 via=unix step=" + step + " state=4",
                "starter code=117 via=unix step=" + step,
                "starter code=63 via=unix step=" + step + " state=11",
                "starter step=" + step + " exit=0"};
    }
    // The master task's pid as the starter `pid` logged it, or -1.
    pid_t taskOf(pid_t pid) {
        const std::string started = "Main task program started (pid=";
        std::string log = readWhole(logOf(pid));
        size_t at = log.find(started);
        return at == std::string::npos ? -1 : std::stoi(log.substr(at + started.size()));
    }
    // The name of the program process `pid` runs.
    static std::string programOf(pid_t pid) {
        std::string path = readWhole("/proc/" + std::to_string(pid) + "/comm");
        return path.empty() ? path : path.substr(0, path.size() - 1);
    }
    std::vector<PassedReport> passedReports() {
        std::vector<PassedReport> seen;
        for (const Received& r : status_port.journal())
            if (r.code == JobStatusCmd) seen.push_back(decodeReport(r));
        return seen;
    }

    struct passwd* nobody = nullptr;
    FakePeer status_port{block, "hostA"};
    FakePeer resource_manager{block, "hostA"};
};

}  // namespace followed

#endif
