/*
 * Runs the check from the sending side and turns its outcome into the exit status. initialize
 * prepares a log folder, two ports and the reply command; startThreads then starts the listener
 * and a thread that runs check. That thread queues pings while nothing listens, waits for failed
 * attempts, starts the receiver as a child, and judges the exchange and the receiver's end from
 * the ledger, which other threads fill. Each step ends in the next one or in fail, and the last
 * one in pass.
 */
#include "SelfCheckSender.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "SelfCheckTransactions.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/Machine.h"
#include "fwork/NetRecordStream.h"
#include "fwork/QvSocket.h"
#include "fwork/SecurityCredentials.h"
#include "thread/Thread.h"
#include "util/Process.h"

// The receiver as a child of the framework's process manager: it dies with
// the check's thread, and its end is noted in the ledger when it is reaped.
class ReceiverChild : public Process {
public:
    // The ledger is borrowed, not owned, and must outlive this object.
    explicit ReceiverChild(SelfCheckLedger* l) : ledger(l) {}
    // In the child, before the exec (async-signal-safe only).
    void initialize() override { prctl(PR_SET_PDEATHSIG, SIGKILL); }
    // The ledger's broadcast wakes check, so a receiver that dies early ends the wait for the
    // exchange at once instead of at the deadline.
    void terminated() override { ledger->receiverEnded(waitStatus()); }

private:
    SelfCheckLedger* ledger;
};

namespace {

// A port of 127.0.0.1 free now: the kernel's choice for a socket bound to
// port 0. Both are taken before either socket closes, so they differ.
bool freePorts(int& first, int& second) {
    struct sockaddr_storage at;
    socklen_t length;
    if (QvSocket::inetAddress(SelfCheckProcess::loopbackAddress(), 0, &at, &length) != 0) return false;
    QvSocket a(AF_INET, SOCK_STREAM), b(AF_INET, SOCK_STREAM);
    if (a.bind(reinterpret_cast<struct sockaddr*>(&at), length) != 0 ||
        b.bind(reinterpret_cast<struct sockaddr*>(&at), length) != 0)
        return false;
    // The port asked for was 0, so the number the kernel chose has to be read back from the bound
    // socket.
    first = a.localPort();
    second = b.localPort();
    return first > 0 && second > 0;
}

std::string thisProgram(const char* argv0) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) {
        // readlink does not terminate what it writes; the size passed above leaves one byte free
        // for this.
        path[n] = '\0';
        return path;
    }
    return argv0 ? argv0 : "qvselfcheck";
}

std::string statusText(int status) {
    char text[64];
    // The exit code and the signal number are meaningful only after the matching test, so the raw
    // status is printed when neither holds.
    if (WIFEXITED(status)) snprintf(text, sizeof(text), "exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) snprintf(text, sizeof(text), "signal %d", WTERMSIG(status));
    else snprintf(text, sizeof(text), "wait status %d", status);
    return text;
}

void printTail(const std::string& title, const std::string& path, size_t count) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    fprintf(stdout, "  last lines of the %s log %s:\n", title.c_str(), path.c_str());
    // The sizes are compared before subtracting because size_t would wrap below zero. With a count
    // of 10, 25 lines start at index 15 and 4 lines start at 0. A log that could not be opened
    // gives no lines.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); i++)
        fprintf(stdout, "    %s\n", lines[i].c_str());
}

void removeFolder(const std::string& folder, const std::vector<std::string>& files) {
    // The files go first, since rmdir removes only an empty folder. A file that was never made is
    // no obstacle, as the results are not looked at.
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(folder.c_str());
}

}  // namespace

SelfCheckSender::SelfCheckSender() : started(std::chrono::steady_clock::now()) {}

// The child object is made in startReceiver and owned here; deleting a null pointer does nothing.
SelfCheckSender::~SelfCheckSender() { delete receiver; }

std::chrono::steady_clock::time_point SelfCheckSender::at(double seconds) const {
    // Cut to whole milliseconds: at(2.5) is started plus 2500 ms. Since started is set in the
    // constructor, every limit also covers the time spent in initialize.
    return started + std::chrono::milliseconds((long long)(seconds * 1000));
}

