// Credentials over real loopback connections, with the local credential
// daemon that the test fixture starts: the framework's own sender is
// verified as the user it runs as; a missing, expired, replayed or misbound
// credential is refused with the reply the peer waits for; a daemon that
// does not answer makes the connection fail at the library's time-out while the
// listener goes on serving.
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "support/CapturePrinter.h"
#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/MungeCredential.h"
#include "fwork/QvNetProcess.h"
#include "fwork/RefusalLog.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityUsers.h"
#include "thread/Thread.h"

using namespace wiretest;
using qvharness::Body;
using qvharness::FakePeer;
using qvharness::Header;

namespace {

const int WHO_CODE = 6;
std::mutex seen_mtx;
std::vector<std::string> seen;  // the verified user of each transaction run

// Answers 7 with the verified user noted; a refused peer is answered -2,
// as a history request's peer waits for.
struct WhoIn : InboundTransAction {
    WhoIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        {
            std::lock_guard<std::mutex> hold(seen_mtx);
            seen.push_back(std::string(stream->userName().c_str()) + " as " +
                           SecurityUsers::actingUser(*stream, "root").c_str() +
                           (stream->isQuiverstackAdministrator() ? " (admin)" : ""));
            EXPECT_EQ(stream->isQuiverstackAdministrator() ? 1 : 0,
                      QvNetProcess::verify_sec_admin(*stream));
        }
        stream->skiprecord();
        status = send_ack(7);
    }
    int validateFailure() override {
        send_ack(-2);
        status = 1;
        return 1;
    }
};

class CredentialTest : public WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        table.set(WHO_CODE, "Who", CommandDriver<WhoIn>::run);
        SecurityCredentials::enable(true);
        {
            std::lock_guard<std::mutex> hold(seen_mtx);
            seen.clear();
        }
        listener.reset(new InetListenInfo);
        listenAs(*listener, 2);
    }
    void TearDown() override {
        listener.reset();
        SecurityCredentials::enable(true);  // the default
        SecurityCredentials::setTimeToLive(0);
        MungeCredential::setSocket(nullptr);
        WireTest::TearDown();
    }
    std::vector<std::string> users() {
        std::lock_guard<std::mutex> hold(seen_mtx);
        return seen;
    }
    // A fake peer on hostC sends one transaction with `credential`; the
    // acknowledgement it got, and whether the connection was then closed.
    int sendWith(const std::vector<unsigned char>& credential, bool* closed = nullptr) {
        FakePeer peer("hostC", address(3));
        peer.setTimeout(20000);  // past the credential library's own time-out
        EXPECT_TRUE(peer.connect(address(2), port));
        Header h;
        h.credential_mode = credential.empty() ? Header::NONE : Header::GIVEN;
        h.credential = credential;
        EXPECT_TRUE(peer.send(WHO_CODE, Body().i32(1), h));
        int ack = peer.ack();
        if (closed) *closed = peer.closedByPeer();
        return ack;
    }
    std::vector<unsigned char> credentialOf(const std::string& payload, int ttl = 0) {
        std::vector<unsigned char> c;
        EXPECT_EQ(MungeCredential::OK, MungeCredential::encode(payload, ttl, c));
        return c;
    }
    std::unique_ptr<InetListenInfo> listener;
};

// A ping through the framework's queue, which puts the credential on;
// WhoIn's 7 acknowledges its 6. One attempt, no retry.
class WhoOut : public qvharness::PingOutbound {
public:
    explicit WhoOut(Journal* j, int code = WHO_CODE) : PingOutbound(code, 6, j, 0) {}
};

// The creator's end of a test's queue, once its sender has stopped, so no
// transaction outlives the test.
void endQueue(MachineQueue* q) {
    q->get_ref("test");
    q->deleteQueue();
    waitFor([&] { return !q->senderRunning(); });
    q->rel_ref("test");
}

std::string myName() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

