// The queue of outbound transactions to one peer (a machine's service port,
// or a Unix socket path), and the sender that delivers them in order. A
// queued transaction belongs to the queue, which holds one reference on it
// and releases it when it is delivered or dropped. The queue itself is
// reference counted from 1 (its creator's reference, given up with
// deleteQueue or rel_ref); its sender holds a reference while it runs, so the
// queue is destroyed only once its sender has stopped. `queue_mtx` guards
// every member below it; every operation may be called from any thread.
//
// Delivery: one sender thread per queue (started when there is work; it
// waits for the next batch once the queue is empty, and ends when the queue
// is deleted, when it holds the queue's last reference, when a thread of
// another user or group gives it work (a new sender, with that identity,
// takes over), or after SENDER_IDLE_SECONDS without work) connects from its process's own machine address,
// sends each transaction's header and runs the transaction on the
// connection, keeps the connection for the transactions that follow and
// ends the batch with the queue's EOTCmd. After a failed attempt (no
// connection, or status 0) the transaction's reInit decides: RETRY keeps it
// at the head and the sender pauses before the next attempt (the pause
// doubles from the initial retry delay up to the ceiling), DEQUEUE drops it,
// REMOVE takes it off this queue without dequeued(): it has put itself on
// another queue, which holds a reference of its own. In a single-threaded
// process (setDeliverInCaller) enQueue delivers in the caller's thread and
// returns once the queue is empty.
#ifndef QV_FWORK_MACHINE_QUEUE_H
#define QV_FWORK_MACHINE_QUEUE_H

#include <sys/socket.h>
#include <sys/types.h>

#include <vector>

#include "fwork/SocketFamily.h"
#include "fwork/SocketType.h"
#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "util/String.h"
#include "util/UiList.h"

class EOTCmd;
class FileDesc;
class Machine;
class OutboundTransAction;
class QvSocket;
class QvStream;

class MachineQueue {
public:
    // A queue to the port of a service (internet families); port 0 or less
    // is no destination yet (setParameters gives one).
    MachineQueue(SocketFamily family, SocketType type, const char* service, int port);
    // A queue to a Unix-domain socket path.
    MachineQueue(SocketType type, const char* path);

    // Queues `t` for `machine` (null: the queue's machine) and takes a
    // reference on it; the queue delivers it once it is initialised and has
    // a machine (an internet queue) or a path (a Unix one). A machine other
    // than the queue's becomes the queue's machine for what follows. Returns
    // 1 when queued; 0 when the queue is being deleted, and then `t` is
    // released (deleted unless its caller holds a reference of its own).
    virtual int enQueue(OutboundTransAction* t, Machine* machine);

    // Lets the queue deliver: transactions queued before wait for it.
    virtual void initQueue();
    // The destination of an internet queue (the job-update queue gets its
    // destination this way). The sender reconnects for what follows.
    void setParameters(const char* service, int port, SocketFamily family, SocketType type);
    void setPath(const char* path);
    // A stream queue to a Unix path talks only to a listener run by one of
    // `uids` (the connected socket's kernel-recorded peer); any other
    // connection is a failed attempt. Empty (the default): any listener.
    void serverUids(const std::vector<uid_t>& uids);
    // An internet stream queue to a host of another cluster over TLS: each
    // connection's peer must show the authorized key of `cluster`
    // (SslSecurity), or the attempt fails; its headers carry no credential.
    void useTls(const string& cluster);
    // The machine the queue delivers to (its addresses, its counters).
    void setMachine(Machine* machine);
    Machine* getMachine();

    // Ends a pause between retries at once and starts the pauses again from
    // the initial delay, toward `machine` when one is given: the peer said
    // it is back.
    void unBlockQueue(Machine* machine);
    // Delivers what is queued now before returning: waits until every
    // transaction queued before the call has left the queue, or until an
    // attempt fails (the peer is away: its transactions stay queued), or at
    // once when the queue cannot deliver (not initialised, no destination,
    // being deleted, or called from the queue's own sender).
    virtual void drain();
    // Drops every queued transaction: each gets cancel() and dequeued() and
    // is released. One being attempted finishes its attempt; when that fails
    // it is dropped the same way instead of going to reInit. Returns how many
    // were dropped at once.
    int cancelTransactions();
    // Drops `t` alone the same way, without waiting: 1 when it was queued
    // and is dropped now (its notices run on the caller's thread); 0 when it
    // is being attempted, and then it is dropped after that attempt if the
    // attempt fails (a delivered one is not taken back); -1 when the queue
    // does not hold it. A caller holding a lock the sender never takes (a
    // step's lock during its purge) may call it.
    int cancelTransaction(OutboundTransAction* t);
    // The creator's end of the queue: nothing more is accepted, the sender
    // stops after the attempt it is making, and the creator's reference is
    // released (the queue is destroyed once its sender has stopped).
    void deleteQueue();

