// qv_regmgr_heartbeat_bench: the region manager's classes in one process
// with 10,000 monitored interfaces (100 start daemons of 100 interfaces
// each, all of 127/8 the process's own in a network namespace of its own):
// heartbeats applied per second while every interface sends as fast as
// four sending threads can (each datagram received, queued as the
// listener queues it and applied in batches as the update thread applies
// them), and the time of one status tick over the table; beside them, in
// the same run, a plain UDP loop that sends the same datagrams from the same
// addresses and only receives them. Needs root (IPC and network namespaces
// of its own). A measurement, not a test.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSegments.h"
#include "FakeRegionStartds.h"
#include "LoopbackBlock.h"
#include "RegMgrAdapter.h"
#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "config/QvAdapterConfig.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreConfig.h"

namespace {

using namespace qvharness;

// Together with kInterfaces this sets the size of the table: start daemons 0 to 99, each with
// interfaces 0 to 99. Both numbers also become parts of an IPv4 address in interfaceAddress, so
// neither can grow past what one part holds.
const int kStartds = 100;
const int kInterfaces = 100;  // of each start daemon
const int kSenders = 4;
// The same port goes into the published configuration, the senders' target and the socket that
// runFor binds itself, so nothing else in the namespace may hold it during a run.
const int kPort = 9690;
// Lies in 127/8 like the senders' addresses but outside their 127.200 range, so it is never one of
// the sources.
const char* const kOwnAddress = "127.255.255.254";
// Both the length of one run and the divisor of the rates the benchmarks report, so the two cannot
// drift apart.
const double kSeconds = 2.0;

// Makes two members of QvNetProcess callable from outside the class, because Region goes through
// the daemon's start step by step itself.
class BenchRegMgr : public RegMgrDaemon {
public:
    using QvNetProcess::installHostMap;
    using QvNetProcess::readConfiguration;
};

std::string interfaceAddress(int startd, int i) {
    return "127.200." + std::to_string(startd) + "." + std::to_string(i + 1);
}

// The daemon's classes on a published configuration, the table filled.
struct Region {
    std::string why;  // not empty: it could not be set up
    std::unique_ptr<LoopbackBlock> block;
    std::unique_ptr<TestTree> tree;
    std::unique_ptr<TestConfiguration> config;
    std::unique_ptr<ConfigSegments> segments;
    std::unique_ptr<FakeRegionStartds> startds;
    BenchRegMgr* daemon = nullptr;  // never deleted: its timers' threads may run on
    // Filled daemon by daemon, so sources[s * 100 + i] is interface i of start daemon s. It stays
    // empty when the setup fails, and sendFromAll divides by its size, so `why` has to be checked
    // before a run.
    std::vector<struct in_addr> sources;

