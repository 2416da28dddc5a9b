// qv_notice_spread_bench: a central manager notice spread by the sender
// itself (an old resource manager master makes it tell every machine) to
// 250 peers playing masters, until the last of them has journaled it,
// beside 250 plain TCP connect, exchange and close to the same addresses in
// the same run. A measurement, not a test: the notice tests' fixture is its
// one case (root, munged running).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "ManagerRoleFixture.h"
#include "NoticeJournal.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const int HOSTS = 250;
const int PLAIN_PORT = 19616;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The port is given in host byte order and converted here, and the address must be dotted IPv4
// text, since inet_pton resolves no names.
sockaddr_in inetOf(const std::string& address, int port) {
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return at;
}

// Plain listeners on every address: each connection gets its 4 bytes back
// and is closed.
class PlainEchoes {
public:
    // An address that cannot be opened is closed and left out, so a failure shows only as a
    // count() below the number of addresses given. The thread starts last because serve() copies
    // the listener list once, without a lock, and would not see later additions.
    explicit PlainEchoes(const std::vector<std::string>& addresses) {
        for (const std::string& a : addresses) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in at = inetOf(a, PLAIN_PORT);
            if (bind(fd, (sockaddr*)&at, sizeof at) != 0 || listen(fd, 16) != 0) {
                close(fd);
                continue;
            }
            listeners.push_back(fd);
        }
        server = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptors are closed, as it may still be polling or
    // accepting on them. The poll in serve() times out after 100 ms, so an idle server soon sees
    // the flag.
    ~PlainEchoes() {
        stop = true;
        server.join();
        for (int fd : listeners) close(fd);
    }
    size_t count() const { return listeners.size(); }

private:
    // One thread handles one connection at a time, and its read blocks until the client writes or
    // hangs up. That suits a client which finishes each exchange before it opens the next.
    void serve() {
        std::vector<pollfd> fds;
        for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
        while (!stop.load()) {
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (pollfd& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                int c = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                char word[4];
                // A short read gets no echo. The connection is closed in either case, so the
                // client's own read comes up short and that exchange goes uncounted.
                if (read(c, word, sizeof word) == (ssize_t)sizeof word && write(c, word, sizeof word) < 0) {
                }
                close(c);
            }
        }
    }
    std::vector<int> listeners;
    std::atomic<bool> stop{false};
    std::thread server;
};

class NoticeSpreadBench : public ManagerRoleTest {};

TEST_F(NoticeSpreadBench, ToTwoHundredFiftyMastersBesidePlainTcp) {
    std::vector<std::string> names;
    char name[16];
    // The names run from node000 to node249, seven characters and a terminator, well within the
    // buffer.
    for (int i = 0; i < HOSTS; i++) {
        snprintf(name, sizeof name, "node%03d", i);
        names.push_back(name);
    }
    // The sender hostA and the resource manager host hostR are configured as machines but kept out
    // of `names`, so neither is among the peers timed nor the addresses used for the plain run.
    std::vector<std::string> machines = names;
    machines.push_back("hostA");
    machines.push_back("hostR");
    config.setMachines(machines);
    config.set("CENTRAL_MANAGER_LIST", "hostA");
    config.set("RESOURCE_MGR_LIST", "hostR");
    std::vector<std::unique_ptr<FakePeer>> peers;
    // This peer gives the notice to hostR somewhere to arrive, but the wait below does not look at
    // it.
    std::unique_ptr<FakePeer> resd(new FakePeer(block, "hostR"));
    ASSERT_TRUE(resd->listen(MASTER_STREAM_PORT));
    for (const std::string& n : names) {
        peers.emplace_back(new FakePeer(block, n));
        ASSERT_TRUE(peers.back()->listen(MASTER_STREAM_PORT)) << n;
    }
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().installHostMap();
    // The resource manager's master is old: the sender tells everyone.
    Machine::get_machine("hostR")->setLastKnownVersion(210);
    master().Last_known_CM = "hostA";

    // The clock starts before the notices are queued, so `queued` covers the call alone and
    // `spread` covers the call plus delivery to the last peer.
    auto start = std::chrono::steady_clock::now();
    underReadLock([&] { master().sendCMnotifications(); });
    double queued = secondsSince(start);
    bool all = waitUntil(
        [&] {
            // One journaled notice of whatever code is enough for a peer. The scan stops at the
            // first peer with none, so it succeeds only when all 250 have one.
            for (auto& p : peers)
                if (notices(*p).empty()) return false;
            return true;
        },
        120000);
    // Taken before the assertion and before the plain listeners are set up, so neither adds to the
    // figure.
    double spread = secondsSince(start);
    ASSERT_TRUE(all);

    std::vector<std::string> addresses;
    // The peers still listen on these addresses, so the plain listeners need a port of their own,
    // PLAIN_PORT.
    for (const std::string& n : names) addresses.push_back(block.addressOf(n));
    PlainEchoes echoes(addresses);
    // With a listener missing, its connect would fail and the plain time would no longer stand for
    // 250 full exchanges.
    ASSERT_EQ((size_t)HOSTS, echoes.count());
    start = std::chrono::steady_clock::now();
    int exchanged = 0;
    for (const std::string& a : addresses) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = inetOf(a, PLAIN_PORT);
        char word[4] = {1, 2, 3, 4};
        // The steps run in order and stop at the first that fails, so only a connection that got
        // its four bytes back is counted.
        if (connect(fd, (sockaddr*)&at, sizeof at) == 0 && write(fd, word, 4) == 4 && read(fd, word, 4) == 4)
            exchanged++;
        close(fd);
    }
    double plain = secondsSince(start);
    EXPECT_EQ(HOSTS, exchanged);

    printf("central manager notice to %d masters: queued in %.3f s, all journaled after %.3f s\n", HOSTS, queued,
           spread);
    printf("plain TCP connect, exchange, close to the same %d addresses, one after another: %.3f s\n", HOSTS, plain);
    // A spread of 0.50 s beside a plain time of 0.10 s prints 5.00; a plain time of zero prints
    // 0.00 instead of dividing by it.
    printf("ratio (notice spread / plain): %.2f\n", plain > 0 ? spread / plain : 0.0);
    dropMasterQueues(names);
}

}  // namespace
}  // namespace qvharness
