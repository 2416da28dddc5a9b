// qv_resmgr_job_queries_bench: Quivr_resource_mgr's job cache filled
// through its event path (all-jobs events of 500 jobs from a fake job-queue
// daemon) with one-step jobs, then with four-step jobs; job queries answered
// per second over loopback from 1 and 8 clients, for one job by id and for
// a user filter selecting 1,000 jobs; the time and bytes of one QUERY_ALL
// reply; the daemon's resident memory per cached job. Beside them, as
// baselines of the same run: a plain loopback ping-pong whose reply has the
// size of one one-job answer, a plain connect, exchange and close with
// that reply, and the rate at which this process codes the one-step job;
// each figure beside its goal, with "MISSED" when it misses. Needs root (an IPC namespace of its own) and munged. A
// measurement, not a test.
//
//   qv_resmgr_job_queries_bench [--jobs N]   (one-step jobs, default 100000;
//                                             four-step jobs: N / 4)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "JobCacheTest.h"
#include "job/AllJobsRmEvent.h"
#include "support/DefaultCapture.h"
#include "support/Stopwatch.h"

using namespace qvharness;

namespace {

const int JOBS_PER_EVENT = 500;
const int JOBS_PER_USER = 1000;
const double RATE_SECONDS = 2.0;
// The goals: a query by id at a fifth of a plain connect-and-exchange, a
// user's 1,000 jobs 100 times a second, 4 KiB per cached job.
const double BY_ID_GOAL = 0.2;
const double USER_FILTER_GOAL = 100;
const double GOAL_KIB_PER_JOB = 4.0;

// "met", or "MISSED by n%" of the goal.
std::string verdict(double figure, double goal, bool at_most = false) {
    if (at_most ? figure <= goal : figure >= goal) return "met";
    char text[48];
    snprintf(text, sizeof(text), "MISSED by %.0f%%", at_most ? 100 * (figure - goal) / goal : 100 * (goal - figure) / goal);
    return text;
}

// The resident set of `pid` in KiB, from /proc/<pid>/statm; -1 unread.
long residentKiB(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = -1;
    if (!(statm >> size >> resident)) return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string userOf(int number) { return "u" + std::to_string((number - 1) / JOBS_PER_USER); }

class CacheRun : public JobCacheTest {
public:
    CacheRun() { config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS"); }
    void TestBody() override {}
    using JobCacheTest::askSize;
    using JobCacheTest::askWords;
    using JobCacheTest::makeJob;

    bool up() {
        startServing();
        return !::testing::Test::HasFatalFailure();
    }
    pid_t pid() const { return daemon; }

    // Jobs 1 - `jobs` of `steps` idle steps each, a thousand per owner.
    // The daemon logs only D_ALWAYS here, so each event counts as taken
    // once a query by id finds its last job.
    bool fill(int jobs, int steps) {
        Request none;
        none.user = "root";
        none.jobs = {"hostB.0"};
        size_t empty = askWords(QueryJobsCmd, none).size();
        for (int first = 1; first <= jobs; first += JOBS_PER_EVENT) {
            AllJobsRmEvent* event = AllJobsRmEvent::createNew();
            int last = std::min(first + JOBS_PER_EVENT - 1, jobs);
            for (int n = first; n <= last; n++) event->addJob(makeJob(n, userOf(n), std::vector<StepSpec>(steps)));
            if (sendEvent(event, false) != 0) return false;
            Request newest = none;
            newest.jobs = {"hostB." + std::to_string(last)};
            if (!waitUntil([&] { return askWords(QueryJobsCmd, newest).size() > empty; }, 20000)) return false;
        }
        return true;
    }

    // Answers per second of `make_request` from `clients` clients at once.
    double rate(int clients, const std::function<Request(int)>& make_request) {
        std::atomic<long> answered{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        Clock::time_point start = Clock::now();
        for (int c = 0; c < clients; c++)
            threads.emplace_back([&, c] {
                for (int i = 0; secondsSince(start) < RATE_SECONDS && !failed; i++) {
                    if (askWords(QueryJobsCmd, make_request(c * 7919 + i)).empty())
                        failed = true;
                    else
                        answered++;
                }
            });
        for (std::thread& t : threads) t.join();
        return failed ? -1 : answered / secondsSince(start);
    }
};

// A listening socket on a port of the loopback address chosen by the
// system, its address in `at`; -1 when none.
int loopbackListener(sockaddr_in& at, int backlog) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    if (bind(listener, (sockaddr*)&at, sizeof(at)) != 0 || listen(listener, backlog) != 0 ||
        getsockname(listener, (sockaddr*)&at, &length) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

// Round trips per second of a 4-byte request and a `reply_bytes` reply
// on one loopback connection, against a plain server thread.
double pingPong(size_t reply_bytes) {
    sockaddr_in at = {};
    int listener = loopbackListener(at, 1);
    if (listener < 0) return -1;
    std::atomic<bool> stop{false};
    std::thread server([&] {
        int c = accept(listener, nullptr, nullptr);
        std::vector<char> reply(reply_bytes, 1);
        char request[4];
        while (!stop && recv(c, request, sizeof(request), MSG_WAITALL) == (ssize_t)sizeof(request))
            if (send(c, reply.data(), reply.size(), 0) != (ssize_t)reply.size()) break;
        close(c);
    });
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    long trips = 0;
    Clock::time_point start = Clock::now();
    if (connect(client, (sockaddr*)&at, sizeof(at)) == 0) {
        std::vector<char> reply(reply_bytes);
        char request[4] = {0, 0, 0, 1};
        while (secondsSince(start) < RATE_SECONDS && send(client, request, 4, 0) == 4 &&
               recv(client, reply.data(), reply.size(), MSG_WAITALL) == (ssize_t)reply.size())
            trips++;
    }
    stop = true;
    shutdown(client, SHUT_RDWR);
    close(client);
    server.join();
    close(listener);
    return trips / secondsSince(start);
}

// Exchanges per second of a plain client that connects, sends a 4-byte
// request, reads a `reply_bytes` reply and closes, one connection each, as
// a query program asks: the wire's cost of a query on its own connection.
double connectAndExchange(size_t reply_bytes) {
    sockaddr_in at = {};
    int listener = loopbackListener(at, 64);
    if (listener < 0) return -1;
    std::atomic<bool> stop{false};
    std::thread server([&] {
        std::vector<char> reply(reply_bytes, 1);
        while (!stop) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) break;
            char request[4];
            if (recv(c, request, sizeof(request), MSG_WAITALL) == (ssize_t)sizeof(request))
                send(c, reply.data(), reply.size(), 0);
            close(c);
        }
    });
    long exchanges = 0;
    std::vector<char> reply(reply_bytes);
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < RATE_SECONDS) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        char request[4] = {0, 0, 0, 1};
        bool ok = connect(client, (sockaddr*)&at, sizeof(at)) == 0 && send(client, request, 4, 0) == 4 &&
                  recv(client, reply.data(), reply.size(), MSG_WAITALL) == (ssize_t)reply.size();
        close(client);
        if (!ok) break;
        exchanges++;
    }
    double seconds = secondsSince(start);
    stop = true;
    shutdown(listener, SHUT_RDWR);
    close(listener);
    server.join();
    return exchanges / seconds;
}

// One-step jobs coded per second in this process (the daemon's coding of
// an answer's job, without the network).
double codingRate() {
    Job* job = CacheRun::makeJob(1, "u0", {StepSpec()});
    job->get_ref("bench");
    long coded = 0;
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < RATE_SECONDS) {
        if (objectWords(QV_PROTOCOL_VERSION, 0xC100001F, [&](QvStream& s) { return job->route(s) != 0; }).empty())
            break;
        coded++;
    }
    job->rel_ref("bench");
    return coded / secondsSince(start);
}