int SelfCheckSender::initialize(int argc, char** argv) {
    if (argc > 1) {
        fprintf(stderr, "usage: qvselfcheck\n"
                        "Runs two framework processes on 127.0.0.1 and checks that they "
                        "exchange transactions.\n");
        return 2;
    }
    // Connections are checked with credentials of munged (the default): say
    // so plainly when it does not answer rather than fail on refused pings.
    if (SecurityCredentials::enabled() && !SecurityCredentials::probe()) {
        fprintf(stderr, "qvselfcheck: FAILED: the credential daemon munged does not answer; "
                        "start it (tools/start-munge.sh) and run the check again\n");
        return 1;
    }
    // An empty TMPDIR counts as unset.
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvselfcheck.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, terminated
    // copy; pattern stays unchanged for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        fprintf(stderr, "qvselfcheck: FAILED: cannot make a folder for the logs (%s): %s\n",
                pattern.c_str(), strerror(errno));
        return 1;
    }
    folder = buffer.data();
    log_file = folder + "/sender.log";
    receiver_log = folder + "/receiver.log";
    // Chosen before the base class initializes, because stream_port is the port it reports to the
    // framework. receiver_port is kept for queueing the pings and for the receiver's command line.
    if (!freePorts(stream_port, receiver_port)) {
        fprintf(stderr, "qvselfcheck: FAILED: no free port on %s: %s\n", loopbackAddress(),
                strerror(errno));
        removeFolder(folder, {});
        return 1;
    }
    program = thisProgram(argc > 0 ? argv[0] : nullptr);
    // The pointer is static, so it is set before the reply command enters the table and a reply
    // can be handled.
    CheckReplyIn::ledger = &ledger;
    int rc = SelfCheckProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    commandTable()->set(SELF_CHECK_CODE, "CheckReply", CommandDriver<CheckReplyIn>::run);
    fprintf(stdout, "qvselfcheck: two framework processes exchanging transactions on %s\n",
            loopbackAddress());
    fflush(stdout);
    return 0;
}

void SelfCheckSender::startThreads() {
    if (startStreamConnectionThread() != 0) fail("the sender's listener could not be started");
    if (Thread::start(checkThread, this, Thread::NO_CONFIG_LOCK_AT_STARTUP, "self-check") < 0)
        fail("the check's thread could not be started");
}

void SelfCheckSender::handleOpenReturn(int rc) {
    // The value is treated as an errno number, hence strerror.
    if (rc != 0) fail("the sender cannot listen on %s port %d: %s", loopbackAddress(), stream_port,
                      strerror(rc));
}

void SelfCheckSender::checkThread(void* self) { static_cast<SelfCheckSender*>(self)->check(); }

void SelfCheckSender::check() {
    // One deadline serves both the exchange and the receiver's end, so a slow exchange leaves less
    // time for the shutdown.
    auto deadline = at(DEADLINE_SECONDS);
    Machine* me = NetProcess::localMachine();
    if (me == nullptr) fail("no local machine for \"%s\"", loopbackHostName().c_str());
    ledger.say("sender \"%s\" (pid %d) up, listening on port %d", me->getName().c_str(),
               (int)getpid(), stream_port);

    // Queued before the receiver runs: the first attempts must fail.
    for (int n = 1; n <= PINGS; n++)
        if (!Machine::queueTransaction(me, "qvselfcheck", receiver_port, new CheckPing(n, &ledger),
                                       SockStream, 0))
            fail("ping %d could not be queued", n);
    ledger.say("%d pings queued for port %d, where nothing listens yet", (int)PINGS, receiver_port);
    // Two failures show that the queue not only tried but tried again. The limit is 5 s after the
    // start of the run, not after this line.
    if (!ledger.waitUntil([](const SelfCheckLedger::Counts& c) { return c.failed_attempts >= 2; },
                          at(5)))
        fail("the queue made no delivery attempt toward the absent receiver");

    if (!startReceiver()) fail("the receiver could not be started: %s", strerror(errno));
    // Also true on an early end or a wrong acknowledgement, since waiting longer could not turn
    // either into a pass.
    auto exchanged = [](const SelfCheckLedger::Counts& c) {
        return c.receiver_ended || !c.wrong_acks.empty() ||
               (c.acknowledged.size() >= PINGS && c.replies.size() >= PINGS);
    };
    // The result is not needed: the tests below work out from the counts which condition ended the
    // wait, or what was still missing at the deadline. The receiver's end is tested first because
    // it would explain missing pings and replies.
    ledger.waitUntil(exchanged, deadline);
    SelfCheckLedger::Counts c = ledger.counts();
    if (c.receiver_ended)
        fail("the receiver ended early (%s)", statusText(c.receiver_status).c_str());
    if (!c.wrong_acks.empty()) fail("a ping got a wrong acknowledgement (%d)", c.wrong_acks[0]);
    if (c.acknowledged.size() < PINGS)
        fail("%d of %d pings acknowledged in %d s", (int)c.acknowledged.size(), (int)PINGS,
             (int)DEADLINE_SECONDS);
    if (c.replies.size() < PINGS)
        fail("%d of %d replies received in %d s", (int)c.replies.size(), (int)PINGS,
             (int)DEADLINE_SECONDS);
    // The size tests above guarantee PINGS entries in acknowledged and replies, and
    // learned_versions grows together with replies. Sequences start at 1, so entry i must hold i +
    // 1: replies 1, 3, 2 fail at i = 1, where 3 is found instead of 2.
    for (int i = 0; i < PINGS; i++) {
        if (c.acknowledged[i] != i + 1) fail("the pings were delivered out of order");
        if (c.replies[i] != i + 1) fail("the replies arrived out of order");
        if (c.learned_versions[i] != QV_PROTOCOL_VERSION)
            fail("the receiver learned version %d of us instead of %d", c.learned_versions[i],
                 QV_PROTOCOL_VERSION);
    }
    // Both processes are this machine: the receiver's headers gave us its
    // version as this machine's last known one.
    int version = me->getLastKnownVersion();
    if (version != QV_PROTOCOL_VERSION)
        fail("the receiver's headers gave version %d instead of %d", version, QV_PROTOCOL_VERSION);
    ledger.say("the receiver's headers gave its version %d", version);

    // From here on the receiver's end is expected; before this point it counted as a failure.
    if (receiver->kill(SIGTERM) != 0) fail("SIGTERM could not be sent to the receiver");
    ledger.say("SIGTERM sent to the receiver");
    if (!ledger.waitUntil([](const SelfCheckLedger::Counts& k) { return k.receiver_ended; },
                          deadline))
        fail("the receiver did not end after SIGTERM");
    // Fetched again because the earlier copy was taken before the receiver ended and lacks its
    // wait status.
    c = ledger.counts();
    // Both tests are needed: a receiver killed by a signal has no exit status, and one ended by
    // its watchdog exits with 4.
    if (!WIFEXITED(c.receiver_status) || WEXITSTATUS(c.receiver_status) != 0)
        fail("the receiver ended with %s after SIGTERM", statusText(c.receiver_status).c_str());
    ledger.say("the receiver ended cleanly (exit status 0)");
    pass();
}

