// The starter tests' fixture: hostA (the test) and hostB, whose fake start
// daemon plays the starters' start daemon (its Unix socket and stream
// port), on a configuration published in the test's IPC namespace. The
// starter runs as root with hostB's configuration; its log is
// <log>/StarterLog.<pid>.
#ifndef QV_STARTER_STARTER_TEST_H
#define QV_STARTER_STARTER_TEST_H

#include <string>
#include <vector>

#include "FakeStartdCluster.h"
#include "StarterJobFile.h"

namespace startertest {

const char* const HOST = "hostB";

class StarterTest : public qvharness::FakeStartdCluster {
public:
    StarterTest() : FakeStartdCluster(1) {}

    // A communication folder of its own, with a short path: a socket's
    // path must fit a Unix address.
    void SetUp() override;
    void TearDown() override;

    // Starts the real starter with `args` (no others); its standard output
    // and error go to files of the tree.
    pid_t runStarter(const std::vector<std::string>& args);
    // The same under `parent` (qv_starter_parent with `parent_args`).
    pid_t runUnderParent(const std::vector<std::string>& parent_args, const std::vector<std::string>& args);
    // Waits for an offer (129) over `via` in the fake's journal, of
    // `expected` when given: the pid it named, or -1.
    pid_t waitForOffer(pid_t expected = -1, const std::string& via = "unix", int ms = 20000);
    // Waits for its exit code (ChildPrograms' form), or STILL_RUNNING.
    int waitExit(pid_t pid, int ms = 20000) { return programs.wait(pid, ms); }

    // Makes `job` an interactive step of "nobody" in a folder it may write,
    // whose set-up runs no program of its own: the real starter takes it
    // to READY with no process left.
    void readied(qvharness::StarterJob& job) const;
    // A job file of `job` in the tree (harness StarterJobFile.h).
    std::string jobFile(const qvharness::StarterJob& job);
    // The pid of the n-th starter the fake ran (from 1), or -1.
    pid_t nthRun(size_t n);
    // The exit the fake journaled for `pid` (ChildPrograms' form), or
    // STILL_RUNNING.
    int exitOf(pid_t pid, int ms = 20000);

    std::string logOf(pid_t pid) const { return tree.log() + "/StarterLog." + std::to_string(pid); }
    std::string socketOf(pid_t pid) const {
        return comm + "/." + std::to_string(pid) + "_startd_sun";
    }
    // The fake's journal and log and the starter's log, for a failure's
    // message.
    std::string shown(pid_t pid = -1) const;
    std::string output() const;  // standard output of the last run
    std::string errors() const;  // standard error of the last run

    int runs = 0;
    int jobs = 0;
    std::string comm;
    std::string iwd;  // the steps' initial directory, 0777
};

}  // namespace startertest

#endif
