#include "fwork/ListenInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "fwork/InboundLimits.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvSocket.h"
#include "fwork/QvStream.h"
#include "fwork/RefusalLog.h"
#include "fwork/ReusedThread.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/SslFileDesc.h"
#include "fwork/SslSecurity.h"
#include "fwork/TransActionCounter.h"
#include "thread/BlockingScope.h"
#include "thread/Env.h"
#include "thread/MonotonicTime.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "TransactionReceiver.h"

struct ListenInfo::Connection {
    QvSocket* socket;  // owned by the connection's thread
    Machine* machine;  // null until a peer outside the configuration is verified
    Connection* next;
    int thread;  // Thread::currentThreadId of its thread, -1 until it runs
    struct sockaddr_storage peer;  // for the machine made after verification
    bool trusted = false;    // its peer's credential is verified (or not checked)
    bool displaced = false;  // shut down for a newer one; its thread ends it
    bool released = false;   // its transaction is done with the peer: not counted
};

thread_local ListenInfo* ListenInfo::serving_listener = nullptr;
thread_local ListenInfo::Connection* ListenInfo::serving_connection = nullptr;

ListenInfo::ListenInfo() : state_cnd(state_mtx), work_cnd(state_mtx) {
    memset(&thread_id, 0, sizeof(thread_id));
}

ListenInfo::~ListenInfo() {
    stopThreads();
    ListenInfo::close();
    if (wake_pipe[0] >= 0) ::close(wake_pipe[0]);
    if (wake_pipe[1] >= 0) ::close(wake_pipe[1]);
}

void ListenInfo::close() {
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
}

Machine* ListenInfo::peerMachine(const struct sockaddr* peer, socklen_t length) {
    if (peer == nullptr) return NetProcess::localMachine();
    // The host map names the address; the machine policy (the cluster
    // machine list, the machine authentication switch) admits it or not.
    return SecurityMachinePolicy::peerMachine(peer, length);
}

void ListenInfo::stopThreads() {
    wakeUpListenThread();
    waitTillInactive();
}

namespace {
std::atomic<bool> refusing_listeners{false};
}  // namespace

void ListenInfo::refuseNewListeners() { refusing_listeners.store(true); }

int ListenInfo::startListener(int type) {
    MutexLock hold(state_mtx);
    if (listener_running || connections != nullptr) return -1;
    // Read under the listener's lock: an ending process refuses before it
    // takes this lock to wake the listener.
    if (refusing_listeners.load()) return -1;
    if (wake_pipe[0] >= 0) ::close(wake_pipe[0]);
    if (wake_pipe[1] >= 0) ::close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        dprintfx(D_ALWAYS, "%s: Cannot make the wake pipe of listener %s: %s.\n",
                 __PRETTY_FUNCTION__, _id.c_str(), strerror(errno));
        wake_pipe[0] = wake_pipe[1] = -1;
        return -1;
    }
    listen_type = type;
    listener_running = true;
    thread_state = LISTEN_STARTING;
    int rc = Thread::start(listenThread, this, Thread::NO_CONFIG_LOCK_AT_STARTUP, thread_name.c_str());
    if (rc < 0) {
        listener_running = false;
        thread_state = LISTEN_INACTIVE;
        return -1;
    }
    return 0;
}

void ListenInfo::wakeUpListenThread() {
    MutexLock hold(state_mtx);
    if (!listener_running && connections == nullptr) return;
    if (thread_state != LISTEN_INACTIVE) thread_state = LISTEN_STOPPING;
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t n = write(wake_pipe[1], &byte, 1);
        (void)n;  // the pipe holds a byte already when it is full
    }
    for (Connection* c = connections; c != nullptr; c = c->next) c->socket->shutdownBoth();
    state_cnd.broadcast();
    work_cnd.broadcast();
}

void ListenInfo::waitTillInactive() {
    // A listener's own thread may end the process (a failed open, a
    // transaction that shuts down): it does not wait for itself.
    int self = Thread::currentThreadId();
    MutexLock hold(state_mtx);
    for (;;) {
        bool waiting = listener_running && qv_thread_id != self;
        for (Connection* c = connections; c != nullptr && !waiting; c = c->next)
            if (c->thread != self) waiting = true;
        for (int worker : worker_threads)
            if (worker != self) waiting = true;
        if (!waiting) return;
        state_cnd.wait();
    }
}