    // Builds everything in the order the later steps need: namespaces, configuration files, shared
    // segments, daemon, and last the adapter lists that fill the table. A failing step leaves its
    // reason in `why` and returns, with the later members still null.
    Region() {
        // Comes before any segment, thread or socket is made, so that those made below belong to
        // the private namespaces.
        if (!privateIpcNamespace() || !privateNetwork()) {
            why = "needs root for IPC and network namespaces of its own";
            return;
        }
        block.reset(new LoopbackBlock("regmgr-heartbeat-bench"));
        tree.reset(new TestTree("regmgr-heartbeat-bench"));
        config.reset(new TestConfiguration(*block, tree->root(), 2));
        // hostA is the region manager this process plays and hostB the resource manager; the start
        // daemons sd0 to sd99 join them in the next line.
        std::vector<std::string> machines = {"hostA", "hostB"};
        for (int s = 0; s < kStartds; s++) machines.push_back("sd" + std::to_string(s));
        config->setMachines(machines);
        config->setMachineLines("hostA", {"region = r1"});
        for (int s = 0; s < kStartds; s++)
            config->setMachineLines("sd" + std::to_string(s), {"region = r1", "machine_group = g1"});
        config->setStanza("r1", {"type = region", "region_mgr_list = hostA"});
        config->setStanza("g1", {"type = machine_group", "region = r1"});
        config->set("RESOURCE_MGR_LIST", "hostB");
        config->set("SECURITY_METHOD", "NONE");
        config->set("ADAPTER_HEARTBEAT_INTERVAL", "30");
        config->set("ADAPTER_HEARTBEAT_PORT", std::to_string(kPort));
        config->set("ADAPTER_HEARTBEAT_RETRIES", "2");
        config->set("REGION_MGR_LOG", tree->log() + "/regmgr.log");
        segments.reset(new ConfigSegments(*block, *config));
        QvAdapterConfig::installSource([](std::vector<QvAdapterConfig::Interface>& out) {
            QvAdapterConfig::Interface i;
            i.name = "eth0";
            i.flags = IFF_UP | IFF_RUNNING;
            i.family = AF_INET;
            i.address = kOwnAddress;
            i.netmask = "255.0.0.0";
            out.push_back(i);
            return true;
        });
        if (!segments->publish(&why)) return;
        daemon = new BenchRegMgr;
        // Has to be set before readConfiguration, so that the process reads the configuration as
        // hostA.
        setenv("QUIVR_CONFIG", config->masterFile("hostA").c_str(), 1);
        // The write lock covers the reading and the steps that build on it. It is given back
        // before `rc` is looked at again, so the failing path releases it too.
        SemaphoreConfig::lockConfigWrite("bench");
        int rc = daemon->readConfiguration();
        if (rc == 0) {
            daemon->installHostMap();
            NetProcess::setLocalMachine(Machine::get_machine("hostA"));
            daemon->init_params();
            daemon->resdChange("hostB");
        }
        SemaphoreConfig::unlockConfig("bench");
        if (rc != 0) {
            why = "the configuration cannot be read";
            return;
        }
        // The start daemons take their maps (190).
        startds.reset(new FakeRegionStartds(*block, "hostA", 9680));
        for (int s = 0; s < kStartds; s++) {
            std::string host = "sd" + std::to_string(s);
            // The fake start daemon listens before its adapter list is handed in, because handling
            // that list is what sends a map back to it.
            startds->listen(host);
            std::vector<ReportedAdapter> list;
            for (int i = 0; i < kInterfaces; i++)
                list.push_back({"eth" + std::to_string(i), interfaceAddress(s, i), "255.0.0.0", {}});
            std::vector<unsigned char> bytes = FakeRegionStartds::adapterList(host, list);
            // The encoded list is copied into heap memory of the datum's own, since `bytes` ends
            // with this turn of the loop.
            datum* data = new datum;
            data->dsize = (int)bytes.size();
            data->dptr = (char*)malloc(bytes.size());
            memcpy(data->dptr, bytes.data(), bytes.size());
            SendAllAdaptersLocalTransaction t(dynamic_cast<RegMgrMachine*>(Machine::get_machine(host.c_str())), data);
            // The transaction is run by a direct call in this thread, so the table is filled
            // through the daemon's own handling of an adapter list without a connection being
            // made.
            t.do_command();
            for (int i = 0; i < kInterfaces; i++) {
                struct in_addr a;
                inet_pton(AF_INET, interfaceAddress(s, i).c_str(), &a);
                sources.push_back(a);
            }
        }
    }
};

// The table's records, and of them those up.
void countTable(RegMgrDaemon& d, long& records, long& up) {
    records = up = 0;
    RegMgrDaemon::AdapterStatusPath& t = d.adapterStatusTable();
    // Table lock first, then the lock of each record: the same order as in statusTick, which keeps
    // the two from waiting for each other.
    SEM_READ_LOCK(t.lock, "bench");
    // Carries the position of the walk from locate_first to each locate_next, so one object has to
    // serve the whole loop.
    BT_Path::Levels stack(0, 5);
    for (RegMgrAdapter* a = t.Path.locate_first(stack); a != nullptr; a = t.Path.locate_next(stack)) {
        records++;
        a->lock->pr();
        up += a->adapterHeartbeatStatusValue() == HB_UP;
        a->lock->v();
    }
    SEM_UNLOCK(t.lock, "bench");
}

Region& region() {
    // Built on the first call, which each benchmark makes before its timed loop, so the setup is
    // not measured. It is never deleted, so no member is destroyed at exit under a thread still
    // running.
    static Region* r = new Region;
    return *r;
}

// The datagrams: "QV_HB\n" from every source address in turn, as fast as
// `kSenders` threads can send them, until `stop`.
void sendFromAll(const std::vector<struct in_addr>& sources, std::atomic<bool>& stop, std::atomic<long>& sent) {
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; t++) {
        senders.emplace_back([&, t] {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            inet_pton(AF_INET, kOwnAddress, &to.sin_addr);
            char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
            long n = 0;
            // Each thread starts at its own number and steps by the number of threads: thread 1
            // takes 1, 5, 9 and so on to 9,997, then 10,001 % 10,000 = 1 again. As 10,000 is a
            // multiple of 4, the threads share out the addresses without overlap, 2,500 each.
            for (size_t i = (size_t)t; !stop.load(std::memory_order_relaxed); i += kSenders) {
                const struct in_addr& from = sources[i % sources.size()];
                // Six bytes: the text with its newline but without the terminating zero.
                struct iovec io = {const_cast<char*>("QV_HB\n"), 6};
                struct msghdr m = {};
                m.msg_name = &to;
                m.msg_namelen = sizeof(to);
                m.msg_iov = &io;
                m.msg_iovlen = 1;
                memset(control, 0, sizeof(control));
                m.msg_control = control;
                m.msg_controllen = sizeof(control);
                // The IP_PKTINFO control message names the source address for this one datagram.
                // One unbound socket per thread can therefore send from all addresses, where
                // binding would take a socket for each.
                struct cmsghdr* c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
                struct in_pktinfo info = {};
                info.ipi_spec_dst = from;
                memcpy(CMSG_DATA(c), &info, sizeof(info));
                // Counted in a local variable and added to `sent` once at the end, so the threads
                // do not contend for the shared counter while sending. Datagrams the kernel
                // refuses are not counted.
                if (sendmsg(fd, &m, 0) == 6) n++;
            }
            sent += n;
            close(fd);
        });
    }
    for (std::thread& s : senders) s.join();
}