TEST_F(CredentialTest, FrameworkSenderIsVerifiedAsItsUserOnEveryTransaction) {
    MachineQueue* q = new MachineStreamQueue("test", port);
    q->setMachine(Machine::get_machine("hostB"));
    q->initQueue();
    q->enQueue(new WhoOut(&journal), nullptr);
    q->enQueue(new WhoOut(&journal), nullptr);
    EXPECT_TRUE(waitFor([&] { return journal.delivered == 2; }));
    std::string daemon = myName() + " as root";
    EXPECT_EQ((std::vector<std::string>{daemon, daemon}), users());
    endQueue(q);
}

TEST_F(CredentialTest, BadCredentialsAreRefusedWithTheAwaitedReply) {
    CapturedDefault capture(D_ALWAYS);
    std::vector<unsigned char> reusable = credentialOf("not a binding of this connection");
    struct Case {
        const char* what;
        std::vector<unsigned char> credential;
        const char* logged;
    } cases[] = {
        {"none", {}, "refused: no credential"},
        {"garbage", {'x', 'y', 'z'}, "refused: credential invalid"},
        {"misbound", reusable, "made for another connection or transaction"},
        {"replayed", reusable, "refused: credential replayed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefusalLog::reset();  // each reason gets its line, though the address repeats
        bool closed = false;
        EXPECT_EQ(-2, sendWith(c.credential, &closed));
        EXPECT_TRUE(closed);
        EXPECT_EQ(1, capture.log().count(c.logged));
    }
    EXPECT_TRUE(users().empty()) << "no body ran";
}

// The fake peer's own credentials: the framework's one is verified as the
// test's user on every transaction of the connection; a spoiled one or none
// is refused with the awaited reply.
TEST_F(CredentialTest, FakePeerCredentialsAsTheFrameworkMakesThem) {
    {
        FakePeer peer("hostC", address(3));
        ASSERT_TRUE(peer.connect(address(2), port));
        ASSERT_TRUE(peer.send(WHO_CODE, Body().i32(1)));
        EXPECT_EQ(7, peer.ack());
        ASSERT_TRUE(peer.send(WHO_CODE, Body().i32(1)));
        EXPECT_EQ(7, peer.ack());
    }
    std::string me = myName() + " as root";
    EXPECT_EQ((std::vector<std::string>{me, me}), users());
    CapturedDefault capture(D_ALWAYS);
    for (Header::CredentialMode mode : {Header::BAD, Header::NONE}) {
        RefusalLog::reset();
        FakePeer peer("hostC", address(3));
        ASSERT_TRUE(peer.connect(address(2), port));
        Header h;
        h.credential_mode = mode;
        ASSERT_TRUE(peer.send(WHO_CODE, Body().i32(1), h));
        EXPECT_EQ(-2, peer.ack());
        EXPECT_TRUE(peer.closedByPeer());
    }
    EXPECT_EQ(1, capture.log().count("refused: credential invalid"));
    EXPECT_EQ(1, capture.log().count("refused: no credential"));
    EXPECT_EQ(2u, users().size()) << "no body ran";
}

TEST_F(CredentialTest, ExpiredCredentialIsRefused) {
    CapturedDefault capture(D_ALWAYS);
    std::vector<unsigned char> c = credentialOf("short lived", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(-2, sendWith(c));
    EXPECT_EQ(1, capture.log().count("refused: credential expired"));
}

// A credential daemon that takes each request and never answers (as one
// stopped with SIGSTOP); the framework's munge calls go to it for the
// object's life.
class SilentMunged {
public:
    SilentMunged() : path("/tmp/qv_security_silent_" + std::to_string(getpid())) {
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        strncpy(at.sun_path, path.c_str(), sizeof(at.sun_path) - 1);
        listening = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) == 0 &&
                    ::listen(fd, 16) == 0;
        if (listening) MungeCredential::setSocket(path.c_str());
    }
    ~SilentMunged() {
        MungeCredential::setSocket(nullptr);
        if (fd >= 0) ::close(fd);
        unlink(path.c_str());
    }
    SilentMunged(const SilentMunged&) = delete;
    SilentMunged& operator=(const SilentMunged&) = delete;

    bool listening = false;

private:
    std::string path;
    int fd = -1;
};

// A silent credential daemon: the connection is refused once the library's
// own time-out ends the call; the listener then serves the next peer.
TEST_F(CredentialTest, SilentDaemonIsRefusedAtTheLibraryTimeOutAndServingGoesOn) {
    CapturedDefault capture(D_ALWAYS);
    std::vector<unsigned char> c = credentialOf("any");
    {
        SilentMunged silent;
        ASSERT_TRUE(silent.listening);
        EXPECT_EQ(-2, sendWith(c));
        EXPECT_EQ(1, capture.log().count("did not answer in time"));
    }

    MachineQueue* q = new MachineStreamQueue("test", port);
    q->setMachine(Machine::get_machine("hostB"));
    q->initQueue();
    q->enQueue(new WhoOut(&journal), nullptr);
    EXPECT_TRUE(waitFor([&] { return journal.delivered == 1; }));
    endQueue(q);
}

// A credential call that waits on a daemon that never answers gives the
// global control lock up: another controlled thread runs before it ends.
struct ControlledRun {
    std::function<void()> work;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
};
void runControlled(void* arg) {
    ControlledRun* run = static_cast<ControlledRun*>(arg);
    run->started = true;
    run->work();
    run->done = true;
}

TEST_F(CredentialTest, CallWaitingOnASilentDaemonLetsOtherControlledThreadsRun) {
    SilentMunged silent;
    ASSERT_TRUE(silent.listening);

    // Left behind rather than freed should a thread never end.
    auto* waiting = new ControlledRun;
    waiting->work = [] {
        std::vector<unsigned char> credential;
        string error;
        MungeCredential::encode("any", 0, credential, &error);
    };
    auto* other = new ControlledRun;
    other->work = [] {};
    ASSERT_GE(Thread::start(runControlled, waiting, Thread::CONTROLLED_THREAD, "test waiting"), 0);
    ASSERT_TRUE(waitFor([&] { return waiting->started.load(); }));
    ASSERT_GE(Thread::start(runControlled, other, Thread::CONTROLLED_THREAD, "test other"), 0);
    EXPECT_TRUE(waitFor([&] { return other->done.load(); }, 2000));
    EXPECT_FALSE(waiting->done) << "the other ran while the call waited";
    EXPECT_TRUE(waitFor([&] { return waiting->done.load(); }, 20000));
    if (waiting->done && other->done) {
        delete waiting;
        delete other;
    }
}

// The queue's sender thread is started by a thread switched to an ordinary
// user, so its credentials are that user's: it acts as itself whatever its
// request names, and the route word's daemon origin does not make it one.
TEST_F(CredentialTest, OrdinaryUserActsAsItselfAndGetsOnlyItsClass) {
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    if (getuid() != 0) GTEST_SKIP() << "switching the sender's user needs root";
    const int ADMIN_CODE = 7, DAEMON_CODE = 8;
    table.set(WHO_CODE, "Who", CommandDriver<WhoIn>::run, SENDER_USER);
    table.set(ADMIN_CODE, "Admin", CommandDriver<WhoIn>::run, SENDER_ADMINISTRATOR);
    table.set(DAEMON_CODE, "Daemon", CommandDriver<WhoIn>::run);
    struct Case {
        std::vector<string> admins;
        int code;
        bool served;
        std::string logged;
    } cases[] = {
        {{"root"}, WHO_CODE, true, ""},
        {{"root"}, ADMIN_CODE, false, "refused: it takes a administrator sender"},
        {{"nobody"}, ADMIN_CODE, true, ""},
        {{"nobody"}, DAEMON_CODE, false, "refused: it takes a daemon sender"},
    };
    CapturedDefault capture(D_ALWAYS);
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        SecurityUsers::install(c.admins, "quivr");
        size_t before = users().size();
        int received = counter("hostA", TransActionCounter::TOTAL_IN_TRANSACTIONS);
        int failed = counter("hostA", TransActionCounter::FAILED_IN_TRANSACTIONS);
        Journal local;
        MachineQueue* q = nullptr;
        uid_t uid = pw->pw_uid;
        std::thread switched([&] {
            // This thread only: a raw call changes the calling thread's ids.
            ASSERT_EQ(0, syscall(SYS_setresuid, uid, uid, 0));
            q = new MachineStreamQueue("test", port);
            q->setMachine(Machine::get_machine("hostB"));
            q->initQueue();
            q->enQueue(new WhoOut(&local, c.code), nullptr);
        });
        switched.join();
        ASSERT_NE(nullptr, q);
        if (c.served) {
            EXPECT_TRUE(waitFor([&] { return local.destroyed == 1; }));
            ASSERT_EQ(before + 1, users().size());
            std::string admin = c.code == ADMIN_CODE ? " (admin)" : "";
            EXPECT_EQ("nobody as nobody" + admin, users().back())
                << "a user's request naming root acts as the user";
        } else {
            // A filter refusal sends nothing: the sender waits until its
            // connection ends, which a fresh listener brings about.
            EXPECT_TRUE(waitFor([&] { return capture.log().count(c.logged) == 1; }));
            listener.reset(new InetListenInfo);
            listenAs(*listener, 2);
            EXPECT_EQ(before, users().size());
            EXPECT_EQ(received + 1, counter("hostA", TransActionCounter::TOTAL_IN_TRANSACTIONS));
            EXPECT_EQ(failed, counter("hostA", TransActionCounter::FAILED_IN_TRANSACTIONS))
                << "refused like a filter refusal, not failed";
        }
        endQueue(q);
    }
    SecurityUsers::install({}, "quivr");
}

