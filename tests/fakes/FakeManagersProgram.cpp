// qv_fake_managers: a test tool (never installed) that plays the central
// manager, on its negotiator and collector ports, and the resource manager,
// all on one address, for a job-queue daemon under test. It answers each
// transaction as scripted and journals what it receives (the journal line of
// FakeManagers.h, written before the reply). Of its own it sends only, when
// asked, the central manager's request for all jobs (25) after a reset (22),
// and the central manager's orders on steps (4, 5, 235) after the first.
//
//   qv_fake_managers [-f] [-d] [-c DIR] [-C DIR] --address A --journal FILE
//       [--negotiator-port P]
//       [--collector-port P] [--resource-manager-port P] [--key-base N]
//       [--fair-share-interval N] [--reply KIND:CODE=none|hangup|int:N]...
//       [--hang-up KIND:CODE=N]... [--send-all-jobs PORT]
//       [--central-manager-only] [--order CODE:STEP[:N]...]...
//       [--schedule MACHINE [--schedd-port P]]
//
// A master that starts it puts its own arguments (-f, -d, -c, -C) first;
// they are taken and not used. With --central-manager-only it plays the central manager alone (a real
// resource manager runs beside it). --schedule starts the steps of the jobs
// announced to it one at a time on MACHINE through the announcing daemon's
// stream port (9605 by default; FakeScheduler.h) and acknowledges every
// step report with 1.
//
// Replies by default: negotiator 22 none, 7 the int 1, 153 the fair-share
// interval; collector 19 the fair-share interval, 24 none; resmgr 22 the key
// base, 19 and 24 none; any other code none. --hang-up closes the connection
// on the first N transactions of the code, then replies as above.
// --send-all-jobs: each reset on the negotiator port is followed by a 25 to
// its sender's address at PORT, from a thread of its own; the reply is
// journaled as an "alljobs" line. --order (with --send-all-jobs): after the
// first reset, each order goes in turn to the same port: CODE with the step
// id and the ints N (flags 4: flags and three hold times; priority 5: the
// priority; eligibility 235: the time); its acknowledgement (none for 235)
// is journaled as an "order" line of the order's code. SIGTERM or SIGINT ends it with status 0; a
// bad command line with 2, a port or journal it cannot have with 1.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeManagers.h"
#include "FakePeer.h"
#include "FakeScheduler.h"
#include "fwork/AllCommands.h"

using qvharness::FakePeer;

namespace {

const char* const PROGRAM = "qv_fake_managers";
const char* const KINDS[] = {"negotiator", "collector", "resmgr"};
enum Kind { NEGOTIATOR, COLLECTOR, RESMGR, KIND_COUNT };

struct ReplySpec {
    enum Action { NONE, HANGUP, INT } action = NONE;
    int value = 0;
};

struct Options {
    std::string address;
    std::string journal;
    int ports[KIND_COUNT] = {9614, 9612, 9618};
    int key_base = 0x00010000;
    int fair_share_interval = 0;
    std::map<std::pair<int, int>, ReplySpec> overrides;  // (kind, code)
    std::map<std::pair<int, int>, int> hang_ups;          // (kind, code) -> count
    int send_all_jobs_port = 0;                           // 0: never sent
    bool resource_manager = true;
    struct Order {
        int code = 0;
        std::string step;
        std::vector<int> ints;
    };
    std::vector<Order> orders;
    std::string schedule_machine;  // "": no scheduling
    int schedd_port = 9605;
};

[[noreturn]] void usage(const std::string& why) {
    fprintf(stderr,
            "%s: %s\nUsage: %s [-f] [-d] [-c DIR] [-C DIR] --address A --journal FILE [--negotiator-port P]\n"
            "    [--collector-port P] [--resource-manager-port P] [--key-base N] [--fair-share-interval N]\n"
            "    [--reply KIND:CODE=none|hangup|int:N]... [--hang-up KIND:CODE=N]... [--send-all-jobs PORT]\n"
            "    [--central-manager-only] [--order CODE:STEP[:N]...]... [--schedule MACHINE [--schedd-port P]]\n"
            "    (KIND: negotiator, collector, resmgr)\n",
            PROGRAM, why.c_str(), PROGRAM);
    exit(2);
}

// A 32-bit int written in decimal, or in hex after "0x" (its bits).
bool parseInt(const std::string& text, int& value) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (text.empty() || (!hex && !(isdigit((unsigned char)text[0]) || text[0] == '-'))) return false;
    errno = 0;
    char* end = nullptr;
    long long n = strtoll(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0)) return false;
    if (hex ? (n < 0 || n > 0xffffffffLL) : (n < INT_MIN || n > INT_MAX)) return false;
    value = (int)(unsigned)n;
    return true;
}

