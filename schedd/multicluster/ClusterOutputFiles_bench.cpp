// A 1 GiB output file of a job of north that ran on south, copied home
// through both job-queue daemons and their user proxies (south's reads it
// as the owner, north's writes it as the owner), each cluster in a network
// namespace of its own; beside a plain TCP copy of the same bytes from
// south's namespace to north's through the same bridge, in the same run.
// The daemons' time runs from the step's end report to the success mail
// on north. Run by hand, as root.
#include <benchmark/benchmark.h>
#include <libgen.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "BenchFileCopies.h"
#include "ClusterSetDaemons.h"
#include "ScheddRemoteJobs.h"
#include "Waiting.h"
#include "fwork/HostMap.h"

namespace {

// 1,073,741,824 bytes. Both benchmarks move this amount and compare the size of the finished copy
// with it, so their rates can be set side by side.
const long long FILE_BYTES = 1024LL * 1024 * 1024;
const int COPY_PORT = 24090;

// Shared by both benchmarks and built once. A constructor cannot return a failure, so ready stays
// false and each benchmark skips itself with the text in why.
struct Installation {
    qvharness::NorthSouthClusters clusters{"ClusterOutputFilesBench"};
    std::string source, why;
    int uid = -1, gid = -1;
    bool ready = false;

    Installation() { ready = make(); }