// A queue's sender waits for the next batch, but a batch given by a thread
// of another user goes out with that user's identity, as with a sender of
// its own: the waiting sender never lends its identity to another.
TEST_F(CredentialTest, WaitingSenderNeverSendsForAnotherUser) {
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    if (getuid() != 0) GTEST_SKIP() << "switching the sender's user needs root";
    table.set(WHO_CODE, "Who", CommandDriver<WhoIn>::run, SENDER_USER);
    MachineQueue* q = new MachineStreamQueue("test", port);
    q->setMachine(Machine::get_machine("hostB"));
    q->initQueue();
    auto sendAs = [&](uid_t uid) {
        Journal local;
        std::thread sending([&] {
            if (uid != getuid()) {
                ASSERT_EQ(0, syscall(SYS_setresuid, uid, uid, 0));
            }
            q->enQueue(new WhoOut(&local), nullptr);
        });
        sending.join();
        EXPECT_TRUE(waitFor([&] { return local.destroyed == 1 && !q->senderRunning(); }));
    };
    uid_t me = getuid();
    for (uid_t uid : {me, pw->pw_uid, me}) sendAs(uid);
    std::string daemon = myName() + " as root";
    EXPECT_EQ((std::vector<std::string>{daemon, "nobody as nobody", daemon}), users());
    endQueue(q);
}

