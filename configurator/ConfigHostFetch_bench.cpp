// qv_config_host_fetch_bench: one publication of a configuration of 2,000
// machine stanzas on a host configured from a configuration host: a run of
// the configurator (master file, the raw configuration fetched from the
// host's master, its reply credential checked, the buffers decoded, the
// segment written), the master played by the test tree's fake on loopback;
// beside it, in the same run, a connection on loopback that sends a
// request and reads as many bytes as the fake's reply holds, and a fork,
// exec and wait of /bin/true (the run's own start). Needs root (IPC and
// network namespaces of its own) and munged running, as for the daemon
// tests (tools/start-munge.sh). A measurement, not a test.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "FakeConfigMaster.h"
#include "config/ConfigShmBuffers.h"
#include "config/ConfigurationReader.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"
#include "util/SimpleVector.h"

namespace {

const int kMachines = 2000;
const char* const kServer = "127.0.0.2";

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The configuration host's files and this host's master file, which names
// the host; the fake master serving what the files hold.
struct Installation {
    std::string dir;
    std::string why;  // not empty: it could not be made
    size_t reply_bytes = 0;
    std::unique_ptr<qvharness::FakeConfigMaster> master;

    Installation() {
        char name[] = "/tmp/qv_config_host_bench.XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        std::string admin;
        for (int i = 0; i < kMachines; i++)
            admin += "node-" + std::to_string(i) + ": type = machine\n    schedd_host = " +
                     (i % 2 ? "true" : "false") + "\n    central_manager = false\n";
        write(dir + "/Quivr_admin", admin);
        write(dir + "/Quivr_config", "ADMIN_FILE = Quivr_admin\nCLUSTER_NAME = bench\nRELEASEDIR = /opt/quivr\n");
        write(dir + "/Quivr.source", "QuivrConfig = Quivr_config\nQuivrHostName = node-0\n");
        write(dir + "/Quivr.cfg", std::string("QuivrConfigHosts = ") + kServer + "\nQuivrHostName = node-0\n");
        MasterConfigData data;
        string errors;
        if (data.read((dir + "/Quivr.source").c_str(), errors) != 0) {
            why = errors.c_str();
            return;
        }
        std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(data, errors);
        if (!files) {
            why = errors.c_str();
            return;
        }
        SimpleVector<datum> buffers(QV_RAW_BUFFER_COUNT, 5);
        rawConfigBuffers(*files, buffers);
        for (int i = 0; i < buffers.size(); i++) {
            reply_bytes += (size_t)buffers[i].dsize;
            free(buffers[i].dptr);
        }
        master.reset(new qvharness::FakeConfigMaster("config-1", kServer));
        master->serve(*files);
        master->stats(5, 1000);
        if (!master->listen()) why = "the fake master cannot listen";
    }
    ~Installation() {
        master.reset();
        for (const char* f : {"/Quivr.cfg", "/Quivr.source", "/Quivr_config", "/Quivr_admin"}) unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
};

// Runs `program` (with `option`, unless null) with `env` added to this
// environment and waits for it: its exit status, or -1.
int run(const char* program, const char* env, const char* option) {
    pid_t pid = fork();
    if (pid == 0) {
        if (env != nullptr) putenv(const_cast<char*>(env));
        execl(program, program, option, (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool privateNamespaces() {
    static int state = -1;
    if (state < 0) state = privateIpcNamespace() && privateNetwork() ? 1 : 0;
    return state == 1;
}

void BM_FetchCheckPublish(benchmark::State& state) {
    if (!privateNamespaces()) {
        state.SkipWithError("needs root for IPC and network namespaces of its own");
        return;
    }
    Installation inst;
    if (!inst.why.empty()) {
        state.SkipWithError(inst.why.c_str());
        return;
    }
    std::string env = "QUIVR_CONFIG=" + inst.dir + "/Quivr.cfg";
    for (auto _ : state) {
        // -p: published anew although the segment is current.
        int status = run(QV_CONFIGURATOR, env.c_str(), "-p");
        if (status != 0) {
            state.SkipWithError(("the configurator ended with " + std::to_string(status)).c_str());
            break;
        }
    }
    state.counters["reply_bytes"] = (double)inst.reply_bytes;
    state.counters["fetches"] = (double)inst.master->rawRequests();
}

// The physical baseline: a connection on loopback, a request of a few bytes
// and an answer of the fake's reply size, read to its end.
void BM_LoopbackConnectAndExchange(benchmark::State& state) {
    if (!privateNamespaces()) {
        state.SkipWithError("needs root for IPC and network namespaces of its own");
        return;
    }
    Installation inst;
    if (!inst.why.empty()) {
        state.SkipWithError(inst.why.c_str());
        return;
    }
    const size_t bytes = inst.reply_bytes;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &at.sin_addr);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(listener, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0 || listen(listener, 16) != 0) {
        close(listener);
        state.SkipWithError("cannot listen on 127.0.0.3");
        return;
    }
    socklen_t length = sizeof(at);
    getsockname(listener, reinterpret_cast<struct sockaddr*>(&at), &length);
    std::atomic<bool> stopping{false};
    std::thread server([&] {
        std::string answer(bytes, 'x');
        while (!stopping) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            char request[16];
            if (read(c, request, sizeof(request)) > 0) {
                size_t sent = 0;
                while (sent < answer.size()) {
                    ssize_t n = ::write(c, answer.data() + sent, answer.size() - sent);
                    if (n <= 0) break;
                    sent += (size_t)n;
                }
            }
            close(c);
        }
    });
    std::string buffer(65536, '\0');
    for (auto _ : state) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (connect(c, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0 || ::write(c, "QVRAW79\n", 8) != 8) {
            close(c);
            state.SkipWithError("the exchange failed");
            break;
        }
        size_t got = 0;
        for (ssize_t n; got < bytes && (n = read(c, &buffer[0], buffer.size())) > 0;) got += (size_t)n;
        close(c);
    }
    stopping = true;
    // A listening socket shut down ends the server's accept.
    shutdown(listener, SHUT_RDWR);
    server.join();
    close(listener);
    state.counters["reply_bytes"] = (double)bytes;
}

// The other baseline: starting and reaping a program that does nothing.
void BM_ForkExecWaitTrue(benchmark::State& state) {
    for (auto _ : state) run("/bin/true", nullptr, nullptr);
}

}  // namespace

BENCHMARK(BM_ForkExecWaitTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackConnectAndExchange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchCheckPublish)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
