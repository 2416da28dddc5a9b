// qv_wire_bench: acknowledged transactions per second over loopback, through
// the framework (a machine queue sending to a listener that dispatches
// through a command table), batched on one connection and with one
// connection per transaction, beside plain TCP doing the same exchanges
// with the same bytes: a ping-pong on one connection, and
// connect-exchange-close. Then a sustained phase of one connection per
// transaction, second by second, long enough for closed connections to pile
// up in TIME_WAIT: its last second beside its first. Prints every figure and
// the ratios. Run as root it moves into a network namespace of its own
// first, so that no other program's connections share its port table. A
// measurement, not a test: it asserts nothing about speed.
//
//   qv_wire_bench [seconds per measure, default 2] [credentials]
//
// "credentials" turns on the credential of each connection's first record
// (munged must be running) as between daemons: a registration, then session
// key tokens; so both runs give its cost. QV_WIRE_BENCH_CONNECTIONS=<n>
// makes only n one-connection transactions (QV_WIRE_BENCH_PLAIN=1: plain
// connect-exchange-close ones) and prints nothing, for strace -f -c.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/HostMap.h"
#include "fwork/InetListenInfo.h"
#include "fwork/Machine.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/TransactionHeader.h"
#include "support/PingTransaction.h"
#include "support/PrivateNetwork.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char* const ADDRESS = "127.0.0.1";
const char* const HOST = "bench";
const int BATCH = 1000;  // transactions per connection in the batched measure

// Transactions delivered (acknowledged), and a wake-up for the waiter only
// when its count is reached, so that the measured path pays a counter
// increment per transaction rather than a lock and a wake-up.
std::mutex delivered_mtx;
std::condition_variable delivered_cnd;
std::atomic<long long> delivered{0};
std::atomic<long long> awaited{LLONG_MAX};

void noteDelivered() {
    if (++delivered < awaited.load()) return;
    std::lock_guard<std::mutex> hold(delivered_mtx);
    delivered_cnd.notify_all();
}

bool waitDelivered(long long count) {
    awaited = count;
    std::unique_lock<std::mutex> hold(delivered_mtx);
    bool reached = delivered_cnd.wait_for(hold, std::chrono::seconds(30),
                                          [&] { return delivered.load() >= count; });
    awaited = LLONG_MAX;
    return reached;
}

long long deliveredSoFar() { return delivered.load(); }

// No route ends, as in the header whose size the plain TCP runs copy.
struct BenchPingOut : qvharness::PingOutbound {
    explicit BenchPingOut(int v) : PingOutbound(PingCmd, v) {
        origin = QV_XactIgnore;
        destination = QV_XactIgnore;
    }

protected:
    void delivered() override { noteDelivered(); }
};

struct Figure {
    const char* what;
    long long count;
    double seconds;
    double perSecond() const { return seconds > 0 ? count / seconds : 0; }
    double microseconds() const { return count > 0 ? seconds * 1e6 / count : 0; }
};

// Runs `once` (which does `n` operations and returns how many it did)
// until `seconds` have passed.
Figure measure(const char* what, double seconds, const std::function<long long()>& once) {
    long long count = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        long long done = once();
        if (done <= 0) {
            fprintf(stderr, "qv_wire_bench: %s failed\n", what);
            exit(1);
        }
        count += done;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return Figure{what, count, elapsed};
}

// The bytes the framework puts on the wire for one ping and its answer.
struct WireSizes {
    int request = 0;  // record mark, header, body
    int reply = 0;    // record mark, one int
    int eot = 0;      // the end of transmission
};

int recordSize(const std::function<bool(QvStream&)>& write) {
    datum data;
    QvStream out(&data, XDR_ENCODE);
    if (!write(out) || !out.close()) return -1;
    int size = data.dsize;
    free(data.dptr);
    return size;
}

WireSizes wireSizes() {
    WireSizes sizes;
    sizes.request = recordSize([](QvStream& s) {
        TransactionHeader header(routeWord(0, 0, PingCmd), HOST);
        int v = 1;
        return header.encode(s) && s.route(v);
    });
    sizes.reply = recordSize([](QvStream& s) {
        s.encode();
        int v = 2;
        return s.route(v) != 0;
    });
    sizes.eot = recordSize([](QvStream& s) { return TransactionHeader(0, HOST).encode(s) != 0; });
    return sizes;
}

// ---- plain TCP -------------------------------------------------------------

struct sockaddr_in inetAt(int port) {
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, ADDRESS, &at.sin_addr);
    return at;
}

