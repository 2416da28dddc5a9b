// qv_process_bench: the start and reap of /bin/true through Process and the
// system's Env (the process manager forks, the dispatcher reaps on SIGCHLD),
// beside a plain fork, exec and waitpid of /bin/true in the same run (what
// the kernel costs at the least). A measurement, not a test.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "thread/Env.h"
#include "thread/Event.h"
#include "thread/SignalEvents.h"
#include "util/Process.h"

namespace {

const char* const kTrue = "/bin/true";

void BM_PlainForkExecWait(benchmark::State& state) {
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            execl(kTrue, "true", (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("fork, exec or wait of /bin/true failed");
            return;
        }
    }
}
BENCHMARK(BM_PlainForkExecWait)->UseRealTime();

// Without a signal thread SIGCHLD is only noted: the loop plays the
// single-threaded dispatcher until the exit event is posted.
void BM_ProcessThroughEnv(benchmark::State& state) {
    if (&Env::current() != &Env::system()) {
        state.SkipWithError("not the system's Env");
        return;
    }
    const char* const argv[] = {"true", nullptr};
    for (auto _ : state) {
        Process child;
        Event exited;
        if (child.open(&exited, nullptr, kTrue, argv) != 0) {
            state.SkipWithError("Process::open of /bin/true failed");
            return;
        }
        for (int rounds = 0; !exited.isPosted() && rounds < 10000; ++rounds) {
            struct pollfd p = {SignalEvents::descriptor(), POLLIN, 0};
            poll(&p, 1, 10);
            SignalEvents::dispatch();
        }
        if (!exited.isPosted() || exited.getCode() != 0) {
            state.SkipWithError("/bin/true was not reaped with status 0");
            return;
        }
    }
}
BENCHMARK(BM_ProcessThroughEnv)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
