// The copy rate of transferToStdout for 1 GiB of task output arriving on a
// loopback TCP connection, in reads of at most 8192 bytes, beside a plain
// read-and-write copy of the same connection with the same read size: the
// physical baseline of the same run. Output goes to /dev/null.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "TransferToStdout.h"

namespace {

const long long TOTAL = 1LL << 30;

// A connected loopback pair; the writer thread sends TOTAL bytes, then
// closes its end.
struct Loopback {
    int reader = -1;
    std::thread writer;

    Loopback() {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(at);
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            close(listener);
            return;
        }
        int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
            close(sender);
            close(listener);
            return;
        }
        reader = accept(listener, nullptr, nullptr);
        close(listener);
        writer = std::thread([sender] {
            std::vector<char> block(1 << 16, 'x');
            for (long long sent = 0; sent < TOTAL;) {
                ssize_t n = write(sender, block.data(), block.size());
                if (n <= 0) break;
                sent += n;
            }
            close(sender);
        });
    }
    ~Loopback() {
        if (reader >= 0) close(reader);
        if (writer.joinable()) writer.join();
    }
};

void BM_TransferToStdout(benchmark::State& state) {
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        Loopback pair;
        long long copied = transferToStdout(pair.reader, 0, "qv_transfer_bench", out);
        if (copied != TOTAL) state.SkipWithError("the copy was short");
    }
    close(out);
    state.SetBytesProcessed(state.iterations() * TOTAL);
}

void BM_PlainLoopbackCopy(benchmark::State& state) {
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static char buffer[TRANSFER_BLOCK];
    for (auto _ : state) {
        Loopback pair;
        long long copied = 0;
        for (ssize_t n; (n = read(pair.reader, buffer, sizeof(buffer))) > 0; copied += n)
            if (write(out, buffer, (size_t)n) != n) break;
        if (copied != TOTAL) state.SkipWithError("the copy was short");
    }
    close(out);
    state.SetBytesProcessed(state.iterations() * TOTAL);
}

BENCHMARK(BM_PlainLoopbackCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransferToStdout)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
