// qv_schedd_restart_bench: Quivr_schedd started on a spool of queued
// one-step Idle jobs (the job store written with the framework's JobQueue,
// and each job's command file and executable under the daemon's spool
// names), against the same daemon on an empty spool: the time from the
// start to the first answered job-number request (30), with the processor
// time the daemon had used by then, and the resident memory per queued job
// once it answered. The daemon runs with its fake managers on a loopback
// block of its own, as in the daemon tests; needs root (an IPC namespace)
// and munged. The page cache holds the spool that was just written: a warm
// restart. A measurement, not a test.
//
//   qv_schedd_restart_bench [--jobs N]   (default 100000)
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScheddDaemonTest.h"
#include "support/DefaultCapture.h"

using namespace qvharness;

namespace {

typedef std::chrono::steady_clock Clock;

const double GOAL_SECONDS = 1.0;
const double GOAL_KIB_PER_JOB = 4.0;
// Writers filling the store at once, so that they share its syncs.
const int FILL_WRITERS = 8;
const int ANSWER_WAIT_MS = 600000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unread.
long statusKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t length = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return atol(line.c_str() + length + 1);
    return -1;
}

// The processor time the process has used (user and system, all threads),
// in seconds; -1 when unread. Beside the wall time, it tells the daemon's
// own work from the waits of a loaded machine.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces: state is
    // field 3, utime and stime fields 14 and 15.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int n = 3; n <= 15 && fields >> field; n++) {
        if (n == 14) user = strtoull(field.c_str(), nullptr, 10);
        if (n == 15) system = strtoull(field.c_str(), nullptr, 10);
    }
    return fields ? (double)(user + system) / sysconf(_SC_CLK_TCK) : -1;
}

struct Figures {
    double seconds = -1;
    double cpu = -1;
    long rssKiB = -1;
    long peakKiB = -1;
};

// One daemon on a tree of its own: the daemon tests' fixture, run once.
class RestartRun : public ScheddDaemonTest {
public:
    RestartRun() {
        // What an installed daemon logs; the debug flags of the tests would
        // add a line per spool file.
        config.set("SCHEDD_DEBUG", "D_ALWAYS");
    }
    void TestBody() override {}

    bool ready() const { return tree.ok(); }

    // Jobs hostA.1 - hostA.<jobs> in the store, each with one Idle step,
    // its command file and its executable.
    bool fill(int jobs) {
        JobQueue store(tree.spool().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        std::atomic<int> next{1};
        std::atomic<bool> failed{false};
        std::vector<std::thread> writers;
        for (int w = 0; w < FILL_WRITERS; w++)
            writers.emplace_back([&] {
                for (int n = next++; n <= jobs && !failed; n = next++)
                    if (!storeJob(store, n)) failed = true;
            });
        for (std::thread& t : writers) t.join();
        return !failed;
    }

    // The store alone, in this process, before the daemon opens it: the
    // open and a scan of the records without decoding them (the bare
    // scan), then the same with every job decoded and let go. Seconds each.
    // `held` is the heap in use while the decoded jobs are all kept, per
    // job: what the objects of a queued job hold, without the daemon's own
    // records of it.
    bool scanStore(int jobs, double& bare, double& decoding, double& held) {
        Clock::time_point started = Clock::now();
        {
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            if (store.scanRecords(nullptr, nullptr) < jobs) return false;
        }
        bare = secondsSince(started);
        started = Clock::now();
        {
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            if (store.scan([](Job* job) { return job->rel_ref("bench") < 0 ? -1 : 0; }) != jobs)
                return false;
        }
        decoding = secondsSince(started);
        static std::vector<Job*> kept;  // the scan takes a plain function
        kept.reserve(jobs);
        size_t before = mallinfo2().uordblks;
        {
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            if (store.scan([](Job* job) { kept.push_back(job); return 0; }) != jobs) return false;
        }
        held = ((double)mallinfo2().uordblks - (double)before) / 1024.0 / jobs;
        for (Job* job : kept) job->rel_ref("bench");
        kept.clear();
        return true;
    }

    // Starts the daemon and asks for a job number until one is answered.
    bool measure(Figures& figures) {
        Clock::time_point started = Clock::now();
        start();
        if (::testing::Test::HasFatalFailure() || daemon <= 0) return false;
        FakePeer submitter(block, "hostB");
        submitter.setTimeout(ANSWER_WAIT_MS);
        while (!submitter.connect(address(), SCHEDD_PORT)) {
            if (!programs.running(daemon) || secondsSince(started) * 1000 > ANSWER_WAIT_MS) {
                fprintf(stderr, "qv_schedd_restart_bench: the daemon did not listen: %s\n",
                        errorText().c_str());
                return false;
            }
            usleep(2000);
        }
        std::vector<unsigned> words;
        if (!submitter.send(GetJobidCmd) || !submitter.readRecord(words) || words.size() != 4 ||
            (int)words[3] <= 0) {
            fprintf(stderr, "qv_schedd_restart_bench: no job number came back; the log ends:\n");
            std::vector<std::string> lines = log.lines();
            for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); i++)
                fprintf(stderr, "%s\n", lines[i].c_str());
            return false;
        }
        figures.seconds = secondsSince(started);
        figures.cpu = cpuSeconds(daemon);
        figures.rssKiB = statusKiB(daemon, "VmRSS");
        figures.peakKiB = statusKiB(daemon, "VmHWM");
        submitter.disconnect();
        if (programs.signal(daemon, SIGTERM)) exitStatus(120000);
        if (getenv("HK_KEEP_LOG")) system(("cp " + log.path + " " + getenv("HK_KEEP_LOG")).c_str());
        return true;
    }

