// The heartbeat threads: the listener that queues each heartbeat, the
// update thread that applies them in batches, the send thread that reports
// the status changes, and the status timer's start.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "MachineInterfaces.h"
#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "thread/BlockingScope.h"
#include "thread/Env.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {
const char HEARTBEAT_STRING[] = "QV_HB\n";
// sizeof counts the terminating zero, so 7 - 1 = 6 bytes are compared.
const size_t HEARTBEAT_STRING_BYTES = sizeof(HEARTBEAT_STRING) - 1;
// The pause after a wake-up, so that heartbeats arriving meanwhile are
// applied in the same batch.
const long BATCH_MS = 100;
}  // namespace

// Copies the addresses out under the machine's shared lock, so the caller can use them after it is
// released. The list is empty when there is no machine record or no interface has both a valid
// address and a valid netmask.
std::vector<string> RegMgrDaemon::ownHeartbeatAddresses() {
    const char* label = "std::vector<string> RegMgrDaemon::ownHeartbeatAddresses()";
    std::vector<string> addresses;
    QvMachine* me = getmyQvMachine();
    if (me == nullptr) return addresses;
    SocketFamily f = socketFamily();
    me->shareLockMachine(label);
    for (QvAdapter* a : machineInterfaces(*me)) {
        string address = a->interfaceAddress(f);
        if (isValidAddress(address) && isValidAddress(a->interfaceNetmask(f))) addresses.push_back(address);
    }
    me->unlockMachine(label);
    return addresses;
}

// Port, addresses and receiver are all set before the thread is started, since it works from this
// record. If it cannot be started, the process exits.
void RegMgrDaemon::startHeartbeatListener() {
    int port = adapterHeartbeatPort();
    RegMgrAdapterHBlistenInfo.setPort(port);
    RegMgrAdapterHBlistenInfo.setService("HeartbeatListener");
    string thread;
    thread.sprintf("Heartbeat Listening Thread on %d", port);
    RegMgrAdapterHBlistenInfo.setThreadName(thread.c_str());
    // Without own interfaces the machine's own address (the listener's
    // default).
    RegMgrAdapterHBlistenInfo.setAddresses(ownHeartbeatAddresses(), socketFamily());
    // The callback keeps the bare `this`, so the daemon has to live as long as the listener's
    // thread. It runs on that thread and only queues; the table is left to the update thread.
    RegMgrAdapterHBlistenInfo.setReceiver(
        HEARTBEAT_DATAGRAM_BYTES, [this](const char* bytes, size_t length, const struct sockaddr* from, socklen_t) {
            heartbeatDatagram(bytes, length, from);
        });
    dprintfx(D_HEARTBEAT, "HB: Heartbeat listen thread is listening on %d\n", port);
    if (startDgramConnectionThread(&RegMgrAdapterHBlistenInfo) != 0) {
        dprintfx(D_ALWAYS, "%s: The heartbeat listener's thread could not be started.\n", myName());
        exit(1);
    }
}

// Turns the sender's address into text, checks the content and queues the address with its time of
// arrival. The address is the only thing that identifies the interface. For a family other than
// IPv4 and IPv6 the text stays empty.
void RegMgrDaemon::heartbeatDatagram(const char* bytes, size_t length, const struct sockaddr* from) {
    const char* label = "void RegMgrDaemon::adapterHeartbeatListen()";
    char text[INET6_ADDRSTRLEN] = "";
    if (from->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(from)->sin6_addr, text, sizeof(text));
    else if (from->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(from)->sin_addr, text, sizeof(text));
    // The length is tested first, so memcmp never reads past what was received. Only the beginning
    // is compared: a longer datagram that starts with the string counts as a heartbeat.
    if (length < HEARTBEAT_STRING_BYTES || memcmp(bytes, HEARTBEAT_STRING, HEARTBEAT_STRING_BYTES) != 0) {
        // Any host can send here: the bytes are escaped, and a flood costs
        // a line a minute.
        long count = 0;
        if (foreign_datagrams.note(&count))
            dprintfx(D_ALWAYS, "HB: %s:: Unknown string \"%s\" from %s (%ld datagrams that are no heartbeat since the last line)\n",
                     label, peerText(bytes, length).c_str(), text, count);
        return;
    }
    // Taken on arrival and before the lock, so neither the wait for it nor the batching delay
    // makes a heartbeat look later than it was.
    long now = RegMgrClock::now();
    // Entry and event change under the one lock that takeHeartbeats also holds for its swap and
    // reset. A heartbeat queued after a swap therefore posts after the reset, and its wake-up is
    // not lost.
    SEM_WRITE_LOCK(*hbStatusQueueLock, "Heartbeat Status Queue");
    hbStatusQueue.push_back({string(text), now});
    hbStatusEvent->post_ready();
    SEM_UNLOCK(*hbStatusQueueLock, "Heartbeat Status Queue");
}

RegMgrDaemon::queueStrTimePairs_t RegMgrDaemon::takeHeartbeats() {
    queueStrTimePairs_t taken;
    SEM_WRITE_LOCK(*hbStatusQueueLock, "Heartbeat Status Queue");
    // Swapping with an empty queue takes the whole batch in one short step, so the listener is not
    // held up while the entries are applied.
    taken.swap(hbStatusQueue);
    hbStatusEvent->reset();
    SEM_UNLOCK(*hbStatusQueueLock, "Heartbeat Status Queue");
    return taken;
}

// Body of the update thread: wait for the event, pause, then take and apply whatever has gathered.
// A heartbeat that arrives 60 ms into the pause goes into the same batch.
void RegMgrDaemon::adapterStatusUpdate(void* self) {
    RegMgrDaemon* d = static_cast<RegMgrDaemon*>(self);
    while (!d->shuttingDown()) {
        if (d->hbStatusEvent->wait() < 0) return;  // the event went with the daemon
        {
            BlockingScope pause;
            Env::current().sleepMs(BATCH_MS);
        }
        d->applyHeartbeats(d->takeHeartbeats());
    }
}

// Body of the send thread. It sleeps until applyHeartbeats or statusTick posts the event, and ends
// when the wait fails or the daemon shuts down.
void RegMgrDaemon::sendAdapterStatus(void* self) {
    RegMgrDaemon* d = static_cast<RegMgrDaemon*>(self);
    while (!d->shuttingDown()) {
        if (d->statusChangeEvent->wait() < 0) return;
        d->sendStatusChanges();
    }
}

void RegMgrDaemon::startHeartbeatThreads() {
    if (Thread::start(adapterStatusUpdate, this, Thread::NO_CONFIG_LOCK_AT_STARTUP, "Adapter Status Update Thread") < 0 ||
        Thread::start(sendAdapterStatus, this, Thread::NO_CONFIG_LOCK_AT_STARTUP, "Send Adapter Status Thread") < 0) {
        // Without them no interface would ever come up or be reported.
        dprintfx(D_ALWAYS, "%s: The heartbeat threads could not be started.\n", myName());
        exit(1);
    }
    // The interval in seconds becomes milliseconds, widened to long before multiplying and capped
    // at what the timer's int can hold: 30 gives 30,000, while 2,147,484 seconds would exceed
    // 2,147,483,647 and is cut to that.
    long ms = (long)adapterHeartbeatInterval() * 1000;
    statusMgtTimer.update_interval(ms > 0x7fffffff ? 0x7fffffff : (int)ms);
}
