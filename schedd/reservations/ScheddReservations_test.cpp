// Advance reservations through a running Quivr_schedd: requests forwarded
// to the fake central manager and its answers, retries and silences; the
// daemon serving everyone else while a request waits; the central
// manager's binding, change, removal and exchange of reservations, checked
// in the store after the daemon ended and in the history file.
#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ObjectWords.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "job/QvMakeReservationParms.h"
#include "job/Reservation.h"
#include "sdo/QvType.h"
#include "util/ReservationQueue.h"

namespace qvharness {
namespace {

// The route word carries the origin from bit 28, the destination from bit 24 and the command code
// in the low bits. It names the same origin and destination that make() puts into its header.
const int USER_ROUTE = (QV_XactCommand << 28) | (QV_XactSchedd << 24) | MakeReservationCmd;

// The defaults tell a missing answer from a refusal: rc stays NO_ACK when no ack came, and number
// and host stay 0 and empty unless the second reply record was read as well.
struct MakeReply {
    int rc = FakePeer::NO_ACK;
    int number = 0;
    std::string host;
};

// A request by step hostA.1.0 (or not by step) that names `user` as its
// sender.
Body requestBody(int data_type, int bind, const char* user) {
    QvMakeReservationParms* parms = new QvMakeReservationParms();
    parms->get_ref("test");
    parms->data_type = data_type;
    parms->step_id = "hostA.1.0";
    parms->bind = bind;
    // This name is only what the requester claims.
    // TheOwnerIsTheVerifiedUserAndBindingReachesEveryStep sends the administrator's name here as
    // an ordinary user and expects the daemon to forward the ordinary one.
    parms->user_name = user;
    Body body;
    body.object(*parms, QV_PROTOCOL_VERSION, USER_ROUTE);
    parms->rel_ref("test");
    return body;
}

// The request the fake central manager received, decoded.
bool forwarded(const Received& r, std::string& owner, int& number, int& administrator) {
    return readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
        Element* made = nullptr;
        if (!Element::route_decode(stream, made)) return false;
        QvMakeReservationParms* parms = dynamic_cast<QvMakeReservationParms*>(made);
        bool ok = parms != nullptr;
        // The output arguments are written only when the decoded object really is a parameter
        // object, so on a false return they keep what the caller put there. The owner is copied
        // out before the object is discarded below.
        if (ok) {
            owner = parms->owner.c_str();
            number = parms->number;
            administrator = parms->owner_is_administrator;
        }
        Element::discard(made);
        return ok;
    });
}

// The object comes back with one reference under the label "test", which the caller has to give
// back; storeReservations() does so for those it is handed. Start 1000 and duration 100 are
// seconds far in the past, and the expected history lines repeat both numbers.
Reservation* reservation(const char* id, int number) {
    Reservation* r = new Reservation();
    r->get_ref("test");
    r->id(id);
    r->number(number);
    r->owner("alice");
    r->startTime(1000);
    r->duration(100);
    return r;
}

// Codes the reservation as sent by the central manager to the schedd under the given command. The
// caller's reference is left alone, so it can be released as soon as the body exists.
Body reservationBody(Reservation* r, int code) {
    Body body;
    body.object(*r, QV_PROTOCOL_VERSION, (QV_XactCM << 28) | (QV_XactSchedd << 24) | code);
    return body;
}

// Vector<int> as the stream codes it: count, growth step, members.
Body& intVector(Body& body, const std::vector<int>& values) {
    // The growth step is sent as 5 whatever the length: {3, 5} becomes the words 2, 5, 3, 5.
    body.i32((int)values.size()).i32(5);
    for (int v : values) body.i32(v);
    return body;
}

// Shared ground for the reservation tests, which follow one order: script the negotiator's answers
// and fill the store, serve(), send requests or orders, stopDaemon(), and only then open the store
// again. Settings needed at the start must be made before serve().
class ScheddReservationTest : public ScheddDaemonTest {
protected:
    void SetUp() override {
        ScheddDaemonTest::SetUp();
        // A skip in the base set-up returns only from the base function, so it has to be asked for
        // here before going on.
        if (IsSkipped()) return;
        // Many of the lines the tests wait for are printed under D_RESERVATION. Without that flag
        // waitForLine() would run out its time although the daemon did the work.
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_RESERVATION");
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        negotiator.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    }