int usage() {
    fprintf(stderr, "usage: qv_resmgr_job_queries_bench [--jobs N]   (N >= 4000, default 100000)\n");
    return 2;
}

bool runCache(int jobs, int steps) {
    CacheRun run;
    if (!run.up()) return false;
    long before = residentKiB(run.pid());
    Clock::time_point filling = Clock::now();
    if (!run.fill(jobs, steps)) {
        fprintf(stderr, "qv_resmgr_job_queries_bench: an event was not acknowledged or not taken\n");
        return false;
    }
    double fill_seconds = secondsSince(filling);
    long after = residentKiB(run.pid());

    Request by_id;
    by_id.user = "root";
    auto one_job = [&](int i) {
        Request r = by_id;
        r.jobs = {"hostB." + std::to_string(1 + i % jobs)};
        return r;
    };
    auto one_user = [&](int i) {
        Request r = by_id;
        r.flag = QUERY_USER;
        r.users = {userOf(JOBS_PER_USER * (i % (jobs / JOBS_PER_USER)) + 1)};
        return r;
    };
    Request all_request = by_id;
    all_request.flag = QUERY_ALL;
    Clock::time_point asked = Clock::now();
    size_t all_bytes = run.askSize(QueryJobsCmd, all_request, 600000);
    double all_seconds = secondsSince(asked);
    size_t one_job_bytes = 4 * run.askWords(QueryJobsCmd, one_job(0)).size();

    printf("Quivr_resource_mgr job cache of %d %d-step jobs (filled through 203 in %.1f s, %.0f jobs/s)\n", jobs,
           steps, fill_seconds, jobs / fill_seconds);
    double per_job = (double)(after - before) / jobs;
    printf("  resident memory: %.1f MiB before, %.1f MiB after: %.2f KiB per cached job   goal <= %.0f KiB  %s\n",
           before / 1024.0, after / 1024.0, per_job, GOAL_KIB_PER_JOB,
           verdict(per_job, GOAL_KIB_PER_JOB, true).c_str());
    double exchange = connectAndExchange(one_job_bytes);
    printf("  baselines: loopback ping-pong with a %zu-byte reply %8.0f round trips/s; connect, exchange and "
           "close %8.0f /s; one-step job coded %8.0f jobs/s\n",
           one_job_bytes, pingPong(one_job_bytes), exchange, codingRate());
    for (int clients : {1, 8}) {
        double by_id = run.rate(clients, one_job), by_user = run.rate(clients, one_user);
        printf("  %d client(s): one job by id %8.0f answers/s = %.2f x connect and exchange (goal >= %.1f x)  %s\n",
               clients, by_id, by_id / exchange, BY_ID_GOAL, verdict(by_id / exchange, BY_ID_GOAL).c_str());
        printf("  %d client(s): user filter (%d jobs) %8.1f answers/s (goal >= %.0f /s)  %s\n", clients,
               JOBS_PER_USER, by_user, USER_FILTER_GOAL, verdict(by_user, USER_FILTER_GOAL).c_str());
    }
    printf("  one QUERY_ALL reply: %.3f s, %zu bytes%s\n", all_seconds, all_bytes,
           all_bytes == 0 ? " (NO ANSWER)" : "");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 100000;
    if (argc == 3 && strcmp(argv[1], "--jobs") == 0)
        jobs = atoi(argv[2]);
    else if (argc != 1)
        return usage();
    if (jobs < 4 * JOBS_PER_USER || jobs > 1000000) return usage();
    pointCatalogsAtBuildTree();
    if (!privateIpcNamespace()) {
        fprintf(stderr, "qv_resmgr_job_queries_bench: needs root (an IPC namespace of its own)\n");
        return 1;
    }
    if (!runCache(jobs, 1) || !runCache(jobs / 4, 4)) return 1;
    return 0;
}