int parsePort(const std::string& text) {
    int port = -1;
    if (!parseInt(text, port) || port < 0 || port > 65535) usage("bad port \"" + text + "\"");
    return port;
}

// KIND:CODE=VALUE: the kind's index and the code; false when it is not one.
bool parseKindCode(const std::string& text, int& kind, int& code, std::string& value) {
    size_t colon = text.find(':'), equals = text.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) return false;
    std::string name = text.substr(0, colon);
    value = text.substr(equals + 1);
    kind = 0;
    while (kind < KIND_COUNT && name != KINDS[kind]) kind++;
    return kind < KIND_COUNT && parseInt(text.substr(colon + 1, equals - colon - 1), code);
}

// KIND:CODE=none|hangup|int:N
void parseReply(const std::string& text, Options& options) {
    int k = 0, code = 0;
    std::string action;
    if (!parseKindCode(text, k, code, action)) usage("bad reply \"" + text + "\"");
    ReplySpec spec;
    if (action == "hangup") spec.action = ReplySpec::HANGUP;
    else if (action.compare(0, 4, "int:") == 0 && parseInt(action.substr(4), spec.value))
        spec.action = ReplySpec::INT;
    else if (action != "none") usage("bad reply \"" + text + "\"");
    options.overrides[{k, code}] = spec;
}

// CODE:STEP[:N]...
void parseOrder(const std::string& text, Options& options) {
    Options::Order order;
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        size_t colon = text.find(':', at);
        parts.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (parts.size() < 2 || !parseInt(parts[0], order.code) || parts[1].empty())
        usage("bad order \"" + text + "\"");
    order.step = parts[1];
    for (size_t i = 2; i < parts.size(); i++) {
        int n = 0;
        if (!parseInt(parts[i], n)) usage("bad order \"" + text + "\"");
        order.ints.push_back(n);
    }
    options.orders.push_back(order);
}

// KIND:CODE=N, N not negative
void parseHangUp(const std::string& text, Options& options) {
    int k = 0, code = 0, count = -1;
    std::string value;
    if (!parseKindCode(text, k, code, value) || !parseInt(value, count) || count < 0)
        usage("bad hang-up \"" + text + "\"");
    options.hang_ups[{k, code}] = count;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    // The master's arguments come first when a master starts it: taken and
    // left unused.
    int i = 1;
    for (; i < argc; i++) {
        std::string option = argv[i];
        if (option == "-f" || option == "-d") continue;
        if (option != "-c" && option != "-C") break;
        if (i + 1 >= argc) usage(option + " needs a value");
        i++;
    }
    for (; i < argc; i++) {
        std::string option = argv[i];
        if (option == "--central-manager-only") {
            options.resource_manager = false;
            continue;
        }
        if (i + 1 >= argc) usage(option + " needs a value");
        std::string value = argv[++i];
        if (option == "--address") options.address = value;
        else if (option == "--journal") options.journal = value;
        else if (option == "--negotiator-port") options.ports[NEGOTIATOR] = parsePort(value);
        else if (option == "--collector-port") options.ports[COLLECTOR] = parsePort(value);
        else if (option == "--resource-manager-port") options.ports[RESMGR] = parsePort(value);
        else if (option == "--key-base") {
            if (!parseInt(value, options.key_base)) usage("bad key base \"" + value + "\"");
        } else if (option == "--fair-share-interval") {
            if (!parseInt(value, options.fair_share_interval)) usage("bad interval \"" + value + "\"");
        } else if (option == "--reply") parseReply(value, options);
        else if (option == "--hang-up") parseHangUp(value, options);
        else if (option == "--send-all-jobs") options.send_all_jobs_port = parsePort(value);
        else if (option == "--order") parseOrder(value, options);
        else if (option == "--schedule") options.schedule_machine = value;
        else if (option == "--schedd-port") options.schedd_port = parsePort(value);
        else usage("unknown option " + option);
    }
    if (options.address.empty() || options.journal.empty()) usage("--address and --journal are needed");
    return options;
}