    bool make() {
        struct passwd* account = getpwnam("nobody");
        if (account == nullptr) return fail("no user nobody");
        uid = (int)account->pw_uid;
        gid = (int)account->pw_gid;
        qvharness::ClusterSet& set = clusters.set;
        if (!clusters.tree.ok() || !set.make(&why)) return false;
        // Mode 0711 lets other users pass through a folder without listing it. The user proxies
        // work as nobody and have to reach the files folders below.
        chmod(clusters.tree.root().c_str(), 0711);
        std::string proxy = QV_USERPROXY;
        // dirname may change the text it is given and return a pointer into it, so it works on a
        // local copy, and bin copies the result. BIN has to be set before publish below.
        std::string bin = dirname(&proxy[0]);
        for (const char* cluster : {"north", "south"}) {
            set.config(cluster).set("BIN", bin);
            chmod(set.directory(cluster).c_str(), 0711);
            std::string dir = set.directory(cluster) + "/files";
            if (mkdir(dir.c_str(), 0755) != 0 || chown(dir.c_str(), (uid_t)uid, (gid_t)gid) != 0)
                return fail("no folder " + dir);
        }
        clusters.side("south").resmgr.answer(ScheddInfoTransaction, qvharness::FakePeer::Reply::none());
        if (!clusters.publish(&why)) return false;
        HostMap::theHostMap().load(set.hostMapFile().c_str());
        source = set.directory("south") + "/files/job1.out";
        qvbench::writeFilledFile(source, FILE_BYTES);
        // The file was written by this root process, and south's proxy reads it as the job's
        // owner, so it is given to nobody.
        if (chown(source.c_str(), (uid_t)uid, (gid_t)gid) != 0) return fail("cannot give the file to nobody");
        return true;
    }
    bool fail(const std::string& text) {
        why = text;
        return false;
    }
};

Installation& installation() {
    // Made on the first call and held by pointer, so no static destructor runs for it; main
    // deletes it at a point of its own choosing.
    static Installation* made = new Installation();
    return *made;
}

long long sizeOf(const std::string& path) {
    struct stat st;
    // A missing file gives -1, which never equals FILE_BYTES, so the callers report it just like a
    // short one.
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// southC to northC through the bridge, the bytes written to a file on
// north's side.
void BM_PlainTcpBetweenNamespaces(benchmark::State& state) {
    Installation& in = installation();
    if (!in.ready) {
        state.SkipWithError(in.why.c_str());
        return;
    }
    qvharness::ClusterSet& set = in.clusters.set;
    std::string copy = set.directory("north") + "/tcp.out";
    for (auto _ : state) {
        int listener = -1;
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(COPY_PORT);
        inet_pton(AF_INET, set.address("northC").c_str(), &at.sin_addr);
        // A socket stays in the network namespace where it was created. Only its creation and
        // binding need to run inside north; the accept further down works from a thread outside
        // it.
        set.run("north", [&] {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int on = 1;
            // Lets bind succeed while connections of an earlier run on this port are still in
            // TIME_WAIT.
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            if (bind(listener, (struct sockaddr*)&at, sizeof(at)) != 0 || listen(listener, 1) != 0) {
                close(listener);
                // The lambda cannot end the benchmark, so it passes the failure out as -1. That is
                // checked before the reader thread starts, so the early return leaves no thread to
                // join.
                listener = -1;
            }
        });
        if (listener < 0) {
            state.SkipWithError("no listener on northC");
            return;
        }
        // The socket is already listening, so south's connect can complete even if this thread has
        // not reached accept yet.
        std::thread reader([&] { qvbench::drainInto(accept(listener, nullptr, nullptr), copy); });
        set.run("south", [&] {
            int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(out, (struct sockaddr*)&at, sizeof(at)) == 0) qvbench::copyInto(in.source, out);
            else close(out);
        });
        // Joining inside the loop makes the measured time cover the receiving side's work as well,
        // not just the sending.
        reader.join();
        close(listener);
    }
    if (sizeOf(copy) != FILE_BYTES) state.SkipWithError("the copy is short");
    unlink(copy.c_str());
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// The job's end on south to the success mail on north.
void BM_DaemonsCopyTheOutputFileHome(benchmark::State& state) {
    Installation& in = installation();
    if (!in.ready) {
        state.SkipWithError(in.why.c_str());
        return;
    }
    qvharness::NorthSouthClusters& c = in.clusters;
    std::string home = c.set.directory("north") + "/files/job1.out";
    std::string why;
    // The job goes into south's spool before either daemon is started. The chain stops at the
    // first step that fails, with the reason in why.
    if (!qvharness::storeRemoteJob(c.set.directory("south") + "/spool", 1, in.source, home, "nobody", in.uid, in.gid,
                                   &why) ||
        !c.startSchedd("north", &why) || !c.startSchedd("south", &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    // Timing starts only after this line appears in south's log, which keeps the daemon's start
    // out of the result.
    if (!c.side("south").log.waitForLine("Setting job key range", 20000)) {
        state.SkipWithError("south's daemon has no job key range");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        qvharness::reportRemoteStepCompleted(c.set, 1);
        bool copied = qvharness::waitUntil(
            [&] {
                // The subject is the job's id, which mails about a failed copy carry too. This
                // match therefore only shows that the attempt has ended; the size check after the
                // loop tells whether the file arrived whole.
                for (const qvharness::MailSink::Message& m : c.side("north").sink.messages())
                    if (m.header("Subject") == "southA.1") return true;
                return false;
            },
            600000, 20);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!copied) state.SkipWithError("no outcome mail on north");
    }
    if (sizeOf(home) != FILE_BYTES) state.SkipWithError("the file at home is short");
    unlink(home.c_str());
    c.stopSchedd("south");
    c.stopSchedd("north");
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// Real time is used because part of the work runs in the reader thread, which the CPU time of the
// benchmark's own thread would miss.
BENCHMARK(BM_PlainTcpBetweenNamespaces)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// One iteration only: job 1 is stored once, ahead of the loop, so there is a single end to report.
// The time is the one set by SetIterationTime.
BENCHMARK(BM_DaemonsCopyTheOutputFileHome)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // The private IPC namespace must exist before the first benchmark builds the installation and
    // publishes its configurations. Processes started later inherit it. Without root the unshare
    // is not even tried.
    if (geteuid() != 0 || unshare(CLONE_NEWIPC) != 0) {
        fprintf(stderr, "run as root: the configurations are published in a private IPC namespace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The reference from installation() dangles after this, so nothing may call it again.
    delete &installation();
    return 0;
}