bool ListenInfo::active() {
    MutexLock hold(state_mtx);
    return listener_running || connections != nullptr || !worker_threads.empty();
}

bool ListenInfo::stopping() {
    MutexLock hold(state_mtx);
    return thread_state == LISTEN_STOPPING;
}

int ListenInfo::threadState() {
    MutexLock hold(state_mtx);
    return thread_state;
}

void ListenInfo::setThreadName(const char* name) {
    MutexLock hold(state_mtx);
    thread_name = name;
}

void ListenInfo::setThreadId(int framework_id) {
    MutexLock hold(state_mtx);
    qv_thread_id = framework_id;
    thread_id = pthread_self();
}

bool ListenInfo::addConnection(Connection* c, int cap, bool* full) {
    MutexLock hold(state_mtx);
    *full = false;
    if (thread_state == LISTEN_STOPPING) return false;
    int budget = untrustedBudget(cap);
    int served = connection_count - displaced_count;
    if (served >= cap || untrusted_count >= budget) {
        // A connection that has shown no credential yet makes room for the
        // new one, the oldest first: idle ones cannot shut a client out that
        // sends its header at once. Those displaced still hold descriptors
        // until their threads have ended them, hence the hard bound.
        Connection* oldest = nullptr;
        for (Connection* at = connections; at != nullptr; at = at->next)
            if (!at->trusted && !at->displaced && !at->released) oldest = at;
        if (oldest == nullptr || connection_count >= cap + budget) {
            *full = true;
            return false;
        }
        oldest->displaced = true;
        displaced_count++;
        untrusted_count--;
        oldest->socket->shutdownBoth();
        long displaced = 0;
        if (displaced_untrusted.note(&displaced))
            dprintfx(D_ALWAYS,
                     "%s: %ld connections on %s without a verified credential closed for newer "
                     "ones since the last report.\n",
                     __PRETTY_FUNCTION__, displaced, _id.c_str());
    }
    c->next = connections;
    connections = c;
    connection_count++;
    untrusted_count++;
    return true;
}

int ListenInfo::untrustedBudget(int cap) { return cap / 2 > 0 ? cap / 2 : 1; }

void ListenInfo::markTrusted(Connection* c) {
    MutexLock hold(state_mtx);
    if (c->trusted || c->displaced || c->released) return;
    c->trusted = true;
    untrusted_count--;
}

void ListenInfo::releaseSlot(Connection* c) {
    MutexLock hold(state_mtx);
    if (c->released) return;
    c->released = true;
    connection_count--;
    if (c->displaced) displaced_count--;
    else if (!c->trusted) untrusted_count--;
    c->socket->shutdownBoth();
}

void ListenInfo::peerDone() {
    if (serving_listener != nullptr && serving_connection != nullptr)
        serving_listener->releaseSlot(serving_connection);
}

void ListenInfo::removeConnection(Connection* c) {
    MutexLock hold(state_mtx);
    for (Connection** at = &connections; *at != nullptr; at = &(*at)->next) {
        if (*at == c) {
            *at = c->next;
            if (!c->released) {
                connection_count--;
                if (c->displaced) displaced_count--;
                else if (!c->trusted) untrusted_count--;
            }
            break;
        }
    }
    // Under the lock, so a wake never shuts down a descriptor number that
    // has been reused.
    delete c->socket;
    delete c;
    noteIfInactive();
    state_cnd.broadcast();
}

void ListenInfo::noteIfInactive() {
    if (!listener_running && connections == nullptr && worker_threads.empty())
        thread_state = LISTEN_INACTIVE;
}

int ListenInfo::idleConnectionThreads() {
    MutexLock hold(state_mtx);
    return idle_workers - (int)handed.size();
}

bool ListenInfo::handToWorker(Connection* c) {
    MutexLock hold(state_mtx);
    // A worker waiting for work takes it; each handed connection has a
    // waiting worker of its own, so no connection waits behind another.
    if (idle_workers > (int)handed.size()) {
        handed.push_back(c);
        work_cnd.signal();
        return true;
    }
    int rc = Thread::start(connectionThread, this, c, Thread::NO_CONFIG_LOCK_AT_STARTUP,
                           "ListenInfo::connectionThread");
    return rc >= 0;
}

