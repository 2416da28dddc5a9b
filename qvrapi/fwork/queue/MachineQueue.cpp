#include "fwork/MachineQueue.h"

#include <poll.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fwork/AllCommands.h"
#include "fwork/EOTCmd.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvSocket.h"
#include "fwork/SslFileDesc.h"
#include "fwork/SslSecurity.h"
#include "fwork/QvStream.h"
#include "fwork/ReusedThread.h"
#include "fwork/TransActionCounter.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/TransactionHeader.h"
#include "thread/MonotonicTime.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
std::atomic<int> initialDelay{1000};
std::atomic<int> maxDelay{60000};
std::atomic<bool> inCaller{false};

const char* const REF_TRACE_UP = "%s: Machine Queue %s reference count incremented to %d\n";
const char* const REF_TRACE_DOWN = "%s: Machine Queue %s reference count decremented to %d\n";
const char* const TX_TRACE_UP = "%s: Transaction[%p] reference count incremented to %d\n";
const char* const TX_TRACE_DOWN = "%s: Transaction[%p] reference count decremented to %d\n";

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void count(Machine* machine, TransActionCounter::countType type) {
    if (machine) machine->transActionCounter().incrData(type);
}

void releaseTransaction(OutboundTransAction* t, const char* label) {
    dprintfx(D_REFCOUNT, TX_TRACE_DOWN, label, (void*)t, t->display_ref() - 1);
    t->rel_ref(label);
}
}  // namespace

string MachineQueue::nameFor(SocketFamily family, const char* path, int port) {
    string text;
    if (family == AfUnix) {
        text = "path ";
        text += path;
    } else {
        text = "port ";
        text += port;
    }
    return text;
}

MachineQueue::MachineQueue(SocketFamily family, SocketType type, const char* service, int port)
    : queue_name(nameFor(family, nullptr, port)), eot(new EOTCmd), queue_cnd(queue_mtx),
      service_name(service), sock_family(family), sock_type(type), service_port(port),
      retry_delay(initialDelay.load()) {
    eot->get_ref("MachineQueue::MachineQueue");
    dprintfx(D_REFCOUNT, REF_TRACE_UP, __PRETTY_FUNCTION__, queue_name.c_str(), reference_count);
}

MachineQueue::MachineQueue(SocketType type, const char* path)
    : queue_name(nameFor(AfUnix, path, 0)), eot(new EOTCmd), queue_cnd(queue_mtx),
      sock_family(AfUnix), sock_type(type), service_port(0), socket_path(path),
      retry_delay(initialDelay.load()) {
    eot->get_ref("MachineQueue::MachineQueue");
    dprintfx(D_REFCOUNT, REF_TRACE_UP, __PRETTY_FUNCTION__, queue_name.c_str(), reference_count);
}

MachineQueue::MachineQueue(const string& log_name)
    : queue_name(log_name), eot(new EOTCmd), queue_cnd(queue_mtx), sock_family(AfUnix),
      sock_type(SockStream), service_port(0), retry_delay(initialDelay.load()) {
    eot->get_ref("MachineQueue::MachineQueue");
    dprintfx(D_REFCOUNT, REF_TRACE_UP, __PRETTY_FUNCTION__, queue_name.c_str(), reference_count);
}

MachineQueue::~MachineQueue() {
    const char* label = "virtual MachineQueue::~MachineQueue()";
    // Every transaction still queued is told it left and is released; the
    // list's links go with the list.
    while (OutboundTransAction* t = transactions.delete_first()) {
        t->dequeued();
        releaseTransaction(t, label);
    }
    if (active) {
        releaseTransaction(active, label);
        active = nullptr;
    }
    delete stream;
    delete tls_session;
    delete connection;
    eot->rel_ref(label);
}

int MachineQueue::get_ref(const char* label) {
    reference_mtx.lock();
    int n = ++reference_count;
    reference_mtx.unlock();
    dprintfx(D_REFCOUNT, REF_TRACE_UP, label ? label : __PRETTY_FUNCTION__, queue_name.c_str(), n);
    return n;
}

