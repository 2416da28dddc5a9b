// Outside schedulers registering with a real resource manager: a fake API
// client sends the request (202) as the administrator, an ordinary user or
// the test's own daemon user; a fake scheduler listens on the
// registration's port and answers the events (203) it is sent; a fake
// job-queue daemon reports a queue it disabled (225).
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ObjectWords.h"
#include "ResMgrDaemonTest.h"
#include "StartdReportRecord.h"
#include "SendersByUser.h"
#include "job/AllMachinesRmEvent.h"
#include "job/RmRegistrationParms.h"
#include "job/SchedulerRegistration.h"
#include "sdo/Elements.h"
#include "support/WireBytes.h"

namespace qvharness {
namespace {

const int SCHEDULER_PORT = 9720;
// API to resource manager, code 202: the route word the parameters are
// coded under.
const int REGISTER_ROUTE_WORD = (QV_XactAPI << 28) | (QV_XactResd << 24) | RmRegisterCmd;
const int NO_REPLY = FakePeer::NO_ACK;

struct Event {
    int type;
    std::vector<unsigned> body;  // after the type
};

// The request: parameters naming `user`, then the registration unless
// `cut`.
Body request(RmRegistrationParms::registration_op op, const char* user, const std::string& id,
             const std::string& host, bool cut = false) {
    RmRegistrationParms* parms = new RmRegistrationParms();
    parms->get_ref("test");
    parms->user_name = user;
    struct passwd* pw = getpwnam(user);
    parms->user_id = pw ? (int)pw->pw_uid : 4242;
    parms->registrationOp(op);
    SchedulerRegistration* r = SchedulerRegistration::createNew();
    r->get_ref("test");
    r->schedulerId(id.c_str());
    r->schedulerHostname(host.c_str());
    r->schedulerPort(SCHEDULER_PORT);
    Body body;
    body.object(*parms, 230, REGISTER_ROUTE_WORD);
    if (!cut) body.compact(*r, 230);
    r->rel_ref("test");
    parms->rel_ref("test");
    return body;
}

// The registration a job-queue daemon reports in 225.
Body disabled(const std::string& id, const std::string& host, long time) {
    SchedulerRegistration* r = SchedulerRegistration::createNew();
    r->get_ref("test");
    r->schedulerId(id.c_str());
    r->schedulerHostname(host.c_str());
    r->schedulerPort(SCHEDULER_PORT);
    r->registrationTime(time);
    Body body;
    body.compact(*r, 230);
    r->rel_ref("test");
    return body;
}

class ResMgrRegistrationTest : public ResMgrDaemonTest {
protected:
    ResMgrRegistrationTest() : schedulerB(block, "hostB"), schedulerC(block, "hostC") {
        config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
        schedulerB.answer(RmApiEventCmd, FakePeer::Reply::ack(0));
        schedulerC.answer(RmApiEventCmd, FakePeer::Reply::ack(0));
    }

    void startWithSchedulers() {
        ASSERT_TRUE(schedulerB.listen(SCHEDULER_PORT));
        ASSERT_TRUE(schedulerC.listen(SCHEDULER_PORT));
        ASSERT_NO_FATAL_FAILURE(startServing());
        // A registration made before the daemon announced its start would
        // hear that announcement too.
        ASSERT_TRUE(log.waitForLine("Send QVR_RESOURCE_MGR_UP_EVENT to all registered processes.", 10000))
            << log.text();
    }

    // One request from hostA as `who`: the answer, NO_REPLY when none came.
    int send(Who who, int code, const Body& body, bool reply = true) {
        int answer = NO_REPLY;
        runAs(who, [&] {
            FakePeer client(block, "hostA");
            client.setTimeout(10000);
            ASSERT_TRUE(client.connect(address(), RESMGR_STREAM_PORT));
            ASSERT_TRUE(client.send(code, body));
            if (reply) answer = client.ack();
            ASSERT_TRUE(client.sendEndOfTransmission());
            EXPECT_TRUE(client.closedByPeer(10000));
        });
        return answer;
    }

    static std::vector<Event> events(const FakePeer& scheduler) {
        std::vector<Event> seen;
        for (const Received& r : scheduler.journal()) {
            if (r.malformed || r.code != RmApiEventCmd || r.body.empty()) continue;
            seen.push_back({(int)r.body[0], std::vector<unsigned>(r.body.begin() + 1, r.body.end())});
        }
        return seen;
    }
    static std::vector<int> types(const FakePeer& scheduler) {
        std::vector<int> seen;
        for (const Event& e : events(scheduler)) seen.push_back(e.type);
        return seen;
    }
    static bool waitForEvents(const FakePeer& scheduler, size_t n, int ms = 10000) {
        return waitUntil([&] { return events(scheduler).size() >= n; }, ms);
    }