ListenInfo::Connection* ListenInfo::nextConnection() {
    int self = Thread::currentThreadId();
    MutexLock hold(state_mtx);
    timespec deadline = plusMs(monotonicNow(), 1000L * WORKER_IDLE_SECONDS);
    idle_workers++;
    while (handed.empty() && thread_state != LISTEN_STOPPING) {
        long left = msUntil(deadline);
        if (left <= 0) break;
        work_cnd.timed_wait((int)left);
    }
    idle_workers--;
    if (!handed.empty()) {
        Connection* c = handed.front();
        handed.pop_front();
        c->thread = self;
        return c;
    }
    // This thread's last touch of the listener, which may be destroyed as
    // soon as the lock is released.
    worker_threads.erase(self);
    noteIfInactive();
    state_cnd.broadcast();
    return nullptr;
}

void ListenInfo::listenThread(void* self) {
    ListenInfo* info = static_cast<ListenInfo*>(self);
    info->setThreadId(Thread::currentThreadId());
    int rc = info->openSocket(info->listen_type);
    int reported = rc == 0 ? 0 : (errno ? errno : -1);
    if (NetProcess::theNetProcess) NetProcess::theNetProcess->handleOpenReturn(reported);
    if (rc == 0) {
        {
            MutexLock hold(info->state_mtx);
            if (info->thread_state == LISTEN_STARTING) info->thread_state = LISTEN_ACTIVE;
        }
        if (info->listen_type == SOCK_DGRAM) info->serveDatagrams();
        else info->serveStream();
    }
    info->close();
    MutexLock hold(info->state_mtx);
    info->listener_running = false;
    info->noteIfInactive();
    info->state_cnd.broadcast();
}

namespace {
// Waits until `fd` is readable or the wake pipe is: true for `fd`.
bool waitReadable(int fd, int wake) {
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int n = poll(p, wake >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (wake >= 0 && (p[1].revents & POLLIN)) return false;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
        if (p[0].revents & POLLNVAL) return false;
    }
}
}  // namespace

ListenInfo::AcceptResult ListenInfo::acceptOne(QvSocket** accepted, Machine** machine,
                                               struct sockaddr_storage* from) {
    *accepted = nullptr;
    *machine = nullptr;
    socklen_t fromLength = sizeof(*from);
    QvSocket* taken = socket->accept(from, &fromLength);
    if (taken == nullptr) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return ACCEPT_SKIPPED;
        long failures = 0;
        if (failed_accepts.note(&failures))
            dprintfx(D_ALWAYS, "%s: accept on %s failed: %s (%ld times since the last report).\n",
                     __PRETTY_FUNCTION__, _id.c_str(), strerror(errno), failures);
        return ACCEPT_FAILED;
    }
    struct sockaddr* peer = reinterpret_cast<struct sockaddr*>(from);
    bool unixPeer = from->ss_family == AF_UNIX || socket->family() == AF_UNIX;
    Machine* m = peerMachine(unixPeer ? nullptr : peer, fromLength);
    SecurityMachinePolicy::Verdict why = SecurityMachinePolicy::ADMITTED;
    if (m == nullptr) {
        why = SecurityMachinePolicy::UNKNOWN_ADDRESS;
        if (!unixPeer) SecurityMachinePolicy::peerMachine(peer, fromLength, &why);
    }
    // With TLS between clusters in force, another cluster's host is served
    // on the TLS listener alone, and that listener serves no other peer.
    if (m != nullptr && !unixPeer && SslSecurity::installed() != nullptr &&
        (security_method == SEC_SSL) == SecurityMachinePolicy::clusterOf(m->getName()).empty()) {
        why = security_method == SEC_SSL ? SecurityMachinePolicy::NOT_REMOTE_CLUSTER
                                         : SecurityMachinePolicy::TLS_ONLY;
        m = nullptr;
    }
    if (why == SecurityMachinePolicy::CREDENTIAL_FIRST && security_method == SEC_SSL)
        why = SecurityMachinePolicy::NOT_REMOTE_CLUSTER;
    if (m == nullptr && why != SecurityMachinePolicy::CREDENTIAL_FIRST) {
        string text;
        text.sprintf("%s: Connection on %s from %s refused: %s", __PRETTY_FUNCTION__, _id.c_str(),
                     QvSocket::addressText(peer).c_str(), SecurityMachinePolicy::refusalText(why));
        RefusalLog::note(unixPeer ? nullptr : peer, text.c_str());
        delete taken;
        return ACCEPT_SKIPPED;
    }
    if (m) m->transActionCounter().incrData(TransActionCounter::TOTAL_CONNECTIONS);
    *accepted = taken;
    *machine = m;
    return ACCEPTED;
}