int MachineQueue::rel_ref(const char* label) {
    // The name is copied while this caller's reference holds the queue:
    // once the count is lowered, another holder may drop the last one and
    // delete it.
    bool traced = dprintf_enabled(D_REFCOUNT);
    string name;
    if (traced) name = queue_name;
    // Under queue_mtx, so that an idle sender left the only holder is woken
    // to end (and release the queue) before it can end on its own.
    queue_mtx.lock();
    int n = lowerCount();
    if (n == 1 && sender_alive && !sender_running) queue_cnd.broadcast();
    queue_mtx.unlock();
    if (traced)
        dprintfx(D_REFCOUNT, REF_TRACE_DOWN, label ? label : __PRETTY_FUNCTION__, name.c_str(), n);
    if (n == 0) delete this;
    return n;
}

int MachineQueue::lowerCount() {
    reference_mtx.lock();
    int n = --reference_count;
    reference_mtx.unlock();
    if (n < 0) {
        dprintfx(D_ALWAYS, "%s: Machine Queue %p reference count below 0.\n", __PRETTY_FUNCTION__,
                 (void*)this);
        abort();
    }
    return n;
}

int MachineQueue::display_ref() {
    MutexLock hold(reference_mtx);
    return reference_count;
}

int MachineQueue::enQueue(OutboundTransAction* t, Machine* target) {
    if (t == nullptr) return 0;
    const char* label = "virtual int MachineQueue::enQueue(OutboundTransAction*, Machine*)";
    t->get_ref(label);
    dprintfx(D_REFCOUNT, TX_TRACE_UP, label, (void*)t, t->display_ref());

    queue_mtx.lock();
    bool refused = deleting;
    if (!refused && target != nullptr && target != machine) {
        if (machine != nullptr) retarget = true;
        machine = target;
    }
    queue_mtx.unlock();
    // Told before the sender can see it: a running sender may deliver and
    // release it at once, and its dequeued() must come after this. Not
    // under the queue's lock, since the notice may ask the queue.
    if (!refused) t->enqueued(this);
    queue_mtx.lock();
    if (deleting) {
        queue_mtx.unlock();
        dprintfx(D_ALWAYS, "%s: Machine Queue %s is being deleted; transaction %d not queued.\n",
                 label, queue_name.c_str(), t->getCommand());
        if (!refused) t->dequeued();
        releaseTransaction(t, label);
        return 0;
    }
    transactions.insert_last(t);
    queued_count++;
    queue_mtx.unlock();

    deliverOrStart();
    return 1;
}

void MachineQueue::deliverOrStart() {
    queue_mtx.lock();
    if (!inCaller.load()) {
        startSender();
        queue_mtx.unlock();
        return;
    }
    // A single-threaded process delivers now, unless a run is already under
    // way (a transaction queued from inside a delivery joins it).
    if (sender_running || deleting || !initialized || !hasDestination() ||
        transactions.size() == 0) {
        queue_mtx.unlock();
        return;
    }
    sender_running = true;
    queue_mtx.unlock();
    const char* label = "void MachineQueue::deliverOrStart()";
    get_ref(label);
    run();
    rel_ref(label);
}

void MachineQueue::startSender() {
    if (sender_running || deleting || !initialized || !hasDestination() ||
        transactions.size() == 0)
        return;
    sender_running = true;
    // A sender waiting for work takes it, so no thread is started per
    // batch, unless the caller is of another user or group: the sender
    // carries the identity of the thread that starts it, so a new one does
    // and the waiting one ends.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (sender_alive && uid == sender_uid && gid == sender_gid) {
        queue_cnd.broadcast();
        return;
    }
    bool was_alive = sender_alive;
    sender_alive = true;
    sender_generation++;
    sender_uid = uid;
    sender_gid = gid;
    if (was_alive) queue_cnd.broadcast();
    // The sender's own reference: the creator's is still held here (the
    // queue is not being deleted), so this never brings the count to 0.
    get_ref("void MachineQueue::startSender()");
    int rc = Thread::start(senderThread, this, reinterpret_cast<void*>((intptr_t)sender_generation),
                           Thread::NO_CONFIG_LOCK_AT_STARTUP, "MachineQueue::senderThread");
    if (rc < 0) {
        sender_running = false;
        sender_alive = false;
        dprintfx(D_ALWAYS, "%s: Unable to start the sender of Machine Queue %s (rc = %d).\n",
                 __PRETTY_FUNCTION__, queue_name.c_str(), rc);
        // queue_mtx is held: no wake-up is due, the creator's reference
        // keeps the count above 0.
        int n = lowerCount();
        dprintfx(D_REFCOUNT, REF_TRACE_DOWN, "void MachineQueue::startSender()",
                 queue_name.c_str(), n);
    }
}