    void serve() {
        // A fatal failure in here returns only from serve(), which is why the tests wrap the call
        // in ASSERT_NO_FATAL_FAILURE. The log line awaited next holds back the first request until
        // the daemon has come that far in its start.
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // One request as `who`; both reply records read within `reply_ms`.
    MakeReply make(Who who, const Body& body, int reply_ms = 20000) {
        MakeReply reply;
        runAs(who, [&] {
            FakePeer requester(block, "hostC");
            requester.setTimeout(reply_ms);
            // A failed ASSERT leaves only this lambda. make() then still returns, with rc at
            // NO_ACK, and the test is already marked as failed.
            ASSERT_TRUE(requester.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = QV_XactCommand;
            header.destination = QV_XactSchedd;
            ASSERT_TRUE(requester.send(MakeReservationCmd, body, header));
            reply.rc = requester.ack();
            std::vector<unsigned> words;
            if (reply.rc == FakePeer::NO_ACK || !requester.readRecord(words)) return;
            WordReader reader(words);
            EXPECT_TRUE(reader.i32(reply.number) && reader.str(reply.host));
            requester.sendEndOfTransmission();
        });
        return reply;
    }

    // The central manager's order on a new connection; its ack.
    int fromCentralManager(int code, const Body& body) {
        FakePeer cm(block, "hostB");
        // A connection or send that fails looks the same to the caller as an order without an ack.
        // The later wait for the daemon's close is not checked, so a slow close does not change
        // the code returned.
        if (!cm.connect(address(), SCHEDD_PORT) || !cm.send(code, body)) return FakePeer::NO_ACK;
        int ack = cm.ack();
        cm.sendEndOfTransmission();
        cm.closedByPeer(10000);
        return ack;
    }

    void stopDaemon() {
        // A normal end is part of each test that calls this: the exit status must be 0. It has to
        // come before readStore() and readReservations(), which open the files the daemon works
        // on.
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
    }

    void storeReservations(const std::vector<Reservation*>& reservations, int next_id = 0) {
        // This queue object lives only for the call, so it is gone before the daemon is started on
        // the same spool directory. The caller's reference to each reservation is released here
        // once it is stored, and the pointers must not be used afterwards.
        ReservationQueue store(tree.spool().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        for (Reservation* r : reservations) {
            ASSERT_EQ(0, store.store(r));
            r->rel_ref("test");
        }
        if (next_id > 0) {
            ASSERT_EQ(0, store.setNextID(next_id));
        }
    }

    // The stored reservations by id (read once the daemon has ended), and
    // the store's next number.
    std::map<std::string, Reservation*> readReservations(int* next_id = nullptr) {
        // The scan callback captures nothing, so it reaches the local map through this static
        // pointer. The function must therefore not run in two threads at once, and the pointer is
        // cleared before the map goes out of scope.
        static std::map<std::string, Reservation*>* into = nullptr;
        std::map<std::string, Reservation*> found;
        into = &found;
        ReservationQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
        store.scan([](Reservation* r) {
            (*into)[r->id().c_str()] = r;
            return 0;
        });
        into = nullptr;
        if (next_id != nullptr) *next_id = store.getNextID();
        return found;
    }

    std::string historyFile() { return tree.root() + "/reservation-history"; }
    std::string historyText() {
        // A history file that was never made reads as an empty string, since a stream that failed
        // to open yields no characters. The cases that expect no history rely on this.
        std::ifstream in(historyFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Three attempts given up, as the daemon counts them; the peer may see
    // one more, since the queue repeats a first attempt whose connection
    // closed at once with a fresh credential.
    void expectThreeAttempts() {
        EXPECT_TRUE(log.waitForLine("to CM 3 times. Giving up.", 1000)) << log.text();
        EXPECT_GE(requestsReceived(), 3);
        EXPECT_LE(requestsReceived(), 4);
    }

    int requestsReceived() {
        int n = 0;
        for (int code : codes(negotiator)) n += code == MakeReservationCmd;
        return n;
    }
};

// ---- requests to make a reservation -----------------------------------

struct MakeCase {
    // The name also becomes the last part of the test's name, so within one suite it must be
    // unique and made of letters, digits and underscores only.
    const char* name;
    // The cases count on the last answer being repeated: HangUpOnEveryAttempt lists a single
    // hang-up and meets at least three attempts with it.
    std::vector<FakePeer::Reply> script;  // the central manager's answers
    int data_type;
    int rc;        // what the requester gets
    int attempts;  // requests the central manager saw (0: three attempts given up)
    const char* line;  // logged on the way (null: none checked)
};

// GoogleTest finds this overload by argument type and prints the case's name in messages instead
// of a dump of its bytes.
void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.name; }

class ScheddMakeReservationTest : public ScheddReservationTest,
                                  public ::testing::WithParamInterface<MakeCase> {};

TEST_P(ScheddMakeReservationTest, TheCentralManagersCodeReachesTheRequester) {
    const MakeCase& c = GetParam();
    negotiator.answer(MakeReservationCmd, c.script);
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    MakeReply reply = make(DAEMON_USER, requestBody(c.data_type, 0, ADMINISTRATOR_NAME));
    EXPECT_EQ(c.rc, reply.rc) << log.text();
    // Number and host are expected in every case, refusals included, because
    // makeReservationCommand() fills them in before it sends anything. The first number from a
    // fresh store is 1.
    EXPECT_EQ(1, reply.number);
    EXPECT_EQ("hostA", reply.host);
    if (c.attempts == 0) {
        expectThreeAttempts();
    } else {
        EXPECT_EQ(c.attempts, requestsReceived()) << log.text();
    }
    if (c.line != nullptr) {
        EXPECT_TRUE(log.waitForLine(c.line, 1000)) << log.text();
    }
}

// Only -15 for a request by step is sent again by makeReservationCommand(), so two such answers
// and a 0 make three requests, while -15 by node and -3 end after one. The attempts after a
// hang-up belong to the transaction, whose final -8 is not retried. The log spells the reservation
// hostA.1.r, unlike the stored id hostA.r.1, and the expected lines have to follow the log.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScheddMakeReservationTest,
    ::testing::Values(
        MakeCase{"Made", {FakePeer::Reply::ack(0)}, RESERVATION_BY_JOBSTEP, 0, 1,
                 "CM made reservation hostA.1.r, rc=0"},
        MakeCase{"StepKnownAtTheThirdTry",
                 {FakePeer::Reply::ack(-15), FakePeer::Reply::ack(-15), FakePeer::Reply::ack(0)},
                 RESERVATION_BY_JOBSTEP, 0, 3, "Retry succeeded for MakeReservationCmd; ack = 0"},
        MakeCase{"UnknownStepNotRetriedWhenNotByStep", {FakePeer::Reply::ack(-15)}, RESERVATION_BY_NODE,
                 -15, 1, nullptr},
        MakeCase{"RefusedByTheCentralManager", {FakePeer::Reply::ack(-3)}, RESERVATION_BY_JOBSTEP, -3, 1,
                 "CM failed to make reservation hostA.1.r, rc=-3"},
        MakeCase{"HangUpOnEveryAttempt", {FakePeer::Reply::hangUp()}, RESERVATION_BY_JOBSTEP, -8, 0,
                 nullptr}),
    [](const ::testing::TestParamInfo<MakeCase>& info) { return std::string(info.param.name); });

TEST_F(ScheddReservationTest, RetriesWaitHalfASecondThenASecond) {
    negotiator.answer(MakeReservationCmd,
                      {FakePeer::Reply::ack(-15), FakePeer::Reply::ack(-15), FakePeer::Reply::ack(0)});
    // No job is stored here. The retries depend on the central manager's code and on the request
    // being by step, not on the daemon finding the step itself.
    ASSERT_NO_FATAL_FAILURE(serve());
    MakeReply reply = make(DAEMON_USER, requestBody(RESERVATION_BY_JOBSTEP, 0, ADMINISTRATOR_NAME));
    EXPECT_EQ(0, reply.rc);
    // The two blanks before the number come from the format %4.1f, which pads 0.5 to four
    // characters. The third answer is 0, so a wait of 1.5 s is never reached.
    EXPECT_EQ(1, log.count("for step (hostA.1.0) after  0.5 secs")) << log.text();
    EXPECT_EQ(1, log.count("for step (hostA.1.0) after  1.0 secs")) << log.text();
    EXPECT_EQ(0, log.count("after  1.5 secs"));
}

// The retries' whole course, up to the last wait of 9.5 s, is in
// ScheddReservationRetry_test.cpp, where the waits go through the test's
// clock.

TEST_F(ScheddReservationTest, ACentralManagerThatNeverAnswersCostsThreeBoundedAttempts) {
    // Each attempt is cut off after this one second, so three of them end well within the 20 s
    // that make() waits for its ack.
    config.set("INBOUND_TRANSACTION_TIMEOUT", "1");
    // Takes the request and reads on until the daemon gives the attempt up.
    negotiator.answer(MakeReservationCmd, FakePeer::Reply::custom([](QvStream& stream, const Received&) {
                          stream.decode();
                          int word = 0;
                          while (stream.route(word)) {
                          }
                          return false;
                      }));
    ASSERT_NO_FATAL_FAILURE(serve());
    MakeReply reply = make(DAEMON_USER, requestBody(RESERVATION_BY_JOBSTEP, 0, ADMINISTRATOR_NAME));
    EXPECT_EQ(-8, reply.rc) << log.text();
    expectThreeAttempts();
    EXPECT_EQ(1, reply.number);
}

TEST_F(ScheddReservationTest, TheOwnerIsTheVerifiedUserAndBindingReachesEveryStep) {
    negotiator.answer(MakeReservationCmd, FakePeer::Reply::ack(0));
    StepSpec first{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
    // Only the first step carries the flag. bindJobAtCreation() reads it from the first step and
    // then writes the reservation id to every step of the job, so the second one must end up bound
    // too.
    first.reservation_binding = 1;
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {first, {Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    MakeReply reply = make(ORDINARY_USER, requestBody(RESERVATION_BY_JOBSTEP, 1, ADMINISTRATOR_NAME));
    ASSERT_EQ(0, reply.rc) << log.text();
    ASSERT_EQ(1, requestsReceived());
    std::string owner;
    // Starting at -1 makes sure that the 0 expected below was really read from the forwarded
    // request.
    int number = 0, administrator = -1;
    for (const Received& r : negotiator.journal()) {
        if (r.code == MakeReservationCmd) {
            ASSERT_TRUE(forwarded(r, owner, number, administrator));
        }
    }
    EXPECT_EQ(ORDINARY_NAME, owner);
    EXPECT_EQ(0, administrator);
    EXPECT_EQ(reply.number, number);
    // One such line is awaited for each of the two steps before the daemon is told to end; the
    // reply to the requester does not show that the updates were started.
    ASSERT_TRUE(waitUntil([&] { return log.count("successfully started to update step") >= 2; }, 10000));
    ASSERT_NO_FATAL_FAILURE(stopDaemon());
    std::string id = "hostA.r." + std::to_string(reply.number);
    std::vector<Job*> jobs = readStore();
    ASSERT_EQ(1u, jobs.size());
    JobStepList::cursor_t cursor = nullptr;
    int steps = 0;
    for (Step* s = jobs[0]->steps()->next(cursor); s != nullptr; s = jobs[0]->steps()->next(cursor), steps++)
        EXPECT_EQ(id, s->reservationId().c_str()) << s->id().c_str();
    // The count proves that the loop ran over both steps; with an empty list the comparison inside
    // it would never have been made.
    EXPECT_EQ(2, steps);
}

// ---- a request waiting on the central manager ----------------------------

TEST_F(ScheddReservationTest, AWaitingRequestStopsNobodyElse) {
    // -15 for longer than the test runs: the request waits throughout.
    negotiator.answer(MakeReservationCmd, FakePeer::Reply::ack(-15));
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false},
                                         {Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Set in the requester's thread and read in this one, hence atomic.
    std::atomic<bool> answered{false};
    std::thread requester([&] {
        // The daemon's waits add up to 95 s at most, so with 120 s the requester does not give up
        // before the daemon does.
        make(DAEMON_USER, requestBody(RESERVATION_BY_JOBSTEP, 0, ADMINISTRATOR_NAME), 120000);
        answered = true;
    });
    // The second request follows the first wait of half a second, so two of them show that the
    // daemon is inside its retry loop.
    ASSERT_TRUE(waitUntil([&] { return requestsReceived() >= 2; }, 10000)) << log.text();

    // The central manager's binding of another step.
    EXPECT_EQ(0, fromCentralManager(JobBindCmd, Body().str("hostA.1.1").str("hostA.r.9").i32(4)));
    // The step was stored without a reservation, hence the empty parentheses. Binding takes the
    // lock of the step it binds, which works during the wait because the request holds no step
    // lock then.
    EXPECT_TRUE(log.waitForLine("step hostA.1.1: change reservation_id from () to (hostA.r.9)", 1000));
    // A query.
    {
        FakePeer user(block, "hostC");
        // One second is far below the time the retries go on, so an answer within it cannot have
        // waited for the reservation request to end.
        user.setTimeout(1000);
        ASSERT_TRUE(user.connect(address(), SCHEDD_PORT));
        Body body;
        appendWords(body, queryRequest(1, {}, {}, "root")  /* all jobs */);
        Header header;
        header.origin = QV_XactCommand;
        header.destination = QV_XactSchedd;
        ASSERT_TRUE(user.send(QueryJobsCmd, body, header));
        std::vector<unsigned> words;
        EXPECT_TRUE(user.readRecord(words)) << log.text();
    }
    // A reconfiguration, then a drain from the master.
    config.set("SCHEDD_INTERVAL", "7");
    // The reconfiguration gets through because the waiting request gives up its configuration lock
    // both while it waits for an answer and during the delay between two attempts.
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    EXPECT_TRUE(log.waitForLine("init_wakeup_timers: Set SCHEDD_INTERVAL to 7.", 5000)) << log.text();
    {
        FakePeer master(block, "hostA");
        master.setTimeout(1000);
        ASSERT_TRUE(master.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(master.send(DrainCmd));
        ASSERT_TRUE(master.sendEndOfTransmission());
        EXPECT_TRUE(master.closedByPeer(1000));
    }
    EXPECT_TRUE(log.waitForLine("DRAIN_COMMAND: Schedd is draining.", 1000)) << log.text();
    // A step report queued meanwhile reaches the central manager: the
    // removal its flags order for an unknown step sends.
    auto others = [&] {
        int n = 0;
        for (int code : codes(negotiator)) n += code == JobRemovedCmd;
        return n;
    };
    // Taken before the order is sent, so that removals reported earlier do not count as its
    // effect.
    int others_before = others();
    EXPECT_EQ(1, fromCentralManager(JobFlagsCmd, Body().str("hostA.99.0").i32(16)));
    EXPECT_TRUE(waitUntil([&] { return others() > others_before; }, 5000)) << log.text();
    EXPECT_FALSE(answered.load());
    int before = requestsReceived();
    // Ten seconds cover the longest wait between two requests, 9.5 s. One more request proves that
    // the retry loop outlived the reconfiguration and the drain.
    EXPECT_TRUE(waitUntil([&] { return requestsReceived() > before; }, 10000));
    // The request still waits; its connection is ended so that the thread
    // ends with the test.
    EXPECT_FALSE(answered.load());
    negotiator.stop();
    // The join has to follow the stop: as long as the peer answers -15, the requester could be
    // kept waiting for the rest of the 95 s.
    requester.join();
}

// ---- the central manager's orders -----------------------------------------

struct BindCase {
    const char* name;
    int container;
    int method;
    int want_method;  // the stored binding method
};

void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class ScheddJobBindTest : public ScheddReservationTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(ScheddJobBindTest, TheBindingSurvivesARestart) {
    const BindCase& c = GetParam();
    StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
    spec.container = c.container;
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}));
    ASSERT_NO_FATAL_FAILURE(serve());
    // The daemon was never told of hostB.r.4. The binding is written all the same, because
    // bindStepToReservation() does not look the reservation up.
    EXPECT_EQ(0, fromCentralManager(JobBindCmd, Body().str("hostA.1.0").str("hostB.r.4").i32(c.method)));
    // The ack does not show that the store is being written, so the test waits for the line about
    // the step's update before it ends the daemon.
    ASSERT_TRUE(log.waitForLine("successfully started to update step hostA.1.0", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(stopDaemon());
    std::vector<Job*> jobs = readStore();
    ASSERT_EQ(1u, jobs.size());
    JobStepList::cursor_t cursor = nullptr;
    Step* step = jobs[0]->steps()->next(cursor);
    ASSERT_NE(nullptr, step);
    // A container step has its own reservation id. Its ordinary id and method must stay untouched,
    // so want_method is read only in the other branch.
    if (c.container) {
        EXPECT_EQ("hostB.r.4", std::string(step->containerReservationId().c_str()));
        EXPECT_EQ("", std::string(step->reservationId().c_str()));
        EXPECT_EQ(0, step->reservationBindMethod());
    } else {
        EXPECT_EQ("hostB.r.4", std::string(step->reservationId().c_str()));
        EXPECT_EQ(c.want_method, step->reservationBindMethod());
    }
}

// Only the value of RESERVATION_BIND_SOFT, sent as 8, is kept as soft. Both 4 and 7 are stored as
// firm, so a method the daemon does not know is not stored as it was sent.
INSTANTIATE_TEST_SUITE_P(
    Methods, ScheddJobBindTest,
    ::testing::Values(BindCase{"SoftIsSoft", 0, 8, RESERVATION_BIND_SOFT},
                      BindCase{"FirmIsFirm", 0, 4, RESERVATION_BIND_FIRM},
                      BindCase{"AnyOtherIsFirm", 0, 7, RESERVATION_BIND_FIRM},
                      BindCase{"AContainerKeepsItsOwnId", 1, 8, 0}),
    [](const ::testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

TEST_F(ScheddReservationTest, BindingAnUnknownStepIsAnsweredAndLogged) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // The ack is 0 even though the step does not exist: bindStepToReservation() returns nothing,
    // and the failure shows only in the log.
    EXPECT_EQ(0, fromCentralManager(JobBindCmd, Body().str("hostA.99.0").str("hostB.r.4").i32(4)));
    EXPECT_TRUE(log.waitForLine("RES: JobBindCmd: Cannot find step hostA.99.0.", 5000)) << log.text();
}

// Changes and removals, checked in the store after a restart and in the
// history file.
struct UpdateCase {
    const char* name;
    bool accounting;
    // A function instead of a finished body, so that the reservation is built and coded when the
    // test runs and not while the table of cases is set up.
    std::function<Body()> body;  // the order's body
    int code;
    int ack;
    // What the store holds of hostA.r.1 afterwards: absent, or its
    // canceled occurrences and its owner.
    bool kept;
    // This and the owner are compared only when the reservation is kept; the rows that remove it
    // leave them empty.
    std::vector<int> canceled;
    const char* owner;
    const char* history;  // how the history file starts (null: empty)
    // The reservation's second occurrence runs now (else its occurrences
    // lie in the past).
    bool second_running = false;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class ScheddReservationUpdateTest : public ScheddReservationTest,
                                    public ::testing::WithParamInterface<UpdateCase> {};

Reservation* recurring(bool second_running) {
    // Occurrences every 1000 s, each 100 s long, from 1000 on or from 1050 s
    // ago.
    Reservation* r = reservation("hostA.r.1", 1);
    RecurringSchedule s;
    // With the start 1050 s ago, occurrence 0 ran until 950 s ago and occurrence 1 began 50 s ago.
    // It lasts 100 s, which leaves the test about 50 s to start the daemon and send its order
    // while that occurrence still runs.
    s.start = second_running ? time(nullptr) - 1050 : 1000;
    s.period = 1000;
    r->schedule(s);
    // One occurrence is canceled from the beginning, so a removal that lists 3 again can show that
    // it is not entered twice.
    r->canceledOccurrences().insert(3);
    return r;
}

Body removal(const char* id, int type, const std::vector<int>& occurrences) {
    Body body;
    // The end time 2000 is the last number in the expected history lines. A list of {-1} names no
    // single occurrence.
    body.str(id).i32(2000).i32(type);
    return intVector(body, occurrences);
}

// With -1 the whole reservation is replaced, otherwise only one occurrence is meant. The object
// has the stored id but an empty list of canceled occurrences, so after a whole change the stored
// {3} must be gone.
Body changedOwner(int occurrence) {
    Reservation* r = reservation("hostA.r.1", 1);
    r->owner("bob");
    r->occurrenceIndex(occurrence);
    Body body = reservationBody(r, ChangeReservationCmd);
    r->rel_ref("test");
    return body;
}

Body changedUnknown(int occurrence) {
    Reservation* r = reservation("hostA.r.5", 5);
    r->occurrenceIndex(occurrence);
    Body body = reservationBody(r, ChangeReservationCmd);
    r->rel_ref("test");
    return body;
}

TEST_P(ScheddReservationUpdateTest, TheStoreAndTheHistoryFollow) {
    const UpdateCase& c = GetParam();
    if (c.accounting) {
        // removeReservation() writes history only when the accounting flags contain A_RES. Both
        // settings are made before the daemon starts.
        config.set("ACCT", "A_ON A_RES");
        config.set("RESERVATION_HISTORY", historyFile());
    }
    ASSERT_NO_FATAL_FAILURE(storeReservations({recurring(c.second_running)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(c.ack, fromCentralManager(c.code, c.body())) << log.text();
    // One more order behind it shows the first one applied.
    EXPECT_EQ(-1, fromCentralManager(RemoveReservationCmd, removal("hostA.r.none", 0, {-1})));
    ASSERT_NO_FATAL_FAILURE(stopDaemon());
    std::map<std::string, Reservation*> stored = readReservations();
    auto it = stored.find("hostA.r.1");
    // This has to be fatal: the block below dereferences the iterator on the strength of c.kept
    // alone.
    ASSERT_EQ(c.kept, it != stored.end());
    if (c.kept) {
        Vector<int>& canceled = it->second->canceledOccurrences();
        std::vector<int> got;
        for (int i = 0; i < canceled.size(); i++) got.push_back(canceled[i]);
        EXPECT_EQ(c.canceled, got);
        EXPECT_EQ(c.owner, std::string(it->second->owner().c_str()));
    }
    if (c.history == nullptr) {
        EXPECT_EQ("", historyText());
    } else {
        // Position 0 means that the text begins with the expected one. The case with a running
        // occurrence needs this, since its start time depends on the clock.
        EXPECT_EQ(0u, historyText().find(c.history)) << historyText();
    }
}

// In the full history line, -1 is the entry for the whole reservation, 1000 and 100 are its start
// and duration, and 2000 is the end time from removal(). For {3, 5} the daemon adds only 5, since
// 3 is canceled already. In the last case the list {-1} with type 1 picks the running occurrence 1
// for the record, yet the whole reservation goes from the store.
INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddReservationUpdateTest,
    ::testing::Values(
        UpdateCase{"WholeChangeReplacesTheStoredOne", false, [] { return changedOwner(-1); },
                   ChangeReservationCmd, 0, true, {}, "bob", nullptr},
        UpdateCase{"OccurrenceChangeLeavesTheStoreAlone", false, [] { return changedOwner(2); },
                   ChangeReservationCmd, 0, true, {3}, "alice", nullptr},
        UpdateCase{"OccurrenceOfAnUnknownReservationIsOnlyLogged", false, [] { return changedUnknown(2); },
                   ChangeReservationCmd, 0, true, {3}, "alice", nullptr},
        UpdateCase{"WholeRemovalWithAccounting", true, [] { return removal("hostA.r.1", 0, {-1}); },
                   RemoveReservationCmd, 0, false, {}, "", "hostA.r.1 -1 alice _ 0 1000 100 2000\n"},
        UpdateCase{"WholeRemovalWithoutAccounting", false, [] { return removal("hostA.r.1", 2, {-1}); },
                   RemoveReservationCmd, 0, false, {}, "", nullptr},
        UpdateCase{"OccurrencesCanceledOnceEach", false, [] { return removal("hostA.r.1", 1, {3, 5}); },
                   RemoveReservationCmd, 0, true, {3, 5}, "alice", nullptr},
        UpdateCase{"UnknownIdIsRefused", false, [] { return removal("hostA.r.8", 0, {-1}); },
                   RemoveReservationCmd, -1, true, {3}, "alice", nullptr},
        UpdateCase{"UnknownTypeIsRecordedAndKept", true, [] { return removal("hostA.r.1", 7, {-1}); },
                   RemoveReservationCmd, 0, true, {3}, "alice", "hostA.r.1 -1 alice _ 0 1000 100 2000\n"},
        // The id's last number names the occurrence whose start is recorded.
        UpdateCase{"DuringTheSecondOccurrenceItIsRecordedAndTheWholeGoes", true,
                   [] { return removal("hostA.r.1", 1, {-1}); }, RemoveReservationCmd, 0, false, {}, "",
                   "hostA.r.1 1 alice _ 0 ", true}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(ScheddReservationTest, AWholeChangeOfAnUnknownReservationIsStored) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // Index -1 for an id that is not in the tree takes the storing branch of changeReservation(),
    // so a change also serves to add a reservation.
    EXPECT_EQ(0, fromCentralManager(ChangeReservationCmd, changedUnknown(-1)));
    EXPECT_TRUE(log.waitForLine("Store Reservation hostA.r.5 in ReservationQueue, rc=0.", 5000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(stopDaemon());
    EXPECT_EQ(1u, readReservations().count("hostA.r.5"));
}

// The exchange: the central manager reads the daemon's reservations up to
// the end marker, then sends its own and an end.
struct ExchangeCase {
    const char* name;
    bool end;         // the integer end element after the central manager's
    bool unexpected;  // a string element in its place
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ScheddReservationExchangeTest : public ScheddReservationTest,
                                      public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ScheddReservationExchangeTest, BothSetsCross) {
    const ExchangeCase& c = GetParam();
    Reservation* ours = reservation("hostA.r.1", 1);
    ASSERT_NO_FATAL_FAILURE(storeReservations({ours}, 1));
    ASSERT_NO_FATAL_FAILURE(serve());
    {
        FakePeer cm(block, "hostB");
        ASSERT_TRUE(cm.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(cm.send(SendAllReservationsCmd));
        std::vector<unsigned> words;
        ASSERT_TRUE(cm.readRecord(words)) << log.text();
        ASSERT_GE(words.size(), 2u);
        // The end marker is an integer element coded as a type word and a value, so the record's
        // last two words are the integer type and -1.
        EXPECT_EQ((unsigned)QV_IntegerType, words[words.size() - 2]);
        EXPECT_EQ((unsigned)-1, words.back());
        EXPECT_TRUE(carriesText(words, "hostA.r.1"));
        Reservation* changed = reservation("hostA.r.1", 1);
        changed->owner("bob");
        Reservation* fresh = reservation("hostA.r.40", 40);
        Body theirs = reservationBody(changed, SendAllReservationsCmd);
        // The second reservation is appended to the words of the first, so both travel in one
        // record.
        appendWords(theirs, objectWords(QV_PROTOCOL_VERSION, 0, [&](QvStream& s) { return fresh->route(s); }));
        changed->rel_ref("test");
        fresh->rel_ref("test");
        if (c.end) theirs.i32(QV_IntegerType).i32(0);
        // Neither a reservation nor an integer: syncReservations() logs the element and stops
        // reading there, but applies what came before it. That is why both cases expect the same
        // result.
        if (c.unexpected) theirs.i32(QV_StringType).str("what");
        ASSERT_TRUE(cm.sendRecord(theirs));
        cm.sendEndOfTransmission();
        EXPECT_TRUE(cm.closedByPeer(10000));
    }
    // This is the last line syncReservations() logs, after tree and store have been brought up to
    // date, so the daemon can be ended once it appears.
    EXPECT_TRUE(log.waitForLine("RES_SYNC: Sent 1 reservations to CM, received 2 reservations from CM.", 10000))
        << log.text();
    ASSERT_NO_FATAL_FAILURE(stopDaemon());
    int next = 0;
    std::map<std::string, Reservation*> stored = readReservations(&next);
    ASSERT_EQ(2u, stored.size());
    EXPECT_EQ("bob", std::string(stored["hostA.r.1"]->owner().c_str()));
    EXPECT_EQ(1u, stored.count("hostA.r.40"));
    // Taking in the unknown reservation 40 moves the store's counter on, so the daemon will not
    // give that number to a request of its own.
    EXPECT_GT(next, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ScheddReservationExchangeTest,
    ::testing::Values(ExchangeCase{"EndedByTheIntegerElement", true, false},
                      ExchangeCase{"EndedByAnUnexpectedElement", false, true}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

TEST_F(ScheddReservationTest, AnExchangeCutHalfwayKeepsWhatCame) {
    ASSERT_NO_FATAL_FAILURE(serve());
    {
        FakePeer cm(block, "hostB");
        ASSERT_TRUE(cm.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(cm.send(SendAllReservationsCmd));
        std::vector<unsigned> words;
        ASSERT_TRUE(cm.readRecord(words)) << log.text();
        // An empty tree sends only the end marker.
        EXPECT_EQ((std::vector<unsigned>{(unsigned)QV_IntegerType, (unsigned)-1}), words);
        Reservation* fresh = reservation("hostA.r.7", 7);
        std::vector<unsigned> coded =
            objectWords(QV_PROTOCOL_VERSION, 0, [&](QvStream& s) { return fresh->route(s); });
        fresh->rel_ref("test");
        Body theirs;
        appendWords(theirs, coded);
        // A second reservation's tag and then the connection goes.
        theirs.i32(QV_ReservationType);
        // The lone type word makes the next decode fail. The reservation before it was read
        // completely, so it is still stored and its number 7 still counts for the next one.
        ASSERT_TRUE(cm.sendRecord(theirs));
        cm.disconnect();
    }
    EXPECT_TRUE(log.waitForLine("RES_SYNC: Error receiving reservations from CM.", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(stopDaemon());
    int next = 0;
    EXPECT_EQ(1u, readReservations(&next).count("hostA.r.7"));
    EXPECT_GT(next, 7);
}

}  // namespace
}  // namespace qvharness