// A receiver that cannot read a registration (it runs as another user than
// the one session keys were turned on for, or speaks an older release)
// refuses it; the sender then gives that peer full credentials, so the
// retried transaction is delivered and the next goes through as well.
TEST_F(CredentialTest, RefusedRegistrationFallsBackToFullCredentials) {
    struct passwd* pw = getpwnam("nobody");
    ASSERT_NE(nullptr, pw);
    if (getuid() != 0) GTEST_SKIP() << "switching the user session keys are for needs root";
    CapturedDefault capture(D_ALWAYS);
    uid_t other = pw->pw_uid;
    std::thread turningOn([&] {
        ASSERT_EQ(0, syscall(SYS_setresuid, other, other, 0));
        SecurityCredentials::useSessionKeys(true);  // registrations only nobody can decode
    });
    turningOn.join();
    MachineQueue* q = new MachineStreamQueue("test", port);
    q->setMachine(Machine::get_machine("hostB"));
    q->initQueue();
    q->enQueue(new qvharness::PingOutbound(WHO_CODE, 6, &journal), nullptr);
    EXPECT_TRUE(waitFor([&] { return journal.destroyed == 1; }));
    EXPECT_EQ(1, journal.failed_attempts) << "the refused registration only";
    EXPECT_EQ(1, capture.log().count("refused: credential invalid"));
    q->enQueue(new qvharness::PingOutbound(WHO_CODE, 6, &journal), nullptr);
    EXPECT_TRUE(waitFor([&] { return journal.destroyed == 2; }));
    EXPECT_EQ(1, journal.failed_attempts);
    std::string daemon = myName() + " as root";
    EXPECT_EQ((std::vector<std::string>{daemon, daemon}), users());
    endQueue(q);
    SecurityCredentials::useSessionKeys(false);
    SessionKeyCache::clear();
}