void MachineQueue::senderThread(void* self, void* generation) {
    MachineQueue* queue = static_cast<MachineQueue*>(self);
    queue->serveRuns((int)reinterpret_cast<intptr_t>(generation));
    queue->rel_ref("static void MachineQueue::senderThread(void*)");
}

void MachineQueue::serveRuns(int generation) {
    for (;;) {
        run();
        ReusedThread::endJob("A machine queue's batch");
        // Waits for the next batch: a queue that is written to again soon
        // starts no thread. It ends when the queue is deleted, when it is
        // the queue's last holder, when a sender of another identity took
        // over, or after SENDER_IDLE_SECONDS idle.
        MutexLock hold(queue_mtx);
        timespec deadline = plusMs(monotonicNow(), 1000L * SENDER_IDLE_SECONDS);
        while (!sender_running && !deleting && generation == sender_generation &&
               display_ref() > 1) {
            long left = msUntil(deadline);
            if (left <= 0) break;
            queue_cnd.timed_wait((int)left);
        }
        if (generation != sender_generation) return;
        if (!sender_running) {
            sender_alive = false;
            return;
        }
    }
}

void MachineQueue::initQueue() {
    queue_mtx.lock();
    initialized = true;
    queue_mtx.unlock();
    deliverOrStart();
}

void MachineQueue::setParameters(const char* service, int port, SocketFamily family,
                                 SocketType type) {
    queue_mtx.lock();
    service_name = service;
    service_port = port;
    sock_family = family;
    sock_type = type;
    retarget = true;
    queue_mtx.unlock();
    deliverOrStart();
}

void MachineQueue::setPath(const char* path) {
    queue_mtx.lock();
    socket_path = path;
    retarget = true;
    queue_mtx.unlock();
    deliverOrStart();
}

void MachineQueue::serverUids(const std::vector<uid_t>& uids) {
    queue_mtx.lock();
    server_uids = uids;
    queue_mtx.unlock();
}

void MachineQueue::useTls(const string& cluster) {
    queue_mtx.lock();
    tls_cluster = cluster;
    queue_mtx.unlock();
}

void MachineQueue::setMachine(Machine* target) {
    queue_mtx.lock();
    if (target != machine) {
        machine = target;
        retarget = true;
    }
    queue_mtx.unlock();
    deliverOrStart();
}

Machine* MachineQueue::getMachine() {
    MutexLock hold(queue_mtx);
    return machine;
}

void MachineQueue::unBlockQueue(Machine* target) {
    queue_mtx.lock();
    if (target != nullptr && target != machine) {
        machine = target;
        retarget = true;
    }
    retry_delay = initialDelay.load();
    unblocked = true;
    queue_cnd.broadcast();
    queue_mtx.unlock();
    deliverOrStart();
}

void MachineQueue::drain() {
    MutexLock hold(queue_mtx);
    if (sender_running && sender_thread == Thread::currentThreadId()) return;
    long long target = queued_count;
    int failuresAtStart = failures;
    // Skip a pause under way: a drain wants delivery now.
    if (pausing) {
        unblocked = true;
        queue_cnd.broadcast();
    }
    if (!inCaller.load()) startSender();
    while (departed_count < target && failures == failuresAtStart && !deleting && initialized &&
           hasDestination() && sender_running) {
        queue_cnd.wait();
    }
}