bool readAll(int fd, char* buf, int len) {
    while (len > 0) {
        ssize_t n = read(fd, buf, len);
        if (n <= 0) return false;
        buf += n;
        len -= (int)n;
    }
    return true;
}

bool writeAll(int fd, const char* buf, int len) {
    while (len > 0) {
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        buf += n;
        len -= (int)n;
    }
    return true;
}

// A plain server: per connection, `exchanges` request/reply pairs (0: until
// the client closes), then an optional trailer, then close.
class PlainServer {
public:
    PlainServer(const WireSizes& s, bool trailer) : sizes(s), with_trailer(trailer) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in at = inetAt(0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(listener, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0 ||
            ::listen(listener, 64) != 0) {
            perror("qv_wire_bench: plain server");
            exit(1);
        }
        socklen_t length = sizeof(at);
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~PlainServer() {
        stopping = true;
        shutdown(listener, SHUT_RDWR);
        worker.join();
        close(listener);
    }
    int port = 0;

private:
    void serve() {
        std::vector<char> request(sizes.request), reply(sizes.reply, 0), trailer(sizes.eot);
        while (!stopping) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            while (readAll(c, request.data(), sizes.request) &&
                   writeAll(c, reply.data(), sizes.reply) && !with_trailer) {
            }
            if (with_trailer) readAll(c, trailer.data(), sizes.eot);
            close(c);
        }
    }
    WireSizes sizes;
    bool with_trailer;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

int plainConnect(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in at = inetAt(port);
    if (s < 0 || connect(s, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0) {
        perror("qv_wire_bench: connect");
        exit(1);
    }
    return s;
}

}  // namespace

const int SUSTAINED_SECONDS = 20;

int main(int argc, char** argv) {
    bool isolated = privateNetwork();
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    bool credentials = argc > 2 && std::string(argv[2]) == "credentials";
    if (seconds <= 0 || (argc > 2 && !credentials) || argc > 3) {
        fprintf(stderr, "usage: qv_wire_bench [seconds per measure] [credentials]\n");
        return 2;
    }
    SecurityCredentials::enable(credentials);
    // As between daemons: a session key after the first connection.
    SecurityCredentials::useSessionKeys(credentials);
    std::string map = std::string(ADDRESS) + " " + HOST + "\n";
    if (HostMap::theHostMap().parse(map.c_str(), "qv_wire_bench") != 0) return 1;
    Machine* bench = Machine::get_machine(HOST);
    NetProcess::setLocalMachine(bench);
    // Nothing should fail on loopback; should an attempt fail, its retry
    // comes at once rather than after the daemons' pause.
    MachineQueue::setRetryDelays(1, 1);

    CommandTable table;
    table.set(PingCmd, "Ping", CommandDriver<qvharness::PingInbound>::run);
    InetListenInfo listener;
    struct sockaddr_in at = inetAt(0);
    listener.setPort(0);
    listener.setAddress(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
    listener.setCommandTable(&table);
    if (listener.startListener(SOCK_STREAM) != 0) return 1;
    for (int i = 0; i < 5000 && listener.threadState() != ListenInfo::LISTEN_ACTIVE; i++) usleep(1000);
    if (listener.threadState() != ListenInfo::LISTEN_ACTIVE) {
        fprintf(stderr, "qv_wire_bench: the listener did not open\n");
        return 1;
    }
    int port = listener.port();
    WireSizes sizes = wireSizes();

    // Only n one-connection transactions, nothing printed: for strace -f -c.
    if (const char* only = getenv("QV_WIRE_BENCH_CONNECTIONS")) {
        long n = atol(only);
        if (getenv("QV_WIRE_BENCH_PLAIN")) {
            PlainServer server(sizes, true);
            std::vector<char> request(sizes.request, 1), reply(sizes.reply), trailer(sizes.eot, 0);
            for (long i = 0; i < n; i++) {
                int s = plainConnect(server.port);
                bool ok = writeAll(s, request.data(), sizes.request) &&
                          readAll(s, reply.data(), sizes.reply) &&
                          writeAll(s, trailer.data(), sizes.eot);
                close(s);
                if (!ok) return 1;
            }
        } else {
            MachineQueue* queue = new MachineStreamQueue("bench", port);
            queue->setMachine(bench);
            queue->initQueue();
            for (long i = 0; i <= n; i++) {
                long long target = deliveredSoFar() + 1;
                queue->enQueue(new BenchPingOut((int)i), nullptr);
                if (!waitDelivered(target)) return 1;
                while (queue->senderRunning()) std::this_thread::yield();
            }
            queue->deleteQueue();
        }
        listener.wakeUpListenThread();
        listener.waitTillInactive();
        return 0;
    }

    printf("qv_wire_bench: acknowledged transactions over loopback (%s%s), %.1f s per measure, "
           "credentials %s\n",
           ADDRESS, isolated ? ", a network namespace of its own" : ", the host's network", seconds,
           credentials ? "on" : "off");
    printf("  request %d bytes (record mark, header, one int), acknowledgement %d bytes, end of "
           "transmission %d bytes\n",
           sizes.request, sizes.reply, sizes.eot);
    fflush(stdout);

    std::vector<Figure> figures;
    int value = 0;

    // Queued before the queue may deliver, so each round is one connection.
    figures.push_back(measure("framework, batched on one connection", seconds, [&]() -> long long {
        MachineQueue* queue = new MachineStreamQueue("bench", port);
        queue->setMachine(bench);
        long long target = deliveredSoFar() + BATCH;
        for (int i = 0; i < BATCH; i++) queue->enQueue(new BenchPingOut(value++), nullptr);
        queue->initQueue();
        bool ok = waitDelivered(target);
        queue->get_ref("bench");
        queue->deleteQueue();
        while (queue->senderRunning()) std::this_thread::yield();
        queue->rel_ref("bench");
        return ok ? BATCH : 0;
    }));

    {
        PlainServer server(sizes, false);
        int s = plainConnect(server.port);
        std::vector<char> request(sizes.request, 1), reply(sizes.reply);
        figures.push_back(measure("plain TCP ping-pong, same bytes", seconds, [&]() -> long long {
            for (int i = 0; i < BATCH; i++)
                if (!writeAll(s, request.data(), sizes.request) ||
                    !readAll(s, reply.data(), sizes.reply))
                    return 0;
            return BATCH;
        }));
        close(s);
    }

    // The queue empties after each one: the sender ends the connection with
    // the end of transmission and stops; the next one opens a new one.
    MachineQueue* single = new MachineStreamQueue("bench", port);
    single->setMachine(bench);
    single->initQueue();
    auto oneConnection = [&]() -> long long {
        long long target = deliveredSoFar() + 1;
        single->enQueue(new BenchPingOut(value++), nullptr);
        if (!waitDelivered(target)) return 0;
        while (single->senderRunning()) std::this_thread::yield();
        return 1;
    };
    figures.push_back(measure("framework, one connection per transaction", seconds, oneConnection));

    {
        PlainServer server(sizes, true);
        std::vector<char> request(sizes.request, 1), reply(sizes.reply), trailer(sizes.eot, 0);
        figures.push_back(measure("plain connect-exchange-close, same bytes", seconds,
                                  [&]() -> long long {
                                      int s = plainConnect(server.port);
                                      bool ok = writeAll(s, request.data(), sizes.request) &&
                                                readAll(s, reply.data(), sizes.reply) &&
                                                writeAll(s, trailer.data(), sizes.eot);
                                      close(s);
                                      return ok ? 1 : 0;
                                  }));
    }

    std::vector<Figure> sustained;
    for (int second = 0; second < SUSTAINED_SECONDS; second++)
        sustained.push_back(measure("sustained", 1.0, oneConnection));
    single->deleteQueue();

    listener.wakeUpListenThread();
    listener.waitTillInactive();

    printf("  %-44s %12s %10s %10s\n", "", "per second", "us each", "count");
    for (const Figure& f : figures)
        printf("  %-44s %12.0f %10.1f %10lld\n", f.what, f.perSecond(), f.microseconds(), f.count);
    printf("  ratios:\n");
    printf("    framework batched / plain ping-pong          %6.2f\n",
           figures[0].perSecond() / figures[1].perSecond());
    printf("    framework per connection / plain connect     %6.2f\n",
           figures[2].perSecond() / figures[3].perSecond());
    printf("    framework batched / framework per connection %6.2f\n",
           figures[0].perSecond() / figures[2].perSecond());
    printf("    plain ping-pong / plain connect              %6.2f\n",
           figures[1].perSecond() / figures[3].perSecond());
    printf("  sustained, one connection per transaction, %d s:\n   ", SUSTAINED_SECONDS);
    for (const Figure& f : sustained) printf(" %.0f", f.perSecond());
    printf("\n    last second / first second                   %6.2f\n",
           sustained.back().perSecond() / sustained.front().perSecond());
    return 0;
}
