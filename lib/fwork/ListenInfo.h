// One listening socket of a process and the thread that serves it. The
// process (or a daemon member) owns the ListenInfo; the ListenInfo owns its
// socket and keeps count of the connection threads it started, which end
// before it is destroyed. `state_mtx` guards the thread state, the wake
// descriptors and the list of open connections; every member may be called
// from any thread.
//
// A stream listener accepts connections and hands each to a connection
// thread of its own, which reads transactions until the peer ends the
// batch: a thread that has ended its connection waits for the next one
// (WORKER_IDLE_SECONDS at most), and a thread is started only when none
// waits, so every connection still has a thread to itself. Connections
// whose peer has not yet shown a verified credential have half the cap;
// past it, or at the cap, a new connection shuts the oldest of them down
// rather than being refused. A datagram
// listener reads one transaction per datagram on its own thread.
// Both are started through NetProcess (startStreamConnectionThread,
// startDgramConnectionThread).
#ifndef QV_FWORK_LISTEN_INFO_H
#define QV_FWORK_LISTEN_INFO_H

#include <pthread.h>
#include <sys/socket.h>

#include <deque>
#include <set>

#include "fwork/SecurityMethod.h"
#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "util/IntervalCount.h"
#include "util/String.h"

class CommandTable;
class Machine;
class QvSocket;

class ListenInfo {
public:
    // thread_state values.
    enum {
        LISTEN_INACTIVE = 0,  // no thread, or its thread has ended
        LISTEN_STARTING = 1,  // thread started, socket not open yet
        LISTEN_ACTIVE = 2,    // listening
        LISTEN_STOPPING = 3,  // woken: ends once its connections have
    };

    // How long a connection thread without a connection waits for one.
    enum { WORKER_IDLE_SECONDS = 60 };

    ListenInfo();
    virtual ~ListenInfo();
    ListenInfo(const ListenInfo&) = delete;
    ListenInfo& operator=(const ListenInfo&) = delete;

    // Closes the listening socket when there is one.
    virtual void close();
    // A listener that reaches its peers without a socket of its own: none
    // does here.
    virtual int localConnect() { return 0; }
    virtual const string& identity() { return _id; }

    // Opens and binds the socket of the given type (SOCK_STREAM or
    // SOCK_DGRAM), listening when it is a stream. 0, or -1 with errno set
    // (and a message logged). Called on the listener's thread.
    virtual int openSocket(int type) = 0;
    // The machine a connection or datagram from `peer` comes from, by the
    // host map (never by a name the peer sends), admitted by
    // SecurityMachinePolicy; null when it is refused (an address the map
    // does not know, or no machine of the cluster). Machines live as long
    // as the process, so no reference is taken.
    virtual Machine* peerMachine(const struct sockaddr* peer, socklen_t length);

    // Ends the listener: its thread stops accepting and closes the socket,
    // its idle connections end, and a connection in a transaction ends once
    // the transaction has (its socket is shut down for reading and writing,
    // so a peer that stalls cannot keep it). Does nothing without a thread.
    void wakeUpListenThread();
    // Returns once the listener's thread and its connection threads have
    // ended (at once when none was started). Called from one of them (a
    // transaction or an open failure that ends the process), it does not
    // wait for the calling thread.
    void waitTillInactive();
    bool active();
    // Connection threads waiting for a connection.
    int idleConnectionThreads();

    // The command table transactions received here are dispatched through;
    // null (the default) means the process's.
    void setCommandTable(CommandTable* table) { command_table = table; }
    CommandTable* commandTable() const { return command_table; }

    // The name the listener's thread is started under (the default
    // "ListenInfo::listenThread"); set before startListener.
    void setThreadName(const char* name);
    void setThreadId(int framework_id);
    int threadState();
    SecurityMethod securityMethod() const { return security_method; }
    void securityMethod(SecurityMethod method) { security_method = method; }

    // For a transaction that has nothing more to say to its peer and work
    // of its own left: the connection it runs on is shut down both ways and
    // no longer counts against the listener's cap, so a peer that has gone
    // does not hold a slot while the work goes on. Nothing when the calling
    // thread serves no connection.
    static void peerDone();

    // Starts the listener's thread for sockets of `type` (SOCK_STREAM or
    // SOCK_DGRAM). 0, or -1 when one runs already, none could be started or
    // the process is ending.
    int startListener(int type);
    // The process is ending: from now on no listener starts. A listener
    // started after the ending process woke the others would never be
    // woken, and the ending would wait for it for ever.
    static void refuseNewListeners();
    // Whether the listener has been woken to end.
    bool stopping();

