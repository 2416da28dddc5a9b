// A 256 MiB output file received from the transaction stream, relayed by
// the daemon's UserProxyProcess into the proxy (run as nobody) and written
// to disk, beside a plain pipe copy and a loopback TCP copy of the same
// bytes in the same run. Run by hand, as root (the configuration is
// published in a private IPC namespace).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "BenchFileCopies.h"
#include "ClusterFilePeer.h"
#include "ScheddConfiguredDaemon.h"
#include "LoopbackBlock.h"
#include "TestTree.h"
#include "WmJob.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "thread/SignalThread.h"

namespace {

// 268,435,456 bytes, moved once in each iteration; the rate reported is this times the iterations
// over the measured time.
const long long FILE_BYTES = 256LL * 1024 * 1024;

// The order of the members matters: config takes block and tree, and segments takes block and
// config. `ready` is set only at the end of the constructor, so an early return leaves it false.
struct Installation {
    qvharness::LoopbackBlock block{"UserProxyProcessBench"};
    qvharness::TestTree tree{"UserProxyProcessBench"};
    qvharness::TestConfiguration config{block, tree.root(), 1};
    qvharness::ConfigSegments segments{block, config};
    std::string source, owner;
    int uid = -1, gid = -1;
    bool ready = false;

    Installation() {
        source = tree.path("source");
        // Written before the account is looked up: the pipe and TCP copies need only this file and
        // do not ask for `ready`.
        qvbench::writeFilledFile(source, FILE_BYTES);
        struct passwd* account = getpwnam("nobody");
        if (account == nullptr) return;
        uid = (int)account->pw_uid;
        gid = (int)account->pw_gid;
        // The proxy works as nobody, who has to be able to pass through the tree's folder.
        chmod(tree.root().c_str(), 0755);
        owner = tree.path("owner");
        if (mkdir(owner.c_str(), 0755) != 0 || chown(owner.c_str(), (uid_t)uid, (gid_t)gid) != 0) return;
        std::string program = QV_STANDIN_USERPROXY;
        // BIN is the folder alone: UserProxyProcess appends "/qvuserproxy" to it.
        config.set("BIN", program.substr(0, program.rfind('/')));
        std::string why;
        ready = readTestConfiguration(config, segments, why);
        if (!ready) fprintf(stderr, "no configuration: %s\n", why.c_str());
    }
};

Installation& installation() {
    // Made on first use and never destroyed. Each benchmark asks for it before its timed loop, so
    // the setup is not measured.
    static Installation* made = new Installation();
    return *made;
}

void BM_ProxyReceivesAFile(benchmark::State& state) {
    Installation& in = installation();
    if (!in.ready) {
        state.SkipWithError("no installation");
        return;
    }
    // An iteration makes its own job, connection and proxy, so the time includes starting the
    // child as well as moving the bytes.
    for (auto _ : state) {
        WmJob* job = WmJob::createWmJob();
        job->get_ref("bench");
        job->id(string("hostA.1"));
        Credential* credential = Credential::allocate();
        credential->userName(string("nobody"));
        credential->uid(in.uid);
        credential->gid(in.gid);
        job->credential(*credential);
        // The local name, inside nobody's folder, is where the proxy writes.
        ClusterFile* file = new ClusterFile(string((in.owner + "/received").c_str()), string("/r"));
        job->addClusterOutputFile(file);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("no socket pair");
            return;
        }
        FileDesc daemon_end(fds[0]);
        QvStream stream(&daemon_end, XDR_DECODE);
        qvharness::ClusterFilePeer peer(fds[1], 120);
        // Sender and receiver have to run side by side: a socket pair buffers far less than the
        // whole file, so sending first would block for good.
        auto sending = std::async(std::launch::async, [&] { return peer.sendFiles({in.source}); });
        string message;
        int result = job->receiveClusterOutputFiles(stream, message);
        // Waits for the sender before the peer and the socket leave scope.
        sending.get();
        job->rel_ref("bench");
        if (result != 0) state.SkipWithError(message.c_str());
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

void BM_PlainPipeCopy(benchmark::State& state) {
    Installation& in = installation();
    for (auto _ : state)
        if (!qvbench::pipeCopy(in.source, in.tree.path("piped"))) {
            state.SkipWithError("no pipe");
            return;
        }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

void BM_LoopbackTcpCopy(benchmark::State& state) {
    Installation& in = installation();
    for (auto _ : state) {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        // sin_port stays 0, so bind picks a free port; getsockname then writes it into `address`,
        // which the writer connects to.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof(address)) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
            state.SkipWithError("no listener");
            return;
        }
        // A thread of its own for the same reason as the sender above. It borrows the locals by
        // reference, so join comes before the round ends.
        std::thread writer([&] {
            int out = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(out, (struct sockaddr*)&address, sizeof(address)) == 0) qvbench::copyInto(in.source, out);
            else close(out);
        });
        int accepted = accept(listener, nullptr, nullptr);
        qvbench::drainInto(accepted, in.tree.path("tcp"));
        writer.join();
        close(listener);
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// Benchmarks run in the order of registration, the two plain copies first, with three fixed rounds
// each.
BENCHMARK(BM_PlainPipeCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoopbackTcpCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProxyReceivesAFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // unshare has to come before the first thread is started: it moves only the calling thread,
    // and later threads inherit its namespace.
    if (geteuid() != 0 || unshare(CLONE_NEWIPC) != 0) {
        fprintf(stderr, "run as root: the configuration is published in a private IPC namespace\n");
        return 1;
    }
    // The proxies the daemon's side starts are reaped as in the daemon.
    if (SignalThread::start(nullptr) < 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
