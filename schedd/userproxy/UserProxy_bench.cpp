// qvuserproxy -f -r of a 256 MiB file through its pipes, beside a plain copy
// of the same bytes through one pipe in the same run: the cost of the
// record framing and the piped file transfer. Run by hand, as root (the
// configuration is published in a private IPC namespace).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchFileCopies.h"
#include "ConfigSegments.h"
#include "FakeUserProxyClient.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"

namespace {

const long long FILE_BYTES = 256LL * 1024 * 1024;

struct Installation {
    qvharness::LoopbackBlock block{"UserProxyBench"};
    qvharness::TestTree tree{"UserProxyBench"};
    qvharness::TestConfiguration config{block, tree.root(), 1};
    qvharness::ConfigSegments segments{block, config};
    std::string source;
    bool ready = false;

    Installation() {
        source = tree.path("source");
        qvbench::writeFilledFile(source, FILE_BYTES);
        std::string why;
        ready = segments.publish(&why);
        if (!ready) fprintf(stderr, "no configuration: %s\n", why.c_str());
    }
};

Installation& installation() {
    static Installation* made = new Installation();
    return *made;
}

void BM_ProxySendsAFile(benchmark::State& state) {
    Installation& in = installation();
    if (!in.ready) {
        state.SkipWithError("no configuration");
        return;
    }
    for (auto _ : state) {
        qvharness::FakeUserProxyClient client(120);
        std::vector<std::string> env = {in.segments.environment(in.config.machines().front())};
        int flag = -1;
        bool ok = client.start(QV_USERPROXY, {"-f", "-r"}, env) && client.readFlag(flag) && flag == 1 &&
                  client.writeLists({{in.source}}) && client.readFlag(flag) && flag == 1 &&
                  client.receiveFile(in.tree.path("received"));
        int ack = -2;
        std::string text;
        ok = ok && client.readAcknowledgement(ack, text) && ack == 1 && client.wait() == 0;
        if (!ok) state.SkipWithError("the proxy's run failed");
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// The physical baseline: the same bytes from the file through one pipe into
// a file, no framing.
void BM_PlainPipeCopy(benchmark::State& state) {
    Installation& in = installation();
    for (auto _ : state)
        if (!qvbench::pipeCopy(in.source, in.tree.path("copied"))) {
            state.SkipWithError("no pipe");
            return;
        }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

BENCHMARK(BM_PlainPipeCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProxySendsAFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0 || unshare(CLONE_NEWIPC) != 0) {
        fprintf(stderr, "run as root: the configuration is published in a private IPC namespace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