    std::string spoolFile() { return tree.spool() + "/scheduler_registrations"; }

    // A second run of the daemon on the same tree (the master still
    // listening from the first).
    void restart() {
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
        master_first = false;
        ASSERT_NO_FATAL_FAILURE(startServing());
    }

    FakePeer schedulerB;
    FakePeer schedulerC;
};

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes xdrString(const char* s) { return xdrWords({(unsigned)strlen(s)}) + xdrText(s); }

// The answers to each kind of request, and what each leaves behind: only
// the administrator's registration is kept and announced.
TEST_F(ResMgrRegistrationTest, EachRequestIsAnsweredAndOnlyTheAdministratorsIsKept) {
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    struct Case {
        const char* name;
        Who who;
        Body body;
        int answer;
        const char* line;
    } cases[] = {
        {"AnOrdinaryUserNamingTheAdministrator", ORDINARY_USER,
         request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s2", "hostC"), 2,
         "is not a Quiverstack administrator."},
        {"ADaemonRelayingAnOrdinaryUser", DAEMON_USER,
         request(RmRegistrationParms::REGISTER, ORDINARY_NAME, "s2", "hostC"), 2,
         "User nobody(" },
        {"AUserUnknownHere", DAEMON_USER, request(RmRegistrationParms::REGISTER, "no-such-user-here", "s2", "hostC"),
         1, "User no-such-user-here(4242) is not valid on this host."},
        {"UnregisterOfAnUnknownId", ADMINISTRATOR,
         request(RmRegistrationParms::UNREGISTER, ADMINISTRATOR_NAME, "nobody-registered", "hostC"), 3,
         "Scheduler ID \"nobody-registered\" is not registered."},
        {"ABodyCutBeforeTheRegistration", ADMINISTRATOR,
         request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s2", "hostC", true), -1,
         "Could not receive registration data"},
        {"TheAdministratorRegisters", ADMINISTRATOR,
         request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB"), 0,
         "Registering scheduler id=s1, hostname=hostB, port=9720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, send(c.who, RmRegisterCmd, c.body)) << log.text();
        EXPECT_TRUE(log.waitForLine(c.line, 5000)) << log.text();
    }

    // The file holds the one registration: version, list flags, key, type,
    // fields, end marker, in one record.
    Bytes stored = fileBytes(spoolFile());
    ASSERT_GE(stored.size(), 72u);
    Bytes time_words(stored.end() - 40, stored.end() - 32);
    Bytes body = xdrWords({230, 0, 0, 1, (unsigned)QV_StringType}) + xdrString("s1") + xdrWords({186}) +
                 xdrString("s1") + xdrString("hostB") + xdrWords({SCHEDULER_PORT}) + time_words +
                 xdrWords({(unsigned)QV_StringType}) + xdrString(".end of context list.");
    EXPECT_EQ(xdrWords({0x80000000u | (unsigned)body.size()}) + body, stored);
    EXPECT_NE(xdrWords({0, 0}), time_words);

    // The new registrant alone hears of every machine, in name order.
    ASSERT_TRUE(waitForEvents(schedulerB, 1)) << log.text();
    std::vector<Event> got = events(schedulerB);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(QV_ResourceManagerAllMachinesEventType, got[0].type);
    AllMachinesRmEvent* all = AllMachinesRmEvent::createNew();
    all->get_ref("test");
    ASSERT_TRUE(readWords(got[0].body, 0, 230, [&](QvStream& s) { return all->routeFastPath(s) == 1; }));
    EXPECT_STREQ("s1", all->schedulerId().c_str());
    std::vector<std::string> names;
    for (int i = 0; i < all->machineCount(); i++) names.push_back(all->machine(i)->getName().c_str());
    EXPECT_EQ(all->machine_count, (int)names.size());
    all->rel_ref("test");
    for (const char* host : {"hostA", "hostB", "hostC"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), host)) << host;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(events(schedulerC).empty());

    // A second registrant's machines go to it alone.
    EXPECT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s2", "hostC")));
    ASSERT_TRUE(waitForEvents(schedulerC, 1)) << log.text();

    // Unregistered: the down event at the end goes to the other one only.
    EXPECT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::UNREGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_EQ((std::vector<int>{QV_ResourceManagerAllMachinesEventType}), types(schedulerB));
    EXPECT_EQ((std::vector<int>{QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerDownEventType}),
              types(schedulerC));
}

// A job-queue daemon's report of a disabled queue, case by case on one
// registration: only a report of the registration held, while its queue
// is on, has it sent one up event and then nothing more until it
// registers again.
TEST_F(ResMgrRegistrationTest, ADisabledQueueIsAskedToRegisterAgainOnce) {
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(waitForEvents(schedulerB, 1)) << log.text();
    const long later = (long)time(nullptr) + 3600;
    struct Case {
        const char* name;
        Body body;
        std::vector<int> types;  // what the scheduler has received after it
    } cases[] = {
        {"AnUnknownId", disabled("s9", "hostB", later), {QV_ResourceManagerAllMachinesEventType}},
        {"AnEarlierRegistration", disabled("s1", "hostB", 1), {QV_ResourceManagerAllMachinesEventType}},
        {"TheRegistrationHeld", disabled("s1", "hostB", later),
         {QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerUpEventType}},
        {"AQueueDisabledAlready", disabled("s1", "hostB", later),
         {QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerUpEventType}},
    };
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NO_REPLY, send(DAEMON_USER, EventQueueDisabledCmd, c.body, false));
        reports++;
        ASSERT_TRUE(waitUntil([&] {
            return log.count("@@@ EventQueueDisabledInboundTransaction transaction received from") >= reports;
        })) << log.text();
        EXPECT_FALSE(waitUntil([&] { return events(schedulerB).size() > c.types.size(); }, 1000));
        EXPECT_TRUE(waitForEvents(schedulerB, c.types.size()));
        EXPECT_EQ(c.types, types(schedulerB));
    }
    EXPECT_EQ(1, log.count("Scheduler registration \"s9\" is not found in RMD.")) << log.text();
    EXPECT_EQ(1, log.count("Event queue for scheduler s1 on hostB has been disabled.")) << log.text();