// One run of `kSeconds`: the senders, and a receiver handing each datagram
// to `take` (null: only received). The received count; `sent` too.
long runFor(std::atomic<long>& sent, const std::function<void(const char*, size_t, const struct sockaddr*)>& take) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(kPort);
    inet_pton(AF_INET, kOwnAddress, &at.sin_addr);
    // 8 << 20 is 8,388,608 bytes, asked for so that bursts wait in the socket instead of being
    // dropped. The kernel may grant less.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // 100,000 microseconds, a tenth of a second. Without this limit the receiver would block in
    // recvfrom once the senders have ended, never see `stop`, and the join below would hang.
    struct timeval wait = {0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // The -1 tells a port that could not be bound from a run in which nothing arrived, which gives
    // 0.
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) != 0) {
        close(fd);
        return -1;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::thread receiver([&] {
        char bytes[RegMgrDaemon::HEARTBEAT_DATAGRAM_BYTES];
        while (!stop.load(std::memory_order_relaxed)) {
            struct sockaddr_in from;
            socklen_t length = sizeof(from);
            ssize_t n = recvfrom(fd, bytes, sizeof(bytes), 0, reinterpret_cast<struct sockaddr*>(&from), &length);
            if (n < 0) continue;
            // Runs on the receiving thread, so the time `take` needs holds up the next recvfrom;
            // that cost is what separates the heartbeat run from the plain one.
            if (take) take(bytes, (size_t)n, reinterpret_cast<struct sockaddr*>(&from));
            received++;
        }
    });
    std::thread sending([&] { sendFromAll(region().sources, stop, sent); });
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One flag ends both sides. The socket is closed only after the receiver is joined, as it may
    // still be inside recvfrom; datagrams left in the socket buffer are not counted.
    stop = true;
    sending.join();
    receiver.join();
    close(fd);
    return received.load();
}

