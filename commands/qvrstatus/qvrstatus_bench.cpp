// qv_qvrstatus_bench: `qvrstatus -L machine -h <group>` from start to exit
// over a reply of 10,000 machines of one machine group (a fake resource
// manager on loopback sends it), beside a fork, exec and wait of /bin/true
// and the machines query alone in this process, in the same run. Prints the
// time of each; a measurement, not a test. Needs root (it publishes its
// installation in an IPC namespace of its own); credentials are off.
//
//   qv_qvrstatus_bench [rounds per measure, default 10]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "ObjectWords.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "api/QvrApi.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "sdo/Element.h"
#include "support/PrivateIpc.h"
#include "util/QvError.h"

extern char** environ;

using namespace qvharness;

namespace {

typedef std::chrono::steady_clock Clock;

const int MACHINES = 10000;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The machines of one group as the resource manager would list them.
std::vector<unsigned> groupReply() {
    return objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactResd, QV_XactAPI, QueryMachinesCmd), [](QvStream& s) {
        int groups = 0, count = MACHINES;
        if (!s.route(groups) || !s.route(count)) return false;
        for (int i = 0; i < MACHINES; i++) {
            QvMachine m;
            char name[32];
            snprintf(name, sizeof(name), "rack%05d", MACHINES - i);
            m.setName(name);
            m.set_startd_state(i % 3 ? "Idle" : "Busy");
            m.set_architecture(i % 2 ? "x86_64" : "ppc64");
            m.set_opsys("Linux");
            m.set_load_average(i % 7);
            if (!m.route(s)) return false;
        }
        Element* ending = Element::allocate_int(1);
        bool ok = ending->route(s) != 0;
        ending->deallocate();
        return ok;
    });
}

// One run of argv to its end, its output to /dev/null; false when it
// failed.
bool runToEnd(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    if (rounds < 1) rounds = 1;
    if (!privateIpcNamespace()) {
        fprintf(stderr, "qv_qvrstatus_bench: needs root for an IPC namespace of its own\n");
        return 1;
    }
    LoopbackBlock block("QvrStatusBench");
    TestTree tree("QvrStatusBench");
    TestConfiguration config(block, tree.root(), 3);
    config.set("RESOURCE_MGR_LIST", "hostA");
    config.set("SECURITY_METHOD", "NONE");
    ConfigSegments segments(block, config);
    std::string why;
    if (!segments.publish(&why)) {
        fprintf(stderr, "qv_qvrstatus_bench: %s\n", why.c_str());
        return 1;
    }
    setenv("QUIVR_CONFIG", config.masterFile("hostC").c_str(), 1);
    std::vector<unsigned> words = groupReply();
    FakePeer rm(block, "hostA");
    rm.answer(QueryMachinesCmd, FakePeer::Reply::custom([&words](QvStream& s, const Received&) {
        for (unsigned w : words)
            if (!s.route(w)) return false;
        return s.endofrecord(TRUE) != 0;
    }));
    if (!rm.listen(9618)) {
        fprintf(stderr, "qv_qvrstatus_bench: port 9618 of hostA is taken\n");
        return 1;
    }

    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; i++)
        if (!runToEnd({"/bin/true"})) fprintf(stderr, "qv_qvrstatus_bench: /bin/true failed\n");
    double spawn_ms = msSince(start) / rounds;

    QvrHandle* handle = nullptr;
    QvError* error = nullptr;
    if (qvr_init_resmgr(QVR_API_VERSION, &handle, &error) != 0) {
        fprintf(stderr, "qv_qvrstatus_bench: %s\n", qvr_error(error));
        return 1;
    }
    char group[] = "rack";
    char* hosts[] = {group, nullptr};
    QvrFilter filter = {QVR_QUERY_HOST, hosts};
    start = Clock::now();
    for (int i = 0; i < rounds; i++) {
        QvrQuery* query = nullptr;
        void** objects = nullptr;
        if (qvr_query_set(handle, &query, QVR_MACHINES_QUERY, 1, &filter, &error) != 0 ||
            qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &error) != 0) {
            fprintf(stderr, "qv_qvrstatus_bench: %s\n", qvr_error(error));
            return 1;
        }
        qvr_query_free_data(handle, &query, &error);
    }
    double query_ms = msSince(start) / rounds;
    qvr_free_resmgr(&handle, &error);

    start = Clock::now();
    for (int i = 0; i < rounds; i++)
        if (!runToEnd({QV_QVRSTATUS_PROGRAM, "-L", "machine", "-h", "rack"}))
            fprintf(stderr, "qv_qvrstatus_bench: qvrstatus failed\n");
    double command_ms = msSince(start) / rounds;

    printf("%-9s %14s %14s %14s %14s\n", "machines", "qvrstatus ms", "/bin/true ms", "query ms", "listing ms");
    printf("%-9d %14.3f %14.3f %14.3f %14.3f\n", MACHINES, command_ms, spawn_ms, query_ms,
           command_ms - spawn_ms - query_ms);
    return 0;
}
