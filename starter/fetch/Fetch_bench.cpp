// The step's executable (59) of 256 MiB from a fake job-queue daemon on
// loopback into a file, beside a plain loopback TCP copy of the same bytes
// into a file in the same run: the cost of the record framing, the file
// transfer and the queue. Run by hand, as root.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "StarterInProcess.h"
#include "TestTree.h"
#include "fetch/GetExecutableOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/NetFile.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "job/Step.h"

namespace {

// 268435456 bytes, a whole number of the 1 MiB blocks the source file is written in.
const long long FILE_BYTES = 256LL * 1024 * 1024;

// What both benchmarks share: the loopback hosts, the source file and the fake daemon. `ready`
// says whether the daemon is listening; only the benchmark that fetches through it needs that.
struct Installation {
    qvharness::LoopbackBlock block{"FetchBench"};
    qvharness::TestTree tree{"FetchBench"};
    std::string source;
    std::unique_ptr<qvharness::FakePeer> schedd;
    bool ready = false;

    // The order matters: the hosts are added before their map is parsed, the map is loaded before
    // hostA is looked up as the local machine, and the daemon has its answer before it listens.
    Installation() {
        block.addHost("hostA");
        block.addHost("hostB");
        source = tree.path("spooled");
        int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> bytes(1 << 20, 'q');
        // 256 rounds of 1 MiB. A file that could not be created skips the loop.
        for (long long done = 0; fd >= 0 && done < FILE_BYTES; done += (long long)bytes.size())
            if (write(fd, bytes.data(), bytes.size()) < 0) break;
        if (fd >= 0) close(fd);
        testStarter();
        HostMap::theHostMap().parse(block.hostMapText().c_str(), "bench");
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
        schedd.reset(new qvharness::FakePeer(block, "hostB"));
        // The handler captures this copy of the path and so does not refer back to the object
        // under construction.
        std::string path = source;
        schedd->answer(SendExecutableCmd, qvharness::FakePeer::Reply::custom([path](QvStream& stream,
                                                                                   const qvharness::Received&) {
            int found = 1;
            // The flag goes in a record of its own, because the transaction skips to the end of
            // that record before it reads the file.
            if (!stream.route(found) || !stream.endofrecord(TRUE)) return false;
            FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
            bool sent = false;
            if (fd != nullptr) {
                NetFile file(path.c_str(), fd, stream);
                // Only a complete transfer counts as sent; a shorter one makes the handler return
                // false.
                sent = file.send() == FILE_BYTES;
            }
            // The NetFile using the descriptor is already gone here, its block having ended.
            // Deleting a null pointer does nothing.
            delete fd;
            return sent;
        }));
        ready = schedd->listen(block.port());
        if (!ready) fprintf(stderr, "the fake daemon cannot listen\n");
    }
};

Installation& installation() {
    // Built on the first call, which both benchmarks make ahead of their timed loop, so writing
    // the 256 MiB source is not measured. It is never destroyed and serves the whole run.
    static Installation* made = new Installation();
    return *made;
}

void BM_ExecutableThroughTheStarter(benchmark::State& state) {
    Installation& in = installation();
    if (!in.ready) {
        state.SkipWithError("no fake daemon");
        return;
    }
    Step step;
    for (auto _ : state) {
        // Clears the shared starter's status, so the check at the end of the round judges this
        // transfer alone.
        testStarter().cmdStatus(Starter::RC_OK);
        // A new queue is made each round, so its set-up and removal are part of the measured time.
        MachineQueue* queue = new MachineStreamQueue("schedd", in.block.port());
        queue->setMachine(Machine::get_machine("hostB"));
        queue->initQueue();
        string msg;
        queue->enQueue(new GetExecutableOutboundTransaction(nullptr, &step, in.tree.root().c_str(),
                                                            in.tree.path("a.out").c_str(), &msg),
                       nullptr);
        queue->deleteQueue();
        if (testStarter().cmdStatus() != Starter::RC_OK) state.SkipWithError("the transfer failed");
    }
    // Both benchmarks report the same number of bytes per iteration, so their throughput figures
    // compare directly.
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// The physical baseline: the same bytes from the file over one loopback TCP
// connection into a file, no framing.
void BM_PlainLoopbackCopy(benchmark::State& state) {
    Installation& in = installation();
    for (auto _ : state) {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, in.block.addressOf("hostA").c_str(), &at.sin_addr);
        socklen_t length = sizeof(at);
        // The port in `at` is still 0, so bind() lets the system choose a free one, and
        // getsockname() writes it back into `at` for the writer to connect to.
        if (bind(listener, (struct sockaddr*)&at, sizeof(at)) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, (struct sockaddr*)&at, &length) != 0) {
            close(listener);
            state.SkipWithError("no listener");
            return;
        }
        // The writer needs its own thread because the socket buffers cannot hold the whole file:
        // one side has to read while the other writes. It uses `at` by reference, complete by now.
        std::thread writer([&] {
            int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int fd = open(in.source.c_str(), O_RDONLY);
            std::vector<char> buf(65536);
            ssize_t n;
            if (connect(out, (struct sockaddr*)&at, sizeof(at)) == 0)
                while (fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0)
                    if (write(out, buf.data(), (size_t)n) != n) break;
            if (fd >= 0) close(fd);
            // Closing the socket ends the reader's loop, whose read() then returns 0.
            close(out);
        });
        int connection = accept(listener, nullptr, nullptr);
        int file = open(in.tree.path("copied").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> buf(65536);
        ssize_t n;
        while (connection >= 0 && (n = read(connection, buf.data(), buf.size())) > 0)
            if (write(file, buf.data(), (size_t)n) != n) break;
        close(file);
        if (connection >= 0) close(connection);
        close(listener);
        // The thread refers to locals of this iteration, so it must end before they go out of
        // scope.
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

// A fixed count of three, so each benchmark moves 768 MiB instead of repeating until the timing
// settles.
BENCHMARK(BM_PlainLoopbackCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExecutableThroughTheStarter)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