private:
    bool storeJob(JobQueue& store, int number) {
        std::string id = "hostA." + std::to_string(number);
        Job* job = Job::allocate();
        job->get_ref("bench");
        job->host("hostA");
        job->number(number);
        job->id(id.c_str());
        job->schedulerId("_Quiverstak_scheduler_ID_");
        Step* step = Step::allocate();
        step->id((id + ".0").c_str());
        step->state(Step::STATE_IDLE);
        job->addStep(step);
        step->job(job);
        bool ok = store.store(job) == 0;
        job->rel_ref("bench");
        char base[32];
        snprintf(base, sizeof(base), "/job%06d", number);
        std::string path = tree.spool() + base;
        return ok && writeFile(path + ".jcf", "# @ executable = /bin/true\n# @ queue\n") &&
               writeFile(path + ".ickpt.0", "#!/bin/sh\nexit 0\n");
    }

    static bool writeFile(const std::string& path, const char* text) {
        std::ofstream file(path);
        file << text;
        return bool(file);
    }
};

int usage() {
    fprintf(stderr, "usage: qv_schedd_restart_bench [--jobs N]   (N >= 1, default 100000)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 100000;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long n = strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 999999) return usage();
            jobs = (int)n;
        } else {
            return usage();
        }
    }
    pointCatalogsAtBuildTree();
    if (!privateIpcNamespace()) {
        fprintf(stderr, "qv_schedd_restart_bench: needs root (an IPC namespace of its own)\n");
        return 1;
    }
    Figures empty, full;
    {
        RestartRun run;
        if (!run.ready() || !run.measure(empty)) return 1;
    }
    double fill_seconds, bare_scan = -1, decoding_scan = -1, decoded_held = -1;
    {
        RestartRun run;
        if (!run.ready()) return 1;
        Clock::time_point filling = Clock::now();
        if (!run.fill(jobs)) {
            fprintf(stderr, "qv_schedd_restart_bench: filling the spool failed\n");
            return 1;
        }
        fill_seconds = secondsSince(filling);
        if (!run.scanStore(jobs, bare_scan, decoding_scan, decoded_held)) {
            fprintf(stderr, "qv_schedd_restart_bench: the store's own scan failed\n");
            return 1;
        }
        if (!run.measure(full)) return 1;
    }
    double per_job = (double)(full.rssKiB - empty.rssKiB) / jobs;
    printf("Quivr_schedd restart with %d queued one-step Idle jobs (spool written in %.1f s)\n",
           jobs, fill_seconds);
    printf("  start to first answered 30: %8.3f s      empty spool %8.3f s      goal <= %.0f s  %s\n",
           full.seconds, empty.seconds, GOAL_SECONDS, full.seconds <= GOAL_SECONDS ? "met" : "MISSED");
    printf("  the store alone: open and bare scan %.3f s, open and scan decoding every job %.3f s "
           "(%u decoding threads at most)\n",
           bare_scan, decoding_scan, std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    printf("  daemon processor time then: %8.3f s      empty spool %8.3f s\n", full.cpu, empty.cpu);
    printf("  resident memory:            %8.1f MiB    empty spool %8.1f MiB    peak %.1f MiB\n",
           full.rssKiB / 1024.0, empty.rssKiB / 1024.0, full.peakKiB / 1024.0);
    printf("  resident memory per job:    %8.2f KiB    (beyond the empty spool's) goal <= %.0f KiB  %s\n",
           per_job, GOAL_KIB_PER_JOB, per_job <= GOAL_KIB_PER_JOB ? "met" : "MISSED");
    printf("  of which a decoded job's own objects (heap in use, in this process): %.2f KiB\n",
           decoded_held);
    return 0;
}