bool SelfCheckSender::startReceiver() {
    std::string own = std::to_string(receiver_port), sender = std::to_string(stream_port);
    // The receiver outlives no check: it ends a little after our deadline.
    int left = (int)std::chrono::duration_cast<std::chrono::seconds>(at(DEADLINE_SECONDS) -
                                                                      std::chrono::steady_clock::now())
                   .count() + 5;
    // Whole seconds plus 5: with 27.4 s left the receiver is given 27 + 5 = 32 s, so its watchdog
    // does not fire before our own deadline.
    std::string live = std::to_string(left);
    const char* argv[] = {program.c_str(), "--receiver", own.c_str(), sender.c_str(),
                          receiver_log.c_str(), live.c_str(), nullptr};
    receiver = new ReceiverChild(&ledger);
    // Noted before the spawn, so an attempt that fails while the child is still coming up is not
    // counted among those made before the receiver. The ledger then reports it as a missing
    // connection or acknowledgement.
    ledger.receiverStarted();
    int pid = receiver->spawnve(nullptr, -1, nullptr, program.c_str(), argv, nullptr);
    if (pid <= 0) return false;
    ledger.say("receiver started (pid %d) on port %d", pid, receiver_port);
    return true;
}

void SelfCheckSender::pass() {
    SelfCheckLedger::Counts c = ledger.counts();
    fprintf(stdout,
            "qvselfcheck: PASSED in %.1f s: %d pings queued while the receiver was down (%d "
            "failed attempts, retried), then delivered and acknowledged; %d replies received and "
            "acknowledged\n",
            ledger.seconds(), (int)PINGS, c.failed_before_receiver, (int)c.replies.size());
    fflush(stdout);
    // Only a passed check removes its logs; fail keeps the folder and prints where it is.
    removeFolder(folder, {log_file, receiver_log});
    exit(0);
}

// Callers rely on this not returning: check uses me right after testing it for null, and indexes
// the vectors right after testing their sizes.
void SelfCheckSender::fail(const char* format, ...) {
    char reason[512];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    // A failure can come before startReceiver has made the object, or after it was made but no
    // process was spawned, so both the pointer and the pid are tested.
    if (receiver && receiver->pid() > 0) receiver->kill(SIGKILL);
    fprintf(stdout, "qvselfcheck: FAILED after %.1f s: %s\n", ledger.seconds(), reason);
    printTail("sender", log_file, 10);
    printTail("receiver", receiver_log, 10);
    fprintf(stdout, "  the logs are kept in %s\n", folder.c_str());
    fflush(stdout);
    fprintf(stderr, "qvselfcheck: FAILED: %s\n", reason);
    exit(1);
}