// Uids are the same on every host: one this host has no user for is refused.
TEST_F(CredentialTest, UidWithoutAUserHereIsRefused) {
    const uid_t stranger = 54321;
    ASSERT_EQ(nullptr, getpwuid(stranger));
    if (getuid() != 0) GTEST_SKIP() << "switching the sender's user needs root";
    CapturedDefault capture(D_ALWAYS);
    table.set(WHO_CODE, "Who", CommandDriver<WhoIn>::run, SENDER_USER);
    Journal local;
    MachineQueue* q = nullptr;
    std::thread switched([&] {
        ASSERT_EQ(0, syscall(SYS_setresuid, stranger, stranger, 0));
        q = new MachineStreamQueue("test", port);
        q->setMachine(Machine::get_machine("hostB"));
        q->initQueue();
        q->enQueue(new WhoOut(&local), nullptr);
    });
    switched.join();
    ASSERT_NE(nullptr, q);
    EXPECT_TRUE(waitFor([&] { return local.destroyed == 1; }))
        << "the refusal closes the connection; the sender gives up";
    EXPECT_EQ(1, capture.log().count("uid 54321 has no user on this host"));
    EXPECT_TRUE(users().empty());
    endQueue(q);
}

TEST(CredentialSetting, MethodNoneWarnsAndUnavailableMethodsAreRefused) {
    CapturedDefault capture(D_ALWAYS);
    EXPECT_EQ(0, SecurityCredentials::configure("none"));
    EXPECT_FALSE(SecurityCredentials::enabled());
    EXPECT_EQ(1, capture.log().count("are not authenticated"));
    EXPECT_EQ(-1, SecurityCredentials::configure("DCE"));
    EXPECT_EQ(-1, SecurityCredentials::configure("VORSK"));
    EXPECT_EQ(0, SecurityCredentials::configure(""));
    EXPECT_TRUE(SecurityCredentials::enabled());
    EXPECT_EQ(0, capture.log().count("munged does not work")) << "the fixture's daemon answers";
    // No daemon at the socket: one clear error at start, and still on.
    MungeCredential::setSocket("/nonexistent/qv_munge.socket");
    EXPECT_EQ(0, SecurityCredentials::configure("QUIVR"));
    EXPECT_TRUE(SecurityCredentials::enabled());
    EXPECT_EQ(1, capture.log().count("munged does not work"));
    MungeCredential::setSocket(nullptr);
    SecurityCredentials::enable(true);  // the default
}

}  // namespace

namespace {
// Administrator names match exactly: no case folding, no trimming, no prefix.
TEST(AdministratorList, NamesMatchExactly) {
    SecurityUsers::install({"ops", "root"}, "quivr");
    struct {
        const char* name;
        bool admin;
    } cases[] = {{"ops", true}, {"root", true}, {"Ops", false}, {"ops ", false},
                 {"op", false}, {"opsx", false}, {"", false},   {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.admin, SecurityUsers::isAdministratorName(c.name)) << (c.name ? c.name : "null");
    EXPECT_TRUE(SecurityUsers::isDaemonUid(0));
    EXPECT_FALSE(SecurityUsers::isDaemonUid((uid_t)-1));
    SecurityUsers::install({}, "quivr");
}
}  // namespace