std::map<std::pair<int, int>, ReplySpec> replies(const Options& options) {
    auto give = [](int value) {
        ReplySpec spec;
        spec.action = ReplySpec::INT;
        spec.value = value;
        return spec;
    };
    std::map<std::pair<int, int>, ReplySpec> table = {
        {{NEGOTIATOR, 22}, ReplySpec()},
        {{NEGOTIATOR, 7}, give(1)},
        {{NEGOTIATOR, 153}, give(options.fair_share_interval)},
        {{COLLECTOR, 19}, give(options.fair_share_interval)},
        {{COLLECTOR, 24}, ReplySpec()},
        {{RESMGR, 22}, give(options.key_base)},
        {{RESMGR, 19}, ReplySpec()},
        {{RESMGR, 24}, ReplySpec()},
    };
    if (!options.schedule_machine.empty())
        for (int code : {JobStartingCmd, JobStartedCmd, JobCompletedCmd, JobRejectedCmd, JobRemovedCmd,
                         JobVacatedCmd, JobPreemptedCmd, JobResumedCmd})
            table[{NEGOTIATOR, code}] = give(1);
    for (const auto& entry : options.overrides) table[entry.first] = entry.second;
    return table;
}

FakePeer::Reply replyOf(const ReplySpec& spec) {
    switch (spec.action) {
        case ReplySpec::HANGUP: return FakePeer::Reply::hangUp();
        case ReplySpec::INT: return FakePeer::Reply::ack(spec.value);
        case ReplySpec::NONE: break;
    }
    return FakePeer::Reply::none();
}

// The script of one code: the hang-ups first, then the reply for good.
std::vector<FakePeer::Reply> scriptOf(const ReplySpec& spec, int hang_ups) {
    std::vector<FakePeer::Reply> script((size_t)hang_ups, FakePeer::Reply::hangUp());
    script.push_back(replyOf(spec));
    return script;
}

// The journal: whole lines appended by one write each, under one lock, so
// lines of several connections never mix and each is in the file before
// its reply is sent.
class Journal {
public:
    explicit Journal(const std::string& path)
        : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~Journal() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    void append(const std::string& line) {
        std::string text = line + "\n";
        std::lock_guard<std::mutex> hold(mtx);
        for (size_t at = 0; at < text.size();) {
            ssize_t n = write(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fprintf(stderr, "%s: journal write failed: %s\n", PROGRAM, strerror(errno));
                return;
            }
            at += (size_t)n;
        }
    }

private:
    const int fd;
    std::mutex mtx;
};