    // The queue's reference count, traced under D_REFCOUNT as
    // "%s: Machine Queue %s reference count incremented to %d" (and
    // decremented) with `label` (the caller's signature) and the queue's
    // name. rel_ref deletes the queue at 0 and aborts the process below 0.
    int get_ref(const char* label);
    int rel_ref(const char* label);
    int display_ref();

    // "port <n>" or "path <path>": the queue in logs.
    const string& name() const { return queue_name; }
    string service();
    int port();
    string path();
    SocketFamily family();
    SocketType socketType();
    // Transactions queued, the one being attempted included.
    int size();
    // A delivery run is under way (a sender waiting for work is not one).
    bool senderRunning();

    // Pauses between retries, milliseconds: the first pause and the ceiling
    // the doubling stops at. Process-wide; the process sets them from its
    // settings at start-up. Defaults 1000 and 60000.
    static void setRetryDelays(int initial_ms, int max_ms);
    static int retryInitialDelay();
    static int retryMaxDelay();
    // Single-threaded processes: enQueue delivers in the caller's thread.
    static void setDeliverInCaller(bool on);
    static bool deliverInCaller();
    // How long an idle sender thread waits for work before it ends.
    enum { SENDER_IDLE_SECONDS = 60 };

protected:
    // A queue of another medium (the local queue), named `log_name`.
    explicit MachineQueue(const string& log_name);

    // Destroyed by the last rel_ref only. Teardown: every transaction still
    // queued gets dequeued() and is released; the reference on the one being
    // attempted is released with its trace.
    virtual ~MachineQueue();

    // One delivery run: the sender thread's body, or the caller's in a
    // single-threaded process. Returns when there is nothing it can do.
    void run();
    // The medium of the queue. Called without queue_mtx on the sender's
    // thread. connect returns 1 when connected; attempt runs one transaction
    // and returns 1 when it succeeded; disconnect ends the connection, with
    // the end of transmission when `send_eot` (and the connection is fine).
    virtual int connect(Machine* machine);
    virtual int attempt(OutboundTransAction* t, Machine* machine);
    virtual void disconnect(bool send_eot);
    // Whether the queue has what it needs to deliver (queue_mtx held).
    virtual bool hasDestination() const;

    static void senderThread(void* self, void* generation);
    // The sender thread's runs, and its waits for work between them, while
    // it is the queue's sender of `generation`.
    void serveRuns(int generation);
    // Starts a sender when there is work and none runs (queue_mtx held).
    void startSender();
    // Without queue_mtx: starts a sender, or delivers now in a
    // single-threaded process.
    void deliverOrStart();

    const string queue_name;
    EOTCmd* eot;  // owned: sent at the end of each batch

    Mutex queue_mtx;
    Condition queue_cnd;  // the list, the sender state, the pause
    string service_name;
    SocketFamily sock_family;
    SocketType sock_type;
    int service_port;
    string socket_path;
    std::vector<uid_t> server_uids;  // see serverUids
    Machine* machine = nullptr;  // not owned: machines live as long as the process
    UiList<OutboundTransAction> transactions;  // one reference on each
    OutboundTransAction* active = nullptr;     // the head while attempted; one more reference
    long long queued_count = 0;    // transactions ever queued
    long long departed_count = 0;  // transactions that left the queue (FIFO: drain's measure)
    int head_attempts = 0;         // attempts made on the head so far
    int retry_delay = 0;        // the next pause, ms
    int failures = 0;           // failed attempts, for drain
    bool initialized = false;
    bool deleting = false;
    bool sender_running = false;  // a delivery run is under way
    bool sender_alive = false;    // a sender thread runs or waits for work
    int sender_generation = 0;    // counts the sender threads started
    uid_t sender_uid = 0;         // the identity the current sender was started with
    gid_t sender_gid = 0;
    int sender_thread = -1;     // Thread::currentThreadId of the running sender
    bool pausing = false;
    bool unblocked = false;
    bool cancel_active = false;
    bool retarget = false;      // destination changed: reconnect before the next
    string tls_cluster;         // useTls's cluster; empty: plain connections

    // The connection of the running sender (its thread only).
    bool connected = false;
    QvSocket* connection = nullptr;
    QvStream* stream = nullptr;
    FileDesc* tls_session = nullptr;  // the TLS session under the stream (an SslFileDesc)
    string sender_name;  // the host name our headers carry
    bool session_refused = false;  // the last attempt's session key connection failed

private:
    static string nameFor(SocketFamily family, const char* path, int port);
    // Takes the head off the list (queue_mtx held): with `release` the
    // queue's reference goes too; `notices` gives it cancel()/dequeued().
    void takeHead(bool cancel, bool dequeued, bool release);
    bool peerClosed();

    // Lowers the count and aborts below 0; the caller deletes at 0.
    int lowerCount();

    int reference_count = 1;
    Mutex reference_mtx;  // guards reference_count
};

#endif