    // Registered again: enabled, so the down event at the end reaches it.
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(waitForEvents(schedulerB, 3)) << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_EQ((std::vector<int>{QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerUpEventType,
                                QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerDownEventType}),
              types(schedulerB));
}

// A spool file that cannot be written: the registration is refused with 4
// and nothing is announced or kept.
TEST_F(ResMgrRegistrationTest, ARegistrationThatCannotBeStoredIsRefused) {
    // A directory where the file belongs: it can be neither opened nor made.
    ASSERT_EQ(0, mkdir(spoolFile().c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    // Read before the log opens: on standard error.
    EXPECT_TRUE(LogWatch(errors()).waitForLine("loadSchedulerRegistration() ERROR - Stream is not available.", 5000))
        << errorText();
    EXPECT_EQ(4, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    EXPECT_TRUE(log.waitForLine("addSchedulerRegistration() ERROR - Stream is not available.", 5000));
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_TRUE(events(schedulerB).empty());
}

// A registration survives a restart: read at start-up, it hears that the
// daemon is up, and down again at its end.
TEST_F(ResMgrRegistrationTest, ARegistrationSurvivesARestartAndHearsOfTheDaemonsStartAndEnd) {
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(waitForEvents(schedulerB, 1));
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(waitForEvents(schedulerB, 3)) << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_EQ((std::vector<int>{QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerDownEventType,
                                QV_ResourceManagerUpEventType, QV_ResourceManagerDownEventType}),
              types(schedulerB));
    EXPECT_TRUE(events(schedulerC).empty());
}

// A scheduler that hangs up on every event: retried, given up with its
// line, and sent nothing more.
TEST_F(ResMgrRegistrationTest, ASilentSchedulerIsGivenUpAndSentNothingMore) {
    schedulerB.answer(RmApiEventCmd, FakePeer::Reply::hangUp());
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(log.waitForLine("for scheduler \"s1\" on hostB port 9720 given up after 4 attempts.", 20000))
        << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    EXPECT_EQ((std::vector<int>(4, QV_ResourceManagerAllMachinesEventType)), types(schedulerB));
}

// A registered scheduler hears of a start daemon: its first report (a
// configuration event), the next (an update event) and its shutdown (a
// machine down event), in that order.
TEST_F(ResMgrRegistrationTest, AStartDaemonsReportsAndShutdownReachTheRegisteredScheduler) {
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(waitForEvents(schedulerB, 1)) << log.text();
    Header h;
    h.origin = QV_XactStartd;
    h.destination = QV_XactResd;
    auto sendFromC = [&](int code, const Body& body) {
        FakePeer startd(block, "hostC");
        ASSERT_TRUE(startd.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(startd.send(code, body, h));
        ASSERT_TRUE(startd.sendEndOfTransmission());
    };
    ASSERT_NO_FATAL_FAILURE(sendFromC(StartdInfoTransaction, Body().opaque(startdRecord("hostC", Report()))));
    ASSERT_TRUE(waitForEvents(schedulerB, 2)) << log.text();
    ASSERT_NO_FATAL_FAILURE(sendFromC(StartdInfoTransaction, Body().opaque(startdRecord("hostC", Report()))));
    ASSERT_TRUE(waitForEvents(schedulerB, 3)) << log.text();
    ASSERT_NO_FATAL_FAILURE(sendFromC(StartdShutdownCmd, Body()));
    ASSERT_TRUE(waitForEvents(schedulerB, 4)) << log.text();
    EXPECT_EQ((std::vector<int>{QV_ResourceManagerAllMachinesEventType, QV_ResourceManagerMachineConfigEventType,
                                QV_ResourceManagerMachineUpdateEventType, QV_ResourceManagerMachineDownEventType}),
              types(schedulerB));
}

}  // namespace
}  // namespace qvharness

namespace qvharness {
namespace {

// A job-queue daemon's reset and down as the registered schedulers and the
// job-queue daemons hear of them: the reset sends the daemon every
// registration, the resource manager's own first; later changes go to the
// daemons that are connected only.
TEST_F(ResMgrRegistrationTest, AJobQueueDaemonsResetAndDownReachTheRegistrationsBothWays) {
    FakePeer scheddC(block, "hostC");
    ASSERT_TRUE(scheddC.listen(9605));
    ASSERT_NO_FATAL_FAILURE(startWithSchedulers());
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s1", "hostB")));
    ASSERT_TRUE(waitForEvents(schedulerB, 1));

    FakePeer resetter(block, "hostC");
    Header toResd;
    toResd.destination = QV_XactResd;
    ASSERT_TRUE(resetter.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(resetter.send(ScheddResetCmd, Body(), toResd));
    ASSERT_EQ(0x10000, resetter.ack());
    resetter.disconnect();

    auto orders = [&] {
        std::vector<std::vector<unsigned>> got;
        for (const Received& r : scheddC.journal())
            if (!r.malformed && r.code == SchedulerRegistrationCmd) got.push_back(r.body);
        return got;
    };
    auto text = [](const std::vector<unsigned>& words) {
        std::string bytes;
        for (unsigned w : words)
            for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)((w >> shift) & 0xff);
        return bytes;
    };
    ASSERT_TRUE(waitUntil([&] { return orders().size() >= 1; }, 15000)) << log.text();
    std::vector<unsigned> replace = orders()[0];
    EXPECT_EQ(0u, replace.back());
    std::string listed = text(replace);
    ASSERT_NE(std::string::npos, listed.find("hostA"));
    ASSERT_NE(std::string::npos, listed.find("s1"));
    EXPECT_LT(listed.find("hostA"), listed.find("s1")) << "our own registration first";

    // The scheduler hears the daemon is up.
    auto upEvent = [&] {
        for (const Event& e : events(schedulerB))
            if (e.type == QV_ResourceManagerJobMgrUpEventType) return text(e.body);
        return std::string();
    };
    ASSERT_TRUE(waitUntil([&] { return !upEvent().empty(); }, 10000)) << log.text();
    EXPECT_NE(std::string::npos, upEvent().find("hostC"));

    // Changes now reach the connected daemon: an add, then a removal.
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::REGISTER, ADMINISTRATOR_NAME, "s2", "hostC")));
    ASSERT_EQ(0, send(ADMINISTRATOR, RmRegisterCmd,
                      request(RmRegistrationParms::UNREGISTER, ADMINISTRATOR_NAME, "s2", "hostC")));
    ASSERT_TRUE(waitUntil([&] { return orders().size() >= 3; }, 15000)) << log.text();
    EXPECT_EQ(1u, orders()[1].back());
    EXPECT_EQ(2u, orders()[2].back());

    // Its shutdown marks it down: the scheduler hears of that too.
    ASSERT_TRUE(resetter.connect(address(), RESMGR_STREAM_PORT));
    ASSERT_TRUE(resetter.send(ScheddShutdownCmd, Body(), toResd));
    ASSERT_TRUE(resetter.sendEndOfTransmission());
    ASSERT_TRUE(waitUntil(
        [&] {
            std::vector<int> t = types(schedulerB);
            return std::find(t.begin(), t.end(), (int)QV_ResourceManagerJobMgrDownEventType) != t.end();
        },
        15000))
        << log.text();
    // hostB runs no job-queue daemon here: it was sent nothing.
    EXPECT_EQ(0, log.count("hostB is up"));
}

}  // namespace
}  // namespace qvharness