int MachineQueue::cancelTransactions() {
    const char* label = "int MachineQueue::cancelTransactions()";
    UiList<OutboundTransAction> dropped;
    queue_mtx.lock();
    UiList<OutboundTransAction>::cursor_t cursor = nullptr;
    OutboundTransAction* t;
    while ((t = transactions.next(cursor)) != nullptr) {
        if (t == active) {
            cancel_active = true;
            continue;
        }
        transactions.delete_elem(t, cursor);
        dropped.insert_last(t);
        departed_count++;
    }
    queue_cnd.broadcast();
    queue_mtx.unlock();

    int n = 0;
    while ((t = dropped.delete_first()) != nullptr) {
        t->cancel();
        t->dequeued();
        releaseTransaction(t, label);
        n++;
    }
    return n;
}

int MachineQueue::cancelTransaction(OutboundTransAction* t) {
    const char* label = "int MachineQueue::cancelTransaction(OutboundTransAction*)";
    queue_mtx.lock();
    if (t != nullptr && t == active) {
        // The sender drops it after the attempt, or ends its pause for it.
        cancel_active = true;
        queue_cnd.broadcast();
        queue_mtx.unlock();
        return 0;
    }
    UiList<OutboundTransAction>::cursor_t cursor = nullptr;
    if (t == nullptr || transactions.delete_elem(t, cursor) == nullptr) {
        queue_mtx.unlock();
        return -1;
    }
    departed_count++;
    queue_cnd.broadcast();
    queue_mtx.unlock();
    t->cancel();
    t->dequeued();
    releaseTransaction(t, label);
    return 1;
}

void MachineQueue::deleteQueue() {
    queue_mtx.lock();
    deleting = true;
    queue_cnd.broadcast();
    queue_mtx.unlock();
    rel_ref("void MachineQueue::deleteQueue()");
}

string MachineQueue::service() {
    MutexLock hold(queue_mtx);
    return service_name;
}

int MachineQueue::port() {
    MutexLock hold(queue_mtx);
    return service_port;
}

string MachineQueue::path() {
    MutexLock hold(queue_mtx);
    return socket_path;
}

SocketFamily MachineQueue::family() {
    MutexLock hold(queue_mtx);
    return sock_family;
}

SocketType MachineQueue::socketType() {
    MutexLock hold(queue_mtx);
    return sock_type;
}

int MachineQueue::size() {
    MutexLock hold(queue_mtx);
    return transactions.size();
}

bool MachineQueue::senderRunning() {
    MutexLock hold(queue_mtx);
    return sender_running;
}

void MachineQueue::setRetryDelays(int initial_ms, int max_ms) {
    if (initial_ms < 1) initial_ms = 1;
    if (max_ms < initial_ms) max_ms = initial_ms;
    initialDelay.store(initial_ms);
    maxDelay.store(max_ms);
}

int MachineQueue::retryInitialDelay() { return initialDelay.load(); }
int MachineQueue::retryMaxDelay() { return maxDelay.load(); }
void MachineQueue::setDeliverInCaller(bool on) { inCaller.store(on); }
bool MachineQueue::deliverInCaller() { return inCaller.load(); }

bool MachineQueue::hasDestination() const {
    if (sock_family == AfUnix) return !socket_path.empty();
    return machine != nullptr && service_port > 0;
}

void MachineQueue::takeHead(bool cancel, bool dequeued, bool release) {
    const char* label = "void MachineQueue::run()";
    OutboundTransAction* t = transactions.delete_first();
    if (t == nullptr) return;
    departed_count++;
    head_attempts = 0;
    // The notices run without the queue's lock: a transaction may queue
    // itself (or another) from them.
    queue_mtx.unlock();
    if (cancel) t->cancel();
    if (dequeued) t->dequeued();
    if (release) releaseTransaction(t, label);
    queue_mtx.lock();
}

