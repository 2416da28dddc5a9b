// The start daemons' reports (63, 158, 60, 160) in one process: each
// transaction runs on one end of a stream pair with the report written on
// the other, by the peer version's coding, against steps filed in the
// program's daemon object. What is refused, what is applied, where the
// usage roll-ups go and what the listed machines outside a step are told.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ScheddFiledStep.h"
#include "StatusUpdateInboundTransactions.h"
#include "fwork/AllCommands.h"
#include "support/CapturePrinter.h"
#include "support/StreamPair.h"
#include "util/TextFunctions.h"

namespace {

// Returned when the report could not be written or no ack came back. It lies outside the acks the
// tests expect (1, -1 and 99), so a broken delivery cannot pass for an answer.
const int NO_ACK = -1000;
// Cannot be 0 or another small number, because a count of 0 is itself something a test sends.
const int NO_FOLLOW_UP = -1000;

// What a start daemon writes for a report.
typedef std::function<bool(QvStream&)> Writer;

// Runs T on a report from `from` coded for `version`: the report (and,
// unless NO_FOLLOW_UP, the network count's record) written first, then the
// transaction, then its ack read back.
template <class T>
int deliver(QvMachine* from, int version, int route_word, const Writer& body,
            int networks = NO_FOLLOW_UP) {
    // Both ends get the same version, since writer and reader each choose their coding by it.
    // Everything runs in the calling thread: the report is written in full before the transaction
    // starts, which relies on the stream pair holding it until then.
    StreamPair wire;
    wire.client->peerVersion(version);
    wire.server->peerVersion(version);
    wire.client->routeFlag(route_word);
    wire.client->encode();
    if (!body(*wire.client) || !wire.client->endofrecord(TRUE)) return NO_ACK;
    // The count goes out as a record of its own, after the end of the report's record, which is
    // where sendAckAndNetworks looks for it after an ack of 99.
    if (networks != NO_FOLLOW_UP) {
        int n = networks;
        if (!wire.client->route(n) || !wire.client->endofrecord(TRUE)) return NO_ACK;
    } else {
        // Nothing more comes: a read past the report ends instead of waiting.
        shutdown(wire.clientFd->fd(), SHUT_WR);
    }
    {
        // The transaction is reference counted: the test's reference is held across do_command and
        // given back afterwards instead of deleting the object.
        T* t = new T(*wire.server, from);
        t->get_ref("test");
        t->do_command();
        t->rel_ref("test");
    }
    // The ack is still waiting on the client's end although the transaction is gone. Shutting down
    // the client's writing side does not hinder reading it.
    wire.client->decode();
    int ack = NO_ACK;
    if (!wire.client->route(ack)) return NO_ACK;
    return ack;
}

// A Status in `state` whose step usage has `utime` seconds of user time and
// whose dispatch usage (when `with_usage`) the same.
Status* newStatus(Status::state_code state, int utime = 0, bool with_usage = false) {
    // The caller gets the Status with one reference held under "test" and has to give it back with
    // rel_ref.
    Status* s = Status::allocate();
    s->get_ref("test");
    s->state(state);
    struct rusage ru = {};
    ru.ru_utime.tv_sec = utime;
    s->stepRusage()->usage(ru);
    if (with_usage) {
        DispatchUsage* d = DispatchUsage::allocate();
        d->stepRusage()->usage(ru);
        s->dispatchUsage(d);
    }
    return s;
}

// Mirrors the choice in routeStatus. The limit of 220 is repeated here because the constant is
// local to the transaction's source file; the two must change together.
bool codeStatus(QvStream& stream, int version, Status& status) {
    if (version >= 220) return status.routeFastPath(stream) != 0;
    Element* e = &status;
    return stream.route(e) != 0;
}

// The roll-up: the step's usage of `utime` user seconds, then the
// starter's of none.
bool codeRollup(QvStream& stream, int utime) {
    // The order has to match routeRollupUsages, which reads the step's usage first. The starter's
    // usage goes out as zeros, so a test sees the step's seconds alone.
    Rusage step, starter;
    struct rusage ru = {};
    ru.ru_utime.tv_sec = utime;
    step.usage(ru);
    return step.routeFastPath(stream) && starter.routeFastPath(stream);
}

// Body of 63: step id, dispatch time, the Status, and the roll-up (step
// usage `rollup` seconds) when `rollup` is not negative.
Writer statusUpdate(const std::string& sid, int dispatched, Status::state_code state, int version,
                    int rollup = -1) {
    // Captured by value, because the writer runs later, inside deliver. The captures are const,
    // while route works on variables it can also read into, hence the local copies of the id and
    // the time.
    return [=](QvStream& stream) {
        string id(sid.c_str());
        int t = dispatched;
        Status* s = newStatus(state);
        bool ok = stream.route(id) && stream.route(t) && codeStatus(stream, version, *s);
        s->rel_ref("test");
        // Zero seconds would still send a roll-up; the default of -1 leaves it out of the record.
        if (ok && rollup >= 0) ok = codeRollup(stream, rollup);
        return ok;
    };
}

// A machine status list of `machines` with their states.
struct Listed {
    // One machine's entry in a list report, turned into a Status in a MachineStatusSet by
    // codeList.
    QvMachine* machine;
    Status::state_code state;
    int usage;  // the dispatch usage's user seconds; -1 none
};

// Each machine is inserted first and its Status then fetched through the cursor of that insertion,
// so the state and usage land on the entry just made. The list's coding follows the version as in
// routeStatusList.
bool codeList(QvStream& stream, int version, const std::vector<Listed>& machines) {
    MachineStatusSet list;
    for (const Listed& l : machines) {
        MachineStatusSet::cursor_t c = nullptr;
        list.insert_last(*l.machine, c);
        Status* s = list.attribute(*l.machine, c);
        s->state(l.state);
        if (l.usage >= 0) {
            DispatchUsage* d = DispatchUsage::allocate();
            struct rusage ru = {};
            ru.ru_utime.tv_sec = l.usage;
            d->stepRusage()->usage(ru);
            s->dispatchUsage(d);
        }
    }
    if (version >= 220) return list.routeFastPath(stream) != 0;
    Element* e = &list;
    return stream.route(e) != 0;
}

// Body of 158: laid out like that of 63, with the machine status list in place of the single
// Status.
Writer hierarchicalStatus(const std::string& sid, int dispatched, const std::vector<Listed>& machines,
                          int version, int rollup = -1) {
    return [=](QvStream& stream) {
        string id(sid.c_str());
        int t = dispatched;
        bool ok = stream.route(id) && stream.route(t) && codeList(stream, version, machines);
        if (ok && rollup >= 0) ok = codeRollup(stream, rollup);
        return ok;
    };
}

// Body of 60: the step id and a Status with no dispatch time between them. The same seconds are
// put into the step usage and the dispatch usage.
Writer acctUpdate(const std::string& sid, int utime, int version) {
    return [=](QvStream& stream) {
        string id(sid.c_str());
        Status* s = newStatus(Status::STATE_RUNNING, utime, true);
        bool ok = stream.route(id) && codeStatus(stream, version, *s);
        s->rel_ref("test");
        return ok;
    };
}

// Body of 160: the step id and the list, again without a dispatch time. Usages come from the
// entries whose `usage` is not negative.
Writer hierarchicalAcct(const std::string& sid, const std::vector<Listed>& machines, int version) {
    return [=](QvStream& stream) {
        string id(sid.c_str());
        return stream.route(id) && codeList(stream, version, machines);
    };
}

// The low byte of each word is the report's number: 0x3f is 63, 0x9e is 158, 0x3c is 60 and 0xa0
// is 160.
const int STATUS_WORD = 0x4200003f;
const int H_STATUS_WORD = 0x4200009e;
const int ACCT_WORD = 0x4200003c;
const int H_ACCT_WORD = 0x420000a0;

// Each test starts with the network count known, unless it says otherwise.
class StatusReportTest : public ::testing::Test {
protected:
    // With a known count acceptedAck gives 1 and no follow-up record is needed. The count lives in
    // the daemon object shared by the whole process, so TearDown puts it back to unknown.
    void SetUp() override { wm().number_of_networks.store(1); }
    void TearDown() override { wm().number_of_networks.store(-1); }

