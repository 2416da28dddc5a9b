// qv_api_query_bench: a machines query answered with 1,000 and 10,000
// machines through the query interface (a fake resource manager on
// loopback sends the reply; the library connects, sends the request,
// decodes the reply and sets every machine up from the configuration),
// beside a plain loopback connect and exchange of the same reply bytes in
// the same run. Prints the time per query, the plain exchange's, their
// difference (what decoding costs) and the reply's bytes per machine. A
// measurement, not a test: it asserts nothing about speed. Needs root (it
// publishes its installation in an IPC namespace of its own); credentials
// are off, as in the plain exchange.
//
//   qv_api_query_bench [rounds per measure, default 20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "ObjectWords.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "api/QvrApi.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "sdo/Element.h"
#include "support/PrivateIpc.h"
#include "util/QvError.h"

using namespace qvharness;

namespace {

typedef std::chrono::steady_clock Clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The reply of a machines query with `n` machines, as its words.
std::vector<unsigned> machinesReply(int n) {
    return objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactResd, QV_XactAPI, QueryMachinesCmd), [n](QvStream& s) {
        int groups = 0, count = n;
        if (!s.route(groups) || !s.route(count)) return false;
        for (int i = 0; i < n; i++) {
            QvMachine m;
            char name[32];
            snprintf(name, sizeof(name), "node%05d", i);
            m.setName(name);
            m.set_startd_state("Idle");
            m.set_cpus(8);
            m.set_real_memory(65536);
            if (!m.route(s)) return false;
        }
        Element* ending = Element::allocate_int(1);
        bool ok = ending->route(s) != 0;
        ending->deallocate();
        return ok;
    });
}

// A plain server on `address`: each connection reads one word, writes
// `bytes` and closes.
class PlainServer {
public:
    PlainServer(const std::string& address, const std::vector<unsigned char>& reply) : bytes(reply) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        at.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        at.sin_port = 0;
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
        socklen_t len = sizeof(at);
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
        listen(fd, 64);
        server = std::thread([this] {
            for (;;) {
                int c = accept(fd, nullptr, nullptr);
                if (c < 0 || stopping) {
                    if (c >= 0) close(c);
                    return;
                }
                unsigned word;
                if (read(c, &word, sizeof(word)) == (ssize_t)sizeof(word)) {
                    size_t sent = 0;
                    while (sent < bytes.size()) {
                        ssize_t w = write(c, bytes.data() + sent, bytes.size() - sent);
                        if (w <= 0) break;
                        sent += (size_t)w;
                    }
                }
                close(c);
            }
        });
    }
    ~PlainServer() {
        stopping = true;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        server.join();
    }
    // One connect, request and whole reply; false on a short one.
    bool exchange() const {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = connect(c, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) == 0;
        unsigned word = 1;
        ok = ok && write(c, &word, sizeof(word)) == (ssize_t)sizeof(word);
        std::vector<unsigned char> got(bytes.size());
        size_t have = 0;
        while (ok && have < got.size()) {
            ssize_t r = read(c, got.data() + have, got.size() - have);
            if (r <= 0) ok = false;
            else have += (size_t)r;
        }
        close(c);
        return ok;
    }

private:
    std::vector<unsigned char> bytes;
    int fd = -1;
    sockaddr_in at{};
    std::atomic<bool> stopping{false};
    std::thread server;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    if (rounds < 1) rounds = 1;
    if (!privateIpcNamespace()) {
        fprintf(stderr, "qv_api_query_bench: needs root for an IPC namespace of its own\n");
        return 1;
    }
    LoopbackBlock block("QvrApiQueryBench");
    TestTree tree("QvrApiQueryBench");
    TestConfiguration config(block, tree.root(), 3);
    config.set("RESOURCE_MGR_LIST", "hostA");
    config.set("SECURITY_METHOD", "NONE");
    ConfigSegments segments(block, config);
    std::string why;
    if (!segments.publish(&why)) {
        fprintf(stderr, "qv_api_query_bench: %s\n", why.c_str());
        return 1;
    }
    setenv("QUIVR_CONFIG", config.masterFile("hostC").c_str(), 1);
    QvrHandle* handle = nullptr;
    QvError* error = nullptr;
    if (qvr_init_resmgr(QVR_API_VERSION, &handle, &error) != 0) {
        fprintf(stderr, "qv_api_query_bench: %s\n", qvr_error(error));
        return 1;
    }
    printf("%-9s %12s %10s %14s %14s %14s\n", "machines", "reply bytes", "per mach.", "query ms", "plain ms",
           "decode ms");
    for (int n : {1000, 10000}) {
        std::vector<unsigned> words = machinesReply(n);
        FakePeer rm(block, "hostA");
        rm.answer(QueryMachinesCmd, FakePeer::Reply::custom([&words](QvStream& s, const Received&) {
            for (unsigned w : words)
                if (!s.route(w)) return false;
            return s.endofrecord(TRUE) != 0;
        }));
        if (!rm.listen(9618)) {
            fprintf(stderr, "qv_api_query_bench: port 9618 of hostA is taken\n");
            return 1;
        }
        Clock::time_point start = Clock::now();
        for (int i = 0; i < rounds; i++) {
            QvrQuery* query = nullptr;
            void** objects = nullptr;
            int got = 0;
            if (qvr_query_set(handle, &query, QVR_MACHINES_QUERY, 0, nullptr, &error) != 0 ||
                qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &error) != 0) {
                fprintf(stderr, "qv_api_query_bench: %s\n", qvr_error(error));
                return 1;
            }
            for (; objects != nullptr && objects[got] != nullptr; got++) {
            }
            if (got != n) fprintf(stderr, "qv_api_query_bench: %d machines came, not %d\n", got, n);
            qvr_query_free_data(handle, &query, &error);
        }
        double query_ms = msSince(start) / rounds;
        std::vector<unsigned char> bytes;
        for (unsigned w : words)
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((unsigned char)(w >> shift));
        PlainServer plain(block.addressOf("hostA"), bytes);
        start = Clock::now();
        for (int i = 0; i < rounds; i++)
            if (!plain.exchange()) fprintf(stderr, "qv_api_query_bench: a plain exchange came short\n");
        double plain_ms = msSince(start) / rounds;
        printf("%-9d %12zu %10.1f %14.3f %14.3f %14.3f\n", n, bytes.size(), (double)bytes.size() / n, query_ms,
               plain_ms, query_ms - plain_ms);
    }
    qvr_free_resmgr(&handle, &error);
    return 0;
}