void MachineQueue::run() {
    const char* label = "void MachineQueue::run()";
    queue_mtx.lock();
    sender_thread = Thread::currentThreadId();
    for (;;) {
        if (deleting) break;
        UiList<OutboundTransAction>::cursor_t cursor = nullptr;
        OutboundTransAction* head = transactions.next(cursor);
        if (head == nullptr || !initialized || !hasDestination()) {
            if (!connected) break;
            // The batch is over: end it, then look again (more may have
            // come meanwhile).
            queue_mtx.unlock();
            disconnect(true);
            queue_mtx.lock();
            continue;
        }
        if (retarget && connected) {
            queue_mtx.unlock();
            disconnect(true);
            queue_mtx.lock();
            continue;
        }
        retarget = false;
        Machine* target = machine;
        active = head;
        head->get_ref(label);
        dprintfx(D_REFCOUNT, TX_TRACE_UP, label, (void*)head, head->display_ref());
        int attempts = ++head_attempts;
        queue_mtx.unlock();

        if (connected && peerClosed()) disconnect(false);
        int ok = 0;
        if (connected || connect(target)) ok = attempt(head, target);
        if (!ok) disconnect(false);
        // The peer refused our session key (it may have restarted): the
        // same attempt again at once, with a full credential and a new key.
        if (!ok && session_refused) {
            session_refused = false;
            if (connect(target)) ok = attempt(head, target);
            if (!ok) disconnect(false);
        }

        queue_mtx.lock();
        if (ok) {
            takeHead(false, true, true);
            retry_delay = initialDelay.load();
        } else if (cancel_active) {
            takeHead(true, true, true);
        } else {
            failures++;
            queue_cnd.broadcast();
            queue_mtx.unlock();
            OutboundTransAction::ReInitRC_t rc = head->reInit(attempts);
            queue_mtx.lock();
            if (cancel_active) {
                takeHead(true, true, true);
            } else if (rc == OutboundTransAction::DEQUEUE) {
                takeHead(false, true, true);
            } else if (rc == OutboundTransAction::REMOVE) {
                // It has put itself on another queue, which holds its own
                // reference: no dequeued() (it is queued there now), and
                // this queue's reference goes.
                takeHead(false, false, true);
            } else {
                queue_mtx.unlock();
                head->requeue();
                queue_mtx.lock();
                // Pause before the next attempt; unBlockQueue, drain and
                // deleteQueue end the pause early.
                int pause = retry_delay;
                long long deadline = nowMs() + pause;
                pausing = true;
                unblocked = false;
                while (!deleting && !unblocked && !cancel_active) {
                    long long left = deadline - nowMs();
                    if (left <= 0) break;
                    queue_cnd.timed_wait((int)left);
                }
                pausing = false;
                if (!unblocked) {
                    int next = retry_delay * 2;
                    retry_delay = next > maxDelay.load() || next <= 0 ? maxDelay.load() : next;
                }
                unblocked = false;
                if (cancel_active) takeHead(true, true, true);
            }
        }
        cancel_active = false;
        OutboundTransAction* attempted = active;
        active = nullptr;
        queue_cnd.broadcast();
        queue_mtx.unlock();
        releaseTransaction(attempted, label);
        queue_mtx.lock();
    }
    bool endBatch = !deleting;
    queue_mtx.unlock();
    if (connected) disconnect(endBatch);
    queue_mtx.lock();
    sender_running = false;
    sender_thread = -1;
    queue_cnd.broadcast();
    // Work that came after the last look (threaded: a new sender takes it).
    if (!inCaller.load()) startSender();
    queue_mtx.unlock();
}