    // The step's accounting on, its machines at `version` and the step's
    // oldest version known.
    static void accounting(FiledStep& fs, int version) {
        // A terminal report has its roll-up read only if accounting is on and the step's oldest
        // version is at least 220; both are arranged here. The machines' versions must be set
        // before the step's oldest version is worked out from them.
        fs.ss->step->acctEnum(Step::ACCTING_ON);
        for (int k = 0; k < fs.ss->machineCount(); k++)
            fs.ss->machineAt(k)->setLastKnownVersion(version);
        fs.ss->step->updateOldestQVVersion();
    }
    // User seconds of the roll-up total, the one accumulateRollupUsages adds to. It is separate
    // from step->stepRusage(), which the accounting tests look at.
    static long long totalUtime(ScheddStep* ss) { return ss->step_usage_total.usage().ru_utime.tv_sec; }
    std::string sid(FiledStep& fs) { return fs.ss->ssid.c_str(); }
};

// ---- 63 ---------------------------------------------------------------

class VersionTest : public StatusReportTest, public ::testing::WithParamInterface<int> {};

// Run once per coding. The step has a single machine, so that machine's change from READY to
// RUNNING is enough to take the step from STARTING to RUNNING. The version in the step's name
// keeps the two runs apart.
TEST_P(VersionTest, AMachinesRunningReportIsAppliedAndRunsTheStep) {
    int version = GetParam();
    FiledStep fs("apply" + std::to_string(version), Step::STATE_STARTING, 1, false,
                 Status::STATE_READY);
    EXPECT_EQ(1, deliver<StatusUpdateInboundTransaction>(
                     fs.ss->machineAt(0), version, STATUS_WORD,
                     statusUpdate(sid(fs), 0, Status::STATE_RUNNING, version)));
    EXPECT_EQ(Status::STATE_RUNNING, fs.machineState(0));
    EXPECT_EQ(Step::STATE_RUNNING, fs.stepState());
}

// 219 is the last version with the general coding and 230 uses the compact one, so the two values
// cover both sides of the limit at 220. The instantiation also serves the list and accounting
// tests written against VersionTest further down.
INSTANTIATE_TEST_SUITE_P(Peers, VersionTest, ::testing::Values(219, 230));

// A single COMPLETED report and what must come of it: the ack, the stored state afterwards and a
// text the error log must hold exactly once.
struct RefusalCase {
    const char* name;
    Status::state_code stored;
    time_t step_dispatched;
    int reported_dispatched;
    bool from_stranger;
    bool unknown_step;
    int ack;
    Status::state_code stored_after;
    const char* line;
};

// googletest calls this to show the parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StatusRefusalTest : public StatusReportTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

// The report says COMPLETED in each case, a state none of the steps starts in, so a report applied
// by mistake shows in the machine's state. The last case is the counterpart: accepted, with the
// state changed.
TEST_P(StatusRefusalTest, ARefusedReportChangesNothing) {
    const RefusalCase& c = GetParam();
    std::string name = c.name;
    for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    FiledStep fs(name, Step::STATE_RUNNING, 1, false, c.stored);
    // A second filed step whose machine has no Status in the step under test. Sending from it
    // separates an unknown machine from an unknown step.
    FiledStep stranger(name + "x", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    fs.ss->step->dispatchTime(c.step_dispatched);
    CapturedDefault captured(D_ALWAYS);
    QvMachine* from = c.from_stranger ? stranger.ss->machineAt(0) : fs.ss->machineAt(0);
    // Steps are filed under ids ending in .1.0, so the same name with .9.0 is well formed but
    // finds nothing.
    std::string id = c.unknown_step ? name + ".9.0" : sid(fs);
    EXPECT_EQ(c.ack, deliver<StatusUpdateInboundTransaction>(
                         from, 230, STATUS_WORD,
                         statusUpdate(id, c.reported_dispatched, Status::STATE_COMPLETED, 230)))
        << captured.log().all();
    EXPECT_EQ(c.stored_after, fs.machineState(0));
    // An accepted report shows in the machine's state alone.
    if (*c.line != '\0') {
        EXPECT_EQ(1, captured.log().count(c.line)) << captured.log().all();
    }
}

// The last three cases go through dispatchMismatch: 2000 against 1000 and 2000 against 0 are
// refused, while a reported 0 is accepted against 1000. AlreadyTerminal stores REMOVED, so that a
// COMPLETED written over it would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownStep", Status::STATE_RUNNING, 0, 0, false, true, -1,
                    Status::STATE_RUNNING, "Could not find corresponding ScheddStep"},
        RefusalCase{"NoStatusForTheMachine", Status::STATE_RUNNING, 0, 0, true, false, -1,
                    Status::STATE_RUNNING, "Cannot find status object for machine"},
        RefusalCase{"AlreadyTerminal", Status::STATE_REMOVED, 0, 0, false, false, -1,
                    Status::STATE_REMOVED, "is already terminated"},
        RefusalCase{"AnotherDispatch", Status::STATE_RUNNING, 1000, 2000, false, false, -1,
                    Status::STATE_RUNNING, "does not match the step dispatch time"},
        RefusalCase{"DispatchAgainstNone", Status::STATE_RUNNING, 0, 2000, false, false, -1,
                    Status::STATE_RUNNING, "step dispatch time (UNKNOWN)"},
        RefusalCase{"DispatchZeroIsNeverRefused", Status::STATE_RUNNING, 1000, 0, false, false, 1,
                    Status::STATE_COMPLETED, ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The report is acknowledged with 1 although its state is dropped: ignoring a late RUNNING is not
// a refusal. Both states that fsmCheck turns down are sent to the same step.
TEST_F(StatusReportTest, APreemptedMachineOfAStepBeingPreemptedThatSaysItRunsIsIgnored) {
    FiledStep fs("fsm", Step::STATE_PREEMPT_PENDING, 1, false, Status::STATE_PREEMPTED);
    CapturedDefault captured(D_ALWAYS);
    for (Status::state_code s : {Status::STATE_RUNNING, Status::STATE_SOME_RUNNING}) {
        EXPECT_EQ(1, deliver<StatusUpdateInboundTransaction>(fs.ss->machineAt(0), 230, STATUS_WORD,
                                                             statusUpdate(sid(fs), 0, s, 230)));
        EXPECT_EQ(Status::STATE_PREEMPTED, fs.machineState(0));
    }
    // One line for each of the two states sent.
    EXPECT_EQ(2, captured.log().count("The received step machine status will be ignored."));
    EXPECT_EQ(Step::STATE_PREEMPT_PENDING, fs.stepState());
}

// Three reports in a row: a count of 0 is read but not stored, so the second report is asked with
// 99 again; its count of 2 is stored, and the third gets a plain 1 and needs no follow-up.
TEST_F(StatusReportTest, TheNetworkCountIsAskedUntilAPositiveOneComes) {
    FiledStep fs("networks", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    wm().number_of_networks.store(-1);
    QvMachine* m = fs.ss->machineAt(0);
    EXPECT_EQ(99, deliver<StatusUpdateInboundTransaction>(
                      m, 230, STATUS_WORD, statusUpdate(sid(fs), 0, Status::STATE_RUNNING, 230), 0));
    EXPECT_EQ(-1, wm().number_of_networks.load());
    EXPECT_EQ(99, deliver<StatusUpdateInboundTransaction>(
                      m, 230, STATUS_WORD, statusUpdate(sid(fs), 0, Status::STATE_RUNNING, 230), 2));
    EXPECT_EQ(2, wm().number_of_networks.load());
    EXPECT_EQ(1, deliver<StatusUpdateInboundTransaction>(
                     m, 230, STATUS_WORD, statusUpdate(sid(fs), 0, Status::STATE_RUNNING, 230)));
}

// Pins the order of work for a terminal report: the roll-up is read from the record, the ack of 99
// goes out, and the Status and usage are applied only once the follow-up has been read. Applying
// earlier would leave a completed machine behind an abandoned report.
TEST_F(StatusReportTest, ATerminalReportWhoseFollowUpNeverComesIsNotAppliedAndAddsNoUsage) {
    FiledStep fs("abandon", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    accounting(fs, 230);
    // Makes the ack 99. As no count is passed to the first deliver, the client's writing side is
    // shut down and the read of the follow-up fails at once.
    wm().number_of_networks.store(-1);
    CapturedDefault captured(D_ALWAYS);
    EXPECT_EQ(99, deliver<StatusUpdateInboundTransaction>(
                      fs.ss->machineAt(0), 230, STATUS_WORD,
                      statusUpdate(sid(fs), 0, Status::STATE_COMPLETED, 230, 40)));
    EXPECT_EQ(1, captured.log().count("Error receiving num_network for step"));
    EXPECT_EQ(Status::STATE_RUNNING, fs.machineState(0));
    EXPECT_EQ(0, totalUtime(fs.ss));
    // The same report answered: applied, and its roll-up added once.
    EXPECT_EQ(99, deliver<StatusUpdateInboundTransaction>(
                      fs.ss->machineAt(0), 230, STATUS_WORD,
                      statusUpdate(sid(fs), 0, Status::STATE_COMPLETED, 230, 40), 1));
    EXPECT_EQ(Status::STATE_COMPLETED, fs.machineState(0));
    // 40 and not 80: the abandoned delivery has left nothing behind in the total.
    EXPECT_EQ(40, totalUtime(fs.ss));
}

// The reported time 2000 differs from the step's 1000, so the answer is -1. The 40 seconds are
// part of the record all the same and must not reach the step's total.
TEST_F(StatusReportTest, ARefusedTerminalReportsRollUpIsReadButNotAdded) {
    FiledStep fs("refusedrollup", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    accounting(fs, 230);
    fs.ss->step->dispatchTime(1000);
    EXPECT_EQ(-1, deliver<StatusUpdateInboundTransaction>(
                      fs.ss->machineAt(0), 230, STATUS_WORD,
                      statusUpdate(sid(fs), 2000, Status::STATE_COMPLETED, 230, 40)));
    EXPECT_EQ(0, totalUtime(fs.ss));
}

// Two threads send the same terminal report, each over a stream pair of its own. Whichever comes
// second must find the Status terminated and add nothing, so the test for a terminal state and the
// adding have to hold together under the step lock. Ten rounds, each with a fresh step, give the
// threads different chances to overlap.
TEST_F(StatusReportTest, TwoTerminalReportsAtOnceAddOneRollUp) {
    for (int round = 0; round < 10; round++) {
        FiledStep fs("race" + std::to_string(round), Step::STATE_RUNNING, 1, false,
                     Status::STATE_RUNNING);
        accounting(fs, 230);
        std::atomic<int> accepted{0};
        std::vector<std::thread> senders;
        for (int k = 0; k < 2; k++)
            senders.emplace_back([&] {
                if (deliver<StatusUpdateInboundTransaction>(
                        fs.ss->machineAt(0), 230, STATUS_WORD,
                        statusUpdate(sid(fs), 0, Status::STATE_COMPLETED, 230, 40)) == 1)
                    accepted++;
            });
        for (std::thread& t : senders) t.join();
        // Leaves open whether the later report is acknowledged or refused, since that depends on
        // how far it got before the first was applied. What must hold in either case is the total:
        // 40, not 80.
        EXPECT_GE(accepted.load(), 1);
        EXPECT_EQ(40, totalUtime(fs.ss)) << "round " << round;
    }
}

// ---- 158 --------------------------------------------------------------

TEST_F(StatusReportTest, AnUnknownStepsListedMachinesAreAllToldToRemoveIt) {
    // The two listed machines belong to the filed step hunknown.1.0, while the report names
    // hunknown.9.0. The refusal must reach the whole list, not just the sender.
    FiledStep fs("hunknown", Step::STATE_RUNNING, 2, false, Status::STATE_RUNNING);
    CapturedDefault captured(D_ALWAYS | D_HIERARCHICAL);
    std::vector<Listed> listed = {{fs.ss->machineAt(0), Status::STATE_RUNNING, -1},
                                  {fs.ss->machineAt(1), Status::STATE_RUNNING, -1}};
    EXPECT_EQ(-1, deliver<HierarchicalStatusUpdateInboundTransaction>(
                      fs.ss->machineAt(0), 230, H_STATUS_WORD,
                      hierarchicalStatus("hunknown.9.0", 1234, listed, 230)));
    for (int k = 0; k < 2; k++)
        EXPECT_EQ(1, captured.log().count("Added destination machine " +
                                          std::string(fs.ss->machineAt(k)->getName().c_str()) +
                                          " for step hunknown.9.0"));
    // The expected text is built with the same time function, so the check does not depend on the
    // time zone. It shows that the order carries the reported dispatch time, the only one there is
    // when the step is unknown.
    std::string when = NLS_Time_r(1234).c_str();
    EXPECT_EQ(1, captured.log().count("Remove order for step hunknown.9.0 (dispatched at " + when +
                                      ") to 2 machines."))
        << captured.log().all();
}

// Run for both codings of the list. One bad entry does not make the report refused: the ack is
// still 1.
TEST_P(VersionTest, AListedMachineOutsideTheStepIsToldAloneAndTheOthersApplied) {
    int version = GetParam();
    std::string name = "hstranger" + std::to_string(version);
    FiledStep fs(name, Step::STATE_RUNNING, 2, false, Status::STATE_RUNNING);
    FiledStep other(name + "x", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    CapturedDefault captured(D_ALWAYS | D_HIERARCHICAL);
    QvMachine* stranger = other.ss->machineAt(0);
    // The stranger stands between the step's own machines, so the COMPLETED of the last entry is
    // applied only if the work on the list goes on past it.
    std::vector<Listed> listed = {{fs.ss->machineAt(0), Status::STATE_RUNNING, -1},
                                  {stranger, Status::STATE_RUNNING, -1},
                                  {fs.ss->machineAt(1), Status::STATE_COMPLETED, -1}};
    EXPECT_EQ(1, deliver<HierarchicalStatusUpdateInboundTransaction>(
                     fs.ss->machineAt(0), version, H_STATUS_WORD,
                     hierarchicalStatus(sid(fs), 0, listed, version)));
    EXPECT_EQ(Status::STATE_COMPLETED, fs.machineState(1));
    EXPECT_EQ(1, captured.log().count("to 1 machines.")) << captured.log().all();
    EXPECT_EQ(1, captured.log().count("Added destination machine " +
                                      std::string(stranger->getName().c_str())));
}

// The listed machine does belong to the step, so the sender is the sole reason for the refusal.
// The same rule is checked for 158, 160 and 60 in turn.
TEST_F(StatusReportTest, AMachineOfAnotherStepMayNotReportThisOne) {
    FiledStep fs("hforeign", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    FiledStep other("hforeignx", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    std::vector<Listed> listed = {{fs.ss->machineAt(0), Status::STATE_COMPLETED, -1}};
    EXPECT_EQ(-1, deliver<HierarchicalStatusUpdateInboundTransaction>(
                      other.ss->machineAt(0), 230, H_STATUS_WORD,
                      hierarchicalStatus(sid(fs), 0, listed, 230)));
    EXPECT_EQ(Status::STATE_RUNNING, fs.machineState(0));
    EXPECT_EQ(-1, deliver<HierarchicalAcctUpdateInboundTransaction>(
                      other.ss->machineAt(0), 230, H_ACCT_WORD,
                      hierarchicalAcct(sid(fs), {{fs.ss->machineAt(0), Status::STATE_RUNNING, 7}},
                                       230)));
    EXPECT_EQ(-1, deliver<AcctUpdateInboundTransaction>(other.ss->machineAt(0), 230, ACCT_WORD,
                                                        acctUpdate(sid(fs), 7, 230)));
    // A Status without a dispatch usage is given one by the first usage applied to it, so a null
    // here shows that neither accounting report got through.
    EXPECT_EQ(nullptr, fs.ss->statusOf(fs.ss->machineAt(0))->dispatchUsage());
}

// Where the sender stands in the step's machine tree and whether its roll-up goes into the total
// or is kept back.
struct RollupCase {
    const char* name;
    int machines;
    int fan_out;
    int sender;  // index in the step's machine list
    bool added;  // else cached
};

void PrintTo(const RollupCase& c, std::ostream* os) { *os << c.name; }

class RollupPlacementTest : public StatusReportTest,
                            public ::testing::WithParamInterface<RollupCase> {};

// The sender reports its own completion with a roll-up of 30 seconds. With a fan-out of 1, machine
// 0 and machine 1 add theirs and machine 2 has its cached.
TEST_P(RollupPlacementTest, TheFirstAndLevelOneMachinesAddTheirRollUpDeeperOnesCacheIt) {
    const RollupCase& c = GetParam();
    std::string name = c.name;
    for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    FiledStep fs(name, Step::STATE_RUNNING, c.machines, false, Status::STATE_RUNNING);
    accounting(fs, 230);
    fs.ss->step->fanOut(c.fan_out);
    QvMachine* sender = fs.ss->machineAt(c.sender);
    std::vector<Listed> listed = {{sender, Status::STATE_COMPLETED, -1}};
    EXPECT_EQ(1, deliver<HierarchicalStatusUpdateInboundTransaction>(
                     sender, 230, H_STATUS_WORD, hierarchicalStatus(sid(fs), 0, listed, 230, 30)));
    // The 30 seconds go to one place: either the total grows and no roll-up is cached, or the
    // total stays 0 and one cached roll-up is counted.
    EXPECT_EQ(c.added ? 30 : 0, totalUtime(fs.ss));
    EXPECT_EQ(c.added ? 0 : 1, fs.ss->failureRollupCount());
    // A cached roll-up is marked on the Status of the machine that sent it. The reported state,
    // checked next, is applied in both cases.
    EXPECT_EQ(!c.added, fs.ss->statusOf(sender)->failureRollup());
    EXPECT_EQ(Status::STATE_COMPLETED, fs.machineState(c.sender));
}

// The last case has a fan-out of 8 in a step of five machines: index 4 still counts as level one,
// though fewer machines exist than the level has room for.
INSTANTIATE_TEST_SUITE_P(
    Cases, RollupPlacementTest,
    ::testing::Values(RollupCase{"FirstMachine", 3, 1, 0, true},
                      RollupCase{"LevelOneMachine", 3, 1, 1, true},
                      RollupCase{"DeeperMachine", 3, 1, 2, false},
                      RollupCase{"LevelOneCountBeyondTheMachines", 5, 8, 4, true}),
    [](const ::testing::TestParamInfo<RollupCase>& info) { return std::string(info.param.name); });

// Three machines turn READY within one list. The master port belongs to the step, so it must be
// sent once for the report and not once per machine.
TEST_F(StatusReportTest, SeveralReadyMachinesOfAnMpichStepSendTheMasterPortOnce) {
    FiledStep fs("mpich", Step::STATE_PENDING, 3, false, Status::STATE_PENDING, {},
                 StepVars::STEPVARS_FLAG_MPICHJOB);
    // The step is marked twice for this test: by the MPICH flag given when it is filed and by its
    // parallel mode here.
    fs.ss->step->parallel_mode = Step::PARALLEL;
    CapturedDefault captured(D_ALWAYS);
    std::vector<Listed> listed;
    for (int k = 0; k < 3; k++) listed.push_back({fs.ss->machineAt(k), Status::STATE_READY, -1});
    EXPECT_EQ(1, deliver<HierarchicalStatusUpdateInboundTransaction>(
                     fs.ss->machineAt(0), 230, H_STATUS_WORD,
                     hierarchicalStatus(sid(fs), 0, listed, 230)));
    EXPECT_EQ(1, captured.log().count("Trying to send Master Port for step mpich.1.0"))
        << captured.log().all();
    // Sending the port must not cut the work on the list short: the entries after the first are
    // applied too.
    for (int k = 0; k < 3; k++) EXPECT_EQ(Status::STATE_READY, fs.machineState(k));
}

// ---- 60 and 160 --------------------------------------------------------

TEST_P(VersionTest, EveryRoundOfAccountingUpdatesRecomputesTheTotals) {
    // In the first round the four machines report 10 seconds each: the total stays 0 for three
    // updates and becomes 40 on the fourth. In the second they report 20 each and the total goes
    // from 40 to 80, the sum of the latest figures; adding them to the old ones would give 120.
    int version = GetParam();
    FiledStep fs("acct" + std::to_string(version), Step::STATE_RUNNING, 4, false,
                 Status::STATE_RUNNING);
    for (int round = 1; round <= 2; round++) {
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(1, deliver<AcctUpdateInboundTransaction>(
                             fs.ss->machineAt(k), version, ACCT_WORD,
                             acctUpdate(sid(fs), 10 * round, version)));
            long long total = fs.ss->step->stepRusage()->usage().ru_utime.tv_sec;
            // Recomputed on the fourth update only: the sum of the four.
            EXPECT_EQ(k == 3 ? 40 * round : 40 * (round - 1), total) << round << " " << k;
        }
    }
    // The hierarchical form: one update for all four, a round in itself.
    std::vector<Listed> listed;
    // Four entries of 5 seconds make a complete round in one report, so the total is recomputed at
    // once. It falls from 80 to 20, because the new usages take the place of the stored ones.
    for (int k = 0; k < 4; k++) listed.push_back({fs.ss->machineAt(k), Status::STATE_RUNNING, 5});
    EXPECT_EQ(1, deliver<HierarchicalAcctUpdateInboundTransaction>(
                     fs.ss->machineAt(0), version, H_ACCT_WORD,
                     hierarchicalAcct(sid(fs), listed, version)));
    EXPECT_EQ(20, fs.ss->step->stepRusage()->usage().ru_utime.tv_sec);
}

// Both accounting forms are sent from a machine that is filed, for a step id that is not, so the
// failed lookup of the step is what gives the -1.
TEST_F(StatusReportTest, AnAccountingUpdateForAnUnknownStepIsRefused) {
    FiledStep fs("acctunknown", Step::STATE_RUNNING, 1, false, Status::STATE_RUNNING);
    EXPECT_EQ(-1, deliver<AcctUpdateInboundTransaction>(fs.ss->machineAt(0), 230, ACCT_WORD,
                                                        acctUpdate("acctunknown.9.0", 7, 230)));
    EXPECT_EQ(-1, deliver<HierarchicalAcctUpdateInboundTransaction>(
                      fs.ss->machineAt(0), 230, H_ACCT_WORD,
                      hierarchicalAcct("acctunknown.9.0",
                                       {{fs.ss->machineAt(0), Status::STATE_RUNNING, 7}}, 230)));
}

}  // namespace