// The baseline: the same senders and socket, but with a null `take`, so the difference to
// BM_HeartbeatsApplied is the daemon's share.
void BM_PlainUdpSendAndReceive(benchmark::State& state) {
    if (!region().why.empty()) {
        state.SkipWithError(region().why.c_str());
        return;
    }
    long received = 0;
    std::atomic<long> sent{0};
    for (auto _ : state) received = runFor(sent, nullptr);
    state.counters["received_per_s"] = received / kSeconds;
    state.counters["sent_per_s"] = sent.load() / kSeconds;
}

// Three parties run at once: the senders, the receiver that passes each datagram to
// heartbeatDatagram, and a thread that takes and applies the queue. They meet only in the daemon's
// heartbeat queue.
void BM_HeartbeatsApplied(benchmark::State& state) {
    if (!region().why.empty()) {
        state.SkipWithError(region().why.c_str());
        return;
    }
    RegMgrDaemon& d = *region().daemon;
    std::atomic<long> sent{0}, applied{0};
    long received = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        // The update thread's work, without its pause: each batch taken
        // and applied.
        std::thread update([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                RegMgrDaemon::queueStrTimePairs_t batch = d.takeHeartbeats();
                // Polls with a short sleep instead of waiting for the event, so the thread notices
                // `stop` even when no further heartbeat comes.
                if (batch.empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                d.applyHeartbeats(batch);
                applied += (long)batch.size();
            }
        });
        received = runFor(sent, [&](const char* bytes, size_t n, const struct sockaddr* from) {
            d.heartbeatDatagram(bytes, n, from);
        });
        // Set only after runFor has joined its receiver, so nothing can be queued behind the last
        // batch taken below.
        stop = true;
        update.join();
        // Applies what the thread left over, so that the table is complete when it is counted.
        // This remainder is not added to `applied`, which keeps the rate to what was managed
        // during the run.
        d.applyHeartbeats(d.takeHeartbeats());
        // Empties the queue of status changes, so that the status tick measured later does not
        // start with these entries.
        d.takeStatusChanges();
    }
    long records = 0, up = 0;
    countTable(d, records, up);
    state.counters["monitored"] = (double)records;
    state.counters["up"] = (double)up;
    state.counters["applied_per_s"] = applied.load() / kSeconds;
    state.counters["received_per_s"] = received / kSeconds;
    state.counters["sent_per_s"] = sent.load() / kSeconds;
}

// Taking the changes belongs to the timed loop: statusTick leaves its entries in the queue, and
// without this each tick would evaluate those of the ticks before it again.
void BM_StatusTick(benchmark::State& state) {
    if (!region().why.empty()) {
        state.SkipWithError(region().why.c_str());
        return;
    }
    RegMgrDaemon& d = *region().daemon;
    for (auto _ : state) {
        d.statusTick();
        d.takeStatusChanges();
    }
    state.counters["interfaces"] = (double)region().sources.size();
}

}  // namespace

// One iteration is required: `received` is overwritten by each run while `sent` adds up, and both
// are divided by the seconds of a single run. Real time is used because the measuring thread
// mostly sleeps.
BENCHMARK(BM_PlainUdpSendAndReceive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeartbeatsApplied)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Registered last, so in a full run it works on the table that the heartbeats have just brought
// up. The library chooses the number of iterations here.
BENCHMARK(BM_StatusTick)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