void ListenInfo::serveStream() {
    int wake = wake_pipe[0];
    while (socket && waitReadable(socket->descriptor(), wake)) {
        if (stopping()) break;
        struct sockaddr_storage from;
        QvSocket* accepted = nullptr;
        Machine* machine = nullptr;
        AcceptResult got = acceptOne(&accepted, &machine, &from);
        if (got == ACCEPT_FAILED) {
            // Out of descriptors, say: let some connections end first.
            BlockingScope pause;
            Env::current().sleepMs(100);
            continue;
        }
        if (got != ACCEPTED) continue;
        int cap = InboundLimits::current().connectionCap();
        Connection* c = new Connection{accepted, machine, nullptr, -1, from};
        bool full = false;
        if (!addConnection(c, cap, &full)) {
            // Closed at once: the peer's queue tries again later.
            delete accepted;
            delete c;
            if (!full) break;
            long refused = 0;
            if (refused_over_cap.note(&refused))
                dprintfx(D_ALWAYS,
                         "%s: %ld connections on %s closed at once since the last report: "
                         "%d are served already.\n",
                         __PRETTY_FUNCTION__, refused, _id.c_str(), cap);
            continue;
        }
        if (!handToWorker(c)) removeConnection(c);
    }
}

void ListenInfo::connectionThread(void* self, void* connection) {
    ListenInfo* info = static_cast<ListenInfo*>(self);
    Connection* c = static_cast<Connection*>(connection);
    {
        MutexLock hold(info->state_mtx);
        info->worker_threads.insert(Thread::currentThreadId());
        c->thread = Thread::currentThreadId();
    }
    // One connection at a time, then the next one handed over, until none
    // comes within the idle time or the listener stops.
    for (; c != nullptr; c = info->nextConnection()) info->serveConnection(c);
}

void ListenInfo::serveConnection(Connection* c) {
    // A TLS listener's handshake and key check come first, within the time
    // a new connection has for its first header.
    SslFileDesc* tls = nullptr;
    if (security_method == SEC_SSL) {
        SslSecurity* security = SslSecurity::installed();
        if (security != nullptr && c->machine != nullptr)
            tls = security->acceptPeer(*c->socket, c->machine, reinterpret_cast<struct sockaddr*>(&c->peer),
                                       InboundLimits::current().first_header_seconds);
        if (tls == nullptr) {
            ReusedThread::endJob("A connection");
            removeConnection(c);
            return;
        }
    }
    {
        TransactionReceiver receiver(tls ? tls : c->socket->fileDesc(), security_method, command_table);
        if (c->machine == nullptr) {
            receiver.admitOnCredential([c]() {
                Machine* made =
                    SecurityMachinePolicy::admitVerified(reinterpret_cast<struct sockaddr*>(&c->peer));
                if (made) made->transActionCounter().incrData(TransActionCounter::TOTAL_CONNECTIONS);
                return made;
            });
        }
        receiver.onTrusted([this, c]() { markTrusted(c); });
        // No poll between transactions: the record stream reads ahead, so
        // the next header may already be in its buffer. A wake shuts the
        // socket down, which ends a read that waits.
        serving_listener = this;
        serving_connection = c;
        while (!stopping()) {
            if (!receiver.receive(c->machine, [this]() { return stopping(); })) break;
        }
        serving_listener = nullptr;
        serving_connection = nullptr;
    }
    delete tls;
    ReusedThread::endJob("A connection");
    removeConnection(c);
}

void ListenInfo::serveDatagrams() {
    int wake = wake_pipe[0];
    TransactionReceiver receiver(socket->fileDesc(), security_method, command_table);
    while (socket && waitReadable(socket->descriptor(), wake)) {
        if (stopping()) break;
        bool unixSocket = socket->family() == AF_UNIX;
        receiver.receiveDatagram(
            [this, unixSocket](const struct sockaddr* peer, socklen_t length) {
                bool local = unixSocket || (peer != nullptr && peer->sa_family == AF_UNIX);
                return peerMachine(local ? nullptr : peer, length);
            },
            [this]() { return stopping(); });
    }
}