bool MachineQueue::peerClosed() {
    if (connection == nullptr || sock_type != SockStream) return false;
    struct pollfd p = {connection->descriptor(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    char byte;
    return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

namespace {
// Whether the listener at the other end of the connected Unix `socket` runs
// as one of `uids`: a path another user could have bound must not decide
// what this process is told.
bool servedBy(QvSocket& socket, const string& path, const std::vector<uid_t>& uids) {
    pid_t pid = 0;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    if (socket.fileDesc()->peerIds(&pid, &uid, &gid) == 0)
        for (uid_t allowed : uids)
            if (uid == allowed) return true;
    dprintfx(D_ALWAYS, "The listener at %s runs as uid %d, which this queue does not take.\n",
             path.c_str(), (int)uid);
    return false;
}

// Binds `socket` to the process's own machine address of the same family,
// so that the peer knows us by our source address. Without an own machine
// (or an address of that family) the system chooses.
void bindLocal(QvSocket& socket, int family, int sockType) {
    Machine* self = NetProcess::localMachine();
    if (self == nullptr) return;
    // A connection's port is then chosen at connect, against the whole
    // address four-tuple: chosen at bind, the search for a port no socket
    // holds crawls once thousands of closed connections wait in TIME_WAIT.
    // A datagram socket keeps its port from the bind, which its credential
    // names before the first datagram goes.
    if (sockType == SOCK_STREAM) {
        int on = 1;
        setsockopt(socket.descriptor(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    }
    self->get_addr_info();
    std::vector<HostAddress> mine = self->addresses();
    for (size_t i = 0; i < mine.size(); i++) {
        if (mine[i].address.ss_family != family) continue;
        struct sockaddr_storage at = mine[i].address;
        if (family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = 0;
        else reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = 0;
        if (socket.bind(reinterpret_cast<struct sockaddr*>(&at), mine[i].length) != 0) {
            dprintfx(D_ALWAYS, "%s: Cannot bind to the local address %s: %s.\n",
                     "MachineQueue::connect", mine[i].text().c_str(), strerror(errno));
        }
        return;
    }
}

void withPort(struct sockaddr_storage& at, int port) {
    if (at.ss_family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = htons(port);
    else if (at.ss_family == AF_INET6)
        reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = htons(port);
}
}  // namespace

int MachineQueue::connect(Machine* target) {
    queue_mtx.lock();
    SocketFamily family = sock_family;
    SocketType type = sock_type;
    int port = service_port;
    string where = socket_path;
    std::vector<uid_t> servers = server_uids;
    string tlsCluster = tls_cluster;
    queue_mtx.unlock();

    Machine* self = NetProcess::localMachine();
    if (self) sender_name = self->getName();
    else {
        char host[256] = "";
        gethostname(host, sizeof(host) - 1);
        sender_name = host;
    }

    int sockType = type == SockDgram ? SOCK_DGRAM : SOCK_STREAM;
    if (type == SockStream) count(target, TransActionCounter::TOTAL_CONNECTIONS);
    if (family == AfUnix) {
        QvSocket* s = new QvSocket(AF_UNIX, sockType);
        struct sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        bool fits = where.length() < (int)sizeof(at.sun_path);
        if (fits) strcpy(at.sun_path, where.c_str());
        int rc = !s->ok() || !fits ? -1 : type == SockStream ? s->connectUnix(where.c_str()) : 0;
        if (rc != 0) {
            dprintfx(D_FULLDEBUG, "%s: Cannot connect to %s: %s.\n", __PRETTY_FUNCTION__,
                     queue_name.c_str(), strerror(errno));
            delete s;
            if (type == SockStream) count(target, TransActionCounter::FAILED_CONNECTIONS);
            return 0;
        }
        if (type == SockStream && !servers.empty() && !servedBy(*s, where, servers)) {
            delete s;
            count(target, TransActionCounter::FAILED_CONNECTIONS);
            return 0;
        }
        connection = s;
        stream = new QvStream(s->fileDesc(), XDR_ENCODE);
        if (type == SockDgram) stream->peerAddress(reinterpret_cast<struct sockaddr*>(&at), sizeof(at));
        connected = true;
        return 1;
    }

    std::vector<HostAddress> addresses;
    if (target) {
        target->get_addr_info();
        addresses = target->addresses();
    }
    int lastErrno = EHOSTUNREACH;
    for (size_t i = 0; i < addresses.size(); i++) {
        struct sockaddr_storage at = addresses[i].address;
        withPort(at, port);
        QvSocket* s = new QvSocket(at.ss_family, sockType);
        if (!s->ok()) {
            lastErrno = errno;
            delete s;
            continue;
        }
        bindLocal(*s, at.ss_family, sockType);
        if (type == SockStream &&
            s->connect(reinterpret_cast<struct sockaddr*>(&at), addresses[i].length) != 0) {
            lastErrno = errno;
            delete s;
            continue;
        }
        // Over TLS, nothing of a transaction goes out before the peer has
        // shown its cluster's key; a failed check fails the attempt.
        SslFileDesc* tls = nullptr;
        if (type == SockStream && !tlsCluster.empty()) {
            SslSecurity* security = SslSecurity::installed();
            if (security != nullptr)
                tls = security->connectPeer(*s, tlsCluster.c_str(), InboundLimits::current().transaction_seconds);
            if (tls == nullptr) {
                if (security == nullptr)
                    dprintfx(D_ALWAYS, "%s: No TLS set-up for the connection to %s on %s.\n", __PRETTY_FUNCTION__,
                             target ? target->getName().c_str() : "(no machine)", queue_name.c_str());
                delete s;
                count(target, TransActionCounter::FAILED_CONNECTIONS);
                return 0;
            }
        }
        connection = s;
        tls_session = tls;
        stream = new QvStream(tls ? tls : s->fileDesc(), XDR_ENCODE);
        if (tls) stream->securityMethod(SEC_SSL);
        if (type == SockDgram)
            stream->peerAddress(reinterpret_cast<struct sockaddr*>(&at), addresses[i].length);
        connected = true;
        return 1;
    }
    dprintfx(D_FULLDEBUG, "%s: Cannot connect to %s on %s: %s.\n", __PRETTY_FUNCTION__,
             target ? target->getName().c_str() : "(no machine)", queue_name.c_str(),
             strerror(lastErrno));
    if (type == SockStream) count(target, TransActionCounter::FAILED_CONNECTIONS);
    return 0;
}

namespace {
// An attempt's reads and writes end where an inbound transaction's do, so a
// peer that takes a transaction and never answers cannot hold the sender.
void boundAttempt(QvStream* stream) {
    FileDesc* fd = stream ? stream->fileDesc() : nullptr;
    if (fd != nullptr) fd->limitTo(InboundLimits::current().transaction_seconds);
}
}  // namespace

int MachineQueue::attempt(OutboundTransAction* t, Machine* target) {
    count(target, TransActionCounter::TOTAL_OUT_TRANSACTIONS);
    boundAttempt(stream);
    Thread* self = Thread::getThread();
    Machine* previous = self ? self->remoteMachine() : nullptr;
    if (self) self->remoteMachine(target);
    t->start();

    TransactionHeader header(t->routeFlag(), sender_name.c_str());
    // The connection's first record carries the credential (when on).
    SessionKeyCache::Choice opening;
    // A TLS peer knows us by our cluster's key.
    if (stream->securityMethod() != SEC_SSL) SecurityCredentials::attach(header, *stream, &opening);
    int ok = header.encode(*stream);
    if (ok) ok = t->executeCommand(stream);
    session_refused = SessionKeyCache::outcome(opening, ok != 0, time(nullptr));
    // The body ran controlled (set_thread_control); the queue's thread
    // gives the global control lock up between transactions.
    Thread::loseControl();
    if (self) self->remoteMachine(previous);
    if (!ok) {
        count(target, TransActionCounter::FAILED_OUT_TRANSACTIONS);
        dprintfx(D_FULLDEBUG, "%s: Transaction %s (%d) to %s on %s failed.\n", __PRETTY_FUNCTION__,
                 transaction_name(t->getCommand()), t->getCommand(),
                 target ? target->getName().c_str() : "(no machine)", queue_name.c_str());
    }
    return ok ? 1 : 0;
}

void MachineQueue::disconnect(bool send_eot) {
    queue_mtx.lock();
    bool isStream = sock_type == SockStream;
    queue_mtx.unlock();
    if (send_eot && stream != nullptr && isStream) {
        boundAttempt(stream);
        TransactionHeader header(eot->routeFlag(), sender_name.c_str());
        if (header.encode(*stream)) eot->executeCommand(stream);
        Thread::loseControl();
    }
    delete stream;
    stream = nullptr;
    delete tls_session;
    tls_session = nullptr;
    delete connection;
    connection = nullptr;
    connected = false;
}
