// qv_hierarchical_bench: messages per second through the hierarchical
// communique, from this process (hostA) to trees of 1, 8 and 64 fake start
// daemons (qv_fake_startd) on a loopback block, at the default fan-out (64)
// and at fan-out 4. One message at a time: each counts once the root has
// every answer, so once it reached the last machine of the tree. Then
// qv_wire_bench runs for the loopback ping-pong rate of one transaction on
// the same machine, beside. Needs root (each fan-out publishes its
// configuration in an IPC namespace of its own). A measurement, not a test.
//
//   qv_hierarchical_bench [seconds per measure, default 2]
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakeStartds.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/QvNetProcess.h"
#include "fwork/SecurityCredentials.h"
#include "job/HierJobCmd.h"
#include "support/PrivateIpc.h"
#include "thread/Thread.h"

using namespace qvharness;

namespace {

typedef std::chrono::steady_clock Clock;

const int TREES[] = {1, 8, 64};
const int FAN_OUTS[] = {64, 4};

std::mutex done_mtx;
std::condition_variable done_cnd;
int done_count = 0;
int failed_count = 0;

struct BenchCommand : HierJobCmd {
    void reportSuccess() override { note(false); }
    void reportFailure() override { note(true); }
    static void note(bool failed) {
        std::lock_guard<std::mutex> hold(done_mtx);
        done_count++;
        if (failed) failed_count++;
        done_cnd.notify_all();
    }
};

class Originator : public QvNetProcess {
public:
    const char* myName() override { return "qv_hierarchical_bench"; }
};

// One message to `machines`; false when it did not end within a minute.
bool sendOne(const std::vector<std::string>& machines) {
    int before;
    {
        std::lock_guard<std::mutex> hold(done_mtx);
        before = done_count;
    }
    BenchCommand* command = new BenchCommand;
    command->step_id = "hostA.1.0";
    command->command = 56;
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    for (const std::string& m : machines) hc->destination(string(m.c_str()));
    hc->setData(command);
    hc->setOriginator("hostA");
    if (Thread::start(HierarchicalCommunique::rootSend, hc, Thread::NO_CONFIG_LOCK_AT_STARTUP,
                      "HierarchicalCommunique::rootSend") < 0) {
        hc->rel_ref("bench");
        return false;
    }
    std::unique_lock<std::mutex> hold(done_mtx);
    return done_cnd.wait_for(hold, std::chrono::seconds(60), [&] { return done_count > before; });
}

int runTrees(int fan_out, double seconds) {
    if (!privateIpcNamespace()) {
        fprintf(stderr, "qv_hierarchical_bench: needs root (an IPC namespace of its own)\n");
        return 1;
    }
    std::string label = "hierarchical_bench_" + std::to_string(fan_out);
    LoopbackBlock block(label);
    TestTree tree(label);
    TestConfiguration config(block, tree.root(), 1);
    std::vector<std::string> names = {"hostA"};
    char name[16];
    for (int i = 1; i <= 64; i++) {
        snprintf(name, sizeof(name), "node%02d", i);
        names.push_back(name);
    }
    config.setMachines(names);
    config.set("HIERARCHICAL_FAN_OUT", std::to_string(fan_out));
    ConfigSegments segments(block, config);
    std::string why;
    if (!segments.publish(&why)) {
        fprintf(stderr, "qv_hierarchical_bench: %s\n", why.c_str());
        return 1;
    }
    ChildPrograms programs;
    FakeStartds fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd");
    for (size_t i = 1; i < names.size(); i++) {
        if (!fakes.start(names[i])) {
            fprintf(stderr, "qv_hierarchical_bench: %s did not start\n", names[i].c_str());
            return 1;
        }
    }
    setenv("QUIVR_CONFIG", config.masterFile("hostA").c_str(), 1);
    setenv("QV_TEST_CONFIGURATOR", segments.configurator().c_str(), 1);
    Originator originator;
    char program[] = "qv_hierarchical_bench";
    char* argv[] = {program, nullptr};
    if (originator.initialize(1, argv) != 0) return 1;
    // As a daemon's main does: connections after the first to a peer prove
    // the identity with a session key rather than a munged credential.
    SecurityCredentials::useSessionKeys(true);

    for (int machines : TREES) {
        std::vector<std::string> tree_names(names.begin() + 1, names.begin() + 1 + machines);
        sendOne(tree_names);  // connections and session set-up out of the count
        int sent = 0;
        failed_count = 0;
        Clock::time_point start = Clock::now();
        double elapsed = 0;
        while (elapsed < seconds) {
            if (!sendOne(tree_names)) break;
            sent++;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
        printf("fan-out %2d, %2d start daemons: %8.1f messages/s (%.2f ms each, %d failed)\n", fan_out,
               machines, sent / elapsed, 1000.0 * elapsed / (sent ? sent : 1), failed_count);
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--fan-out")
        return runTrees(atoi(argv[2]), argc >= 4 ? atof(argv[3]) : 2.0);
    double seconds = argc >= 2 ? atof(argv[1]) : 2.0;
    if (seconds <= 0) seconds = 2.0;
    std::string measure = std::to_string(seconds);
    int rc = 0;
    ChildPrograms programs;
    // Each fan-out in a process of its own: its own namespace and settings.
    for (int fan_out : FAN_OUTS) {
        pid_t pid = programs.start({argv[0], "--fan-out", std::to_string(fan_out), measure});
        int code = pid > 0 ? programs.wait(pid, 600000) : -1;
        if (code != 0) rc = 1;
    }
    printf("loopback ping-pong of qv_wire_bench on this machine:\n");
    fflush(stdout);
    pid_t wire = programs.start({QV_WIRE_BENCH, measure});
    if (wire <= 0 || programs.wait(wire, 600000) != 0) rc = 1;
    return rc;
}