// The central manager's requests for all jobs, one per reset, sent in
// order from one thread so that the connection that brought the reset is
// never held up by them (the daemon delivers its queued updates to the
// central manager before it answers).
class AllJobsRequester {
public:
    AllJobsRequester(Journal& journal, const std::string& address, int port,
                     const std::vector<Options::Order>& orders)
        : journal(journal), address(address), port(port), orders(orders), worker([this] { run(); }) {}
    ~AllJobsRequester() {
        {
            std::lock_guard<std::mutex> hold(mtx);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }
    // Asks `daemon` (an address) for its jobs.
    void request(const std::string& daemon) {
        {
            std::lock_guard<std::mutex> hold(mtx);
            pending.push_back(daemon);
        }
        wake.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(mtx);
        for (;;) {
            wake.wait(hold, [this] { return stopping || !pending.empty(); });
            if (stopping) return;
            std::string daemon = pending.front();
            pending.erase(pending.begin());
            bool first = !orders_sent;
            orders_sent = true;
            hold.unlock();
            ask(daemon);
            if (first)
                for (const Options::Order& order : orders) give(daemon, order);
            hold.lock();
        }
    }

    // One request; the reply's words journaled (none when no reply came).
    void ask(const std::string& daemon) {
        FakePeer cm(KINDS[NEGOTIATOR], address);
        qvharness::Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        qvharness::Received reply = qvharness::sentOrderEntry(SendAllJobsCmd, header, daemon);
        if (cm.connect(daemon, port) && cm.send(SendAllJobsCmd, qvharness::Body(), header) &&
            cm.readRecord(reply.body))
            cm.sendEndOfTransmission();
        journal.append(qvharness::fakeManagersJournalLine("alljobs", reply));
    }

    // One order on a connection of its own; its acknowledgement journaled.
    void give(const std::string& daemon, const Options::Order& order) {
        FakePeer cm(KINDS[NEGOTIATOR], address);
        cm.setTimeout(3000);
        qvharness::Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        qvharness::Body body;
        body.str(order.step);
        for (int n : order.ints) body.i32(n);
        qvharness::Received reply = qvharness::sentOrderEntry(order.code, header, daemon);
        if (cm.connect(daemon, port) && cm.send(order.code, body, header)) {
            if (order.code != JobEligibleCmd) cm.readRecord(reply.body);
            cm.sendEndOfTransmission();
        }
        journal.append(qvharness::fakeManagersJournalLine("order", reply));
    }

    Journal& journal;
    const std::string address;
    const int port;
    const std::vector<Options::Order> orders;
    bool orders_sent = false;  // guarded by mtx
    std::mutex mtx;  // guards what follows
    std::condition_variable wake;
    std::vector<std::string> pending;
    bool stopping = false;
    std::thread worker;  // last: it starts once the rest is set
};

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    // The signals are taken by sigwait below; the peers' threads inherit the
    // mask, so none of them is interrupted.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Journal journal(options.journal);
    if (!journal.ok()) {
        fprintf(stderr, "%s: cannot open the journal %s: %s\n", PROGRAM, options.journal.c_str(),
                strerror(errno));
        return 1;
    }
    std::map<std::pair<int, int>, ReplySpec> table = replies(options);
    for (const auto& entry : options.hang_ups) table.emplace(entry.first, ReplySpec());
    std::unique_ptr<AllJobsRequester> requester;
    if (options.send_all_jobs_port != 0)
        requester.reset(
            new AllJobsRequester(journal, options.address, options.send_all_jobs_port, options.orders));
    std::unique_ptr<fakemanagers::FakeScheduler> scheduler;
    if (!options.schedule_machine.empty())
        scheduler.reset(new fakemanagers::FakeScheduler(options.address, options.schedd_port, options.schedule_machine,
                                                        [&journal](const std::string& line) { journal.append(line); }));
    std::unique_ptr<FakePeer> peers[KIND_COUNT];
    for (int k = 0; k < KIND_COUNT; k++) {
        if (k == RESMGR && !options.resource_manager) continue;
        peers[k].reset(new FakePeer(KINDS[k], options.address));
        std::string kind = KINDS[k];
        AllJobsRequester* asks = k == NEGOTIATOR ? requester.get() : nullptr;
        fakemanagers::FakeScheduler* schedules = k == NEGOTIATOR ? scheduler.get() : nullptr;
        peers[k]->observe([&journal, kind, asks, schedules](const qvharness::Received& received) {
            if (received.endOfTransmission()) return;
            journal.append(qvharness::fakeManagersJournalLine(kind, received));
            if (asks != nullptr && !received.malformed && received.code == ScheddResetCmd)
                asks->request(received.from);
            if (schedules != nullptr) schedules->received(received);
        });
        for (const auto& entry : table) {
            if (entry.first.first != k) continue;
            auto hang_ups = options.hang_ups.find(entry.first);
            peers[k]->answer(entry.first.second,
                             scriptOf(entry.second, hang_ups == options.hang_ups.end() ? 0 : hang_ups->second));
        }
        if (!peers[k]->listen(options.ports[k])) {
            fprintf(stderr, "%s: cannot listen on %s port %d (%s): %s\n", PROGRAM, options.address.c_str(),
                    options.ports[k], KINDS[k], strerror(errno));
            return 1;
        }
    }
    printf("FAKE_MANAGERS ready negotiator=%d collector=%d resmgr=%d\n", peers[NEGOTIATOR]->port(),
           peers[COLLECTOR]->port(), peers[RESMGR] ? peers[RESMGR]->port() : 0);
    fflush(stdout);

    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    for (auto& peer : peers)
        if (peer) peer->stop();
    requester.reset();
    scheduler.reset();
    return 0;
}
