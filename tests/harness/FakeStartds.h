// The fake start daemons of a test (qv_fake_startd, tests/fakes): one
// process per machine of a published test configuration, each started with
// its machine's QUIVR_CONFIG, its own journal, log and script in `folder`,
// and waited for until its stream port listens. The journal is read back
// line by line. The processes belong to the test's ChildPrograms.
#ifndef QV_TESTS_HARNESS_FAKE_STARTDS_H
#define QV_TESTS_HARNESS_FAKE_STARTDS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qvharness {

class ChildPrograms;
class ConfigSegments;
class LoopbackBlock;

class FakeStartds {
public:
    // The start daemons' port when the configuration does not set one.
    enum { PORT = 9611 };

    FakeStartds(const std::string& program, ChildPrograms& programs, const ConfigSegments& segments,
                const LoopbackBlock& block, const std::string& folder);

    // Starts the fake of `host` with `script` (written to its script file)
    // and `schedd` as the job-queue daemon's machine; true once it listens.
    bool start(const std::string& host, const std::string& script = "", const std::string& schedd = "hostA");
    // The fakes started from now on also play the start daemon of the
    // starters they run (--starter, --freezer when not empty).
    void playStarters(const std::string& starter, const std::string& freezer = "");
    // Replaces the script of `host` and sends it SIGHUP; true once the fake
    // has read it again (a refused script leaves the old one in force).
    bool rescript(const std::string& host, const std::string& script);
    bool signal(const std::string& host, int sig);
    // Ends the fake of `host` (SIGTERM), so that orders to its machine
    // fail from now on; its journal stays. True once it has ended with 0.
    bool stop(const std::string& host);
    pid_t pid(const std::string& host) const;

    // The journal lines of `host` so far.
    std::vector<std::string> journal(const std::string& host) const;
    // The keyboard activity datagrams (28) `host` took so far, one journal
    // line each: "code=28 from=<machine> version=<v> user=<verified user>".
    std::vector<std::string> keyboardDatagrams(const std::string& host) const;
    // Waits at most `ms` until `host` journaled `count` lines holding `text`.
    bool waitForLines(const std::string& host, const std::string& text, size_t count, int ms = 10000) const;
    std::string journalPath(const std::string& host) const { return folder + "/" + host + ".journal"; }
    std::string logPath(const std::string& host) const { return folder + "/" + host + ".log"; }

private:
    std::string scriptPath(const std::string& host) const { return folder + "/" + host + ".script"; }
    bool writeScript(const std::string& host, const std::string& script);
    void addStarterOptions(std::vector<std::string>& argv) const;
    // How often the fake of `host` has read its script (0: not yet).
    int scriptReads(const std::string& host) const;

    const std::string program;
    ChildPrograms& programs;
    const ConfigSegments& segments;
    const LoopbackBlock& block;
    const std::string folder;
    std::map<std::string, pid_t> started;
    std::string starter_program;
    std::string freezer_folder;
};

}  // namespace qvharness

#endif