    // A single-threaded process's listener (stream only): opens the socket
    // now and serves it from the process's loop (SingleThread::dispatcher)
    // without a thread. The loop accepts when the socket is readable and
    // runs a connection's next transaction only once its descriptor is, so
    // an idle connection never holds the loop. 0, or -1 when the socket
    // could not be opened.
    int serveOnLoop();
    // The open listening socket, null before openSocket and after close:
    // for a single-threaded process that serves a socket of its own kind
    // (not transactions) from its loop.
    QvSocket* listeningSocket() const { return socket; }

protected:
    enum AcceptResult { ACCEPTED, ACCEPT_SKIPPED, ACCEPT_FAILED };
    // Accepts one connection on the open socket and admits its peer by the
    // machine policy: ACCEPTED with the socket and its machine (null: a peer
    // admitted once its credential is verified); ACCEPT_SKIPPED when nothing
    // was taken or the peer was refused (logged); ACCEPT_FAILED when accept
    // failed (logged at most once a minute).
    AcceptResult acceptOne(QvSocket** accepted, Machine** machine, struct sockaddr_storage* from);

    // Wakes and waits for the threads: what a subclass's destructor does
    // before it frees what they use.
    void stopThreads();
    // The datagram listener's loop on the open socket: one transaction per
    // datagram until the listener is woken. A listener that takes datagrams
    // of its own kind serves them here instead.
    virtual void serveDatagrams();
    // Readable once the listener is woken (-1 before it is started).
    int wakeDescriptor() const { return wake_pipe[0]; }

    // Opened by the subclass's openSocket on the listener's thread, which
    // alone uses it while it runs, and closed by close() as the thread ends
    // or the listener goes: not under state_mtx.
    QvSocket* socket = nullptr;  // owned
    // What identity() gives; the subclass names its path or port.
    string _id;

    Mutex state_mtx;
    Condition state_cnd;  // broadcast when the thread or a connection ends

private:
    friend struct ListenLoop;
    struct Connection;
    static void listenThread(void* self);
    static void connectionThread(void* self, void* connection);
    void serveConnection(Connection* connection);
    // Gives `connection` to a waiting connection thread, or starts one;
    // false when none could be started.
    bool handToWorker(Connection* connection);
    // The next connection handed to the calling connection thread; null
    // when it is to end (it is then no longer counted).
    Connection* nextConnection();
    // LISTEN_INACTIVE once no thread of the listener is left (state_mtx held).
    void noteIfInactive();
    void serveStream();
    // False, with the connection not added, when the listener is stopping
    // or already serves `cap` connections with verified credentials (*full
    // then true); otherwise, at the cap or past the untrusted budget, the
    // oldest connection without one is shut down to make room.
    bool addConnection(Connection* connection, int cap, bool* full);
    static int untrustedBudget(int cap);
    // The connection's peer has shown a verified credential: it is no
    // longer displaced by newer ones.
    void markTrusted(Connection* connection);
    // peerDone for `connection`: shut down, and no longer counted.
    void releaseSlot(Connection* connection);
    // The listener and connection the calling thread serves, if any.
    static thread_local ListenInfo* serving_listener;
    static thread_local Connection* serving_connection;
    void removeConnection(Connection* connection);

    CommandTable* command_table = nullptr;
    SecurityMethod security_method = SEC_NOT_SET;
    int listen_type = 0;
    string thread_name = "ListenInfo::listenThread";
    // Changed under state_mtx, with the members below.
    int thread_state = LISTEN_INACTIVE;
    pthread_t thread_id;    // the listener's thread, set as it starts
    int qv_thread_id = -1;  // its Thread::currentThreadId
    bool listener_running = false;
    int wake_pipe[2] = {-1, -1};
    Connection* connections = nullptr;  // open connections, each with its thread
    int connection_count = 0;
    int untrusted_count = 0;   // of them, without a verified credential yet
    int displaced_count = 0;   // of them, shut down for newer ones
    Condition work_cnd;              // a connection handed over, or the stop
    std::set<int> worker_threads;    // connection threads, by Thread::currentThreadId
    int idle_workers = 0;            // of them, those waiting for a connection
    std::deque<Connection*> handed;  // taken by waiting threads, in order

    // Floods the listener's thread reports once a minute, with a count.
    IntervalCount failed_accepts{60};
    IntervalCount refused_over_cap{60};
    IntervalCount displaced_untrusted{60};
};

#endif
