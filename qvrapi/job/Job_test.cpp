// The job model: a job with its steps and parts round-trips at each peer
// version and under each route word, honours the running transaction's
// filter, and its members behave as the daemons rely on (reference traces,
// the step states, messages and context locks, resmgrjobid, the cluster
// option, the reservation's end time).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "JobRoundTrip.h"
#include "support/ObjectCoding.h"
#include "fwork/TransAction.h"
#include "job/GetDceProcess.h"
#include "job/Job.h"
#include "job/QvLimit.h"
#include "job/Reservation.h"
#include "support/CapturePrinter.h"
#include "thread/Thread.h"

namespace {

// Looks a machine up by name and expects it to be a QvMachine. The expectation records a failure
// without ending the test, so on another type the caller gets null.
QvMachine* filedMachine(const char* name) {
    QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name));
    EXPECT_NE(nullptr, m) << name;
    return m;
}

// A job whose destruction the tests can see.
class ProbeJob : public Job {
public:
    // One counter for the whole process, so a test must compare it with a value read beforehand
    // rather than with an absolute number.
    static std::atomic<int> destroyed;
    ~ProbeJob() override { destroyed++; }
};
std::atomic<int> ProbeJob::destroyed{0};

// A step whose lock value and write-lock holder the tests can reach.
class ProbeStep : public Step {
public:
    // Starts at -1, the answer a plain Step gives, so a probe reports no holder until a test sets
    // one.
    int holder = -1;
    int writeLockHolder() override { return holder; }
    int lockValue() const { return context_lock.value(); }
};

// Builds a step with many fields set away from zero, so that a field lost in coding shows up. The
// number varies the id, name, times, network index and user seconds: 3 gives host-a.7.3, step3 and
// 8 seconds. No reference is taken here; the caller takes one or hands the step to a job.
Step* sampleStep(int number, const char* machine) {
    Step* s = Step::allocate();
    s->id(string("host-a.7.") + string(std::to_string(number).c_str()));
    s->name(string("step") + string(std::to_string(number).c_str()));
    s->number(number);
    s->flags(Step::FLAG_SYSTEM_HOLD);
    s->dispatchTime(1700000000 + number);
    s->exitStatus(256);
    s->messages("first; ");
    s->messages("second");
    // Two changes in this order leave RUNNING as the current state and PENDING as the previous
    // one, so both fields have something to carry.
    s->state(Step::STATE_PENDING);
    s->state(Step::STATE_RUNNING);
    // The lower-case option also sets the scale-across bit in the step variables' flags, which the
    // round trip then expects as the sole bit.
    s->stepVars()->clusterOption("scale_across");
    s->stepVars()->initialDir("/home/u/run");
    s->stepVars()->ckptDir("ckpt");
    // True for step 0 alone, the step the round-trip test inspects.
    s->recurring(number == 0);
    s->stepVars()->notification(StepVars::NOTIFY_COMPLETE);
    s->stepVars()->EnergyPolicyTag("u.fast");
    s->stepVars()->energySavingPct(10);
    s->stepVars()->wallClockAdjust(1);
    s->stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, 1500, 900);
    s->EnergyOn();
    s->powerPolicyTag("u.fast");
    s->powerCPUFreq(1800000);
    s->estimatedPower(80.5);
    s->stepCPI(1.25);
    s->preemptedTime(30);
    s->_migrate_from_hosts.insert("from-1");
    s->_migrate_status.insert(0);
    s->_migrate_status.insert(3);

    Node* n = Node::allocate();
    n->name("node0");
    n->minInstances(1);
    n->maxInstances(2);
    Task* t = Task::allocate();
    t->name("master");
    t->taskType(Task::MASTER);
    t->numTasks(1);
    n->addTask(t);
    // This task is numbered from the step's own counter: it gets index 0 and the counter moves on
    // to 1. The round trip checks both, so a counter left at 0 after decoding would be noticed.
    n->addTask(new Task(s->taskCounter()));
    s->addNode(n);
    s->masterTaskIndicator(1);
    // The migration node has the same name as the ordinary one but carries a machine usage, which
    // the ordinary node lacks, so the two lists can be told apart after decoding.
    Node* moving = Node::allocate();
    moving->name("node0");
    MachineUsageSet::cursor_t mc = nullptr;
    moving->machineUsages().insert_last(*filedMachine(machine), mc);
    ContextList<Node>::cursor_t nc = nullptr;
    s->migrationNodes().insert_last(moving, nc);
    QvNetworkUsage* net = new QvNetworkUsage();
    // 2 to the 40th, or 1099511627776, does not fit 32 bits, so a coding that narrowed the id
    // would fail the comparison.
    net->networkId(1LL << 40);
    net->subsystem(QvNetworkUsage::US);
    net->protocol("MPI");
    net->index(number);
    s->addNetworkUsage(net);

    // The insert leaves this cursor on the machine's entry, and it is used again further down to
    // attach the dispatch usage to that same entry.
    MachineStatusSet::cursor_t c = nullptr;
    QvMachine* m = filedMachine(machine);
    EXPECT_TRUE(s->machineStatus().insert_last(*m, c));
    s->machineStatus().attribute(*m, c)->state(Status::STATE_RUNNING);

    s->savedState(Step::STATE_RUNNING);
    s->startTime(1700000100 + number);
    s->lastHoldTime(1700000200);
    s->lastSystemHoldTime(1700000300);
    s->acctEnum(Step::ACCTING_ON | Step::ACCTING_DETAIL);
    s->acct_finished(1);
    s->stepVars()->holdType(StepVars::SYSTEM_HOLD);
    DispatchUsage* d = DispatchUsage::allocate();
    // Zeroed first so that the user seconds are the one nonzero figure: 5 for step 0, 6 for step
    // 1.
    struct rusage ru = {};
    ru.ru_utime.tv_sec = 5 + number;
    d->stepRusage()->usage(ru);
    EventUsage* e = EventUsage::allocate();
    e->name("vacate");
    e->time(1700000400);
    d->addEventUsage(e);
    // One dispatch usage is shared by the machine usage and the machine's Status, each holding a
    // reference of its own. After decoding, each must still reach one with the same seconds.
    s->insertMachineUsage(m)->addDispatchUsage(d);
    s->machineStatus().attribute(*m, c)->dispatchUsage(d);
    return s;
}

long long stepUserSeconds(Rusage* r) { return r->usage().ru_utime.tv_sec; }

// Builds a job with the given number of steps on alternating machines: step 0 on job-test-a, step
// 1 on job-test-b. As with sampleStep no reference is taken, so a test that keeps the job calls
// get_ref first.
Job* sampleJob(int steps) {
    Job* j = Job::allocate();
    j->host("host-a");
    j->number(7);
    // Called for its effect, not its result: it builds the job's id, host-a.7, from host and
    // number. Both must therefore be set before this line.
    j->resmgrjobid();
    j->name("sample");
    j->submitHost("submit-host");
    j->submitTime(1700000000);
    j->submitDir("/home/u");
    j->step_type = Job::INTERACTIVE;
    j->schedulerId("sched");
    j->executables().insert(string("/home/u/a.out"));
    j->executables().insert(string("/home/u/b.out"));
    Credential* c = Credential::allocate();
    c->userName("u");
    c->uid(1001);
    c->gid(100);
    c->groupName("users");
    j->credential(*c);
    ClusterInfo* info = ClusterInfo::allocate();
    info->submittingCluster("east");
    info->appendScheddHistory("host-a");
    info->transferRequest(1);
    j->clusterInfo(info);
    for (int i = 0; i < steps; i++) j->addStep(sampleStep(i, i % 2 ? "job-test-b" : "job-test-a"));
    return j;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        filedMachine("job-test-a");
        filedMachine("job-test-b");
    }
};

// Encodes, decodes and encodes again. Equal bytes show that nothing the encoder writes was lost,
// but a field dropped in both directions would pass unnoticed, so many members are also checked
// one by one on the decoded job.
TEST_F(JobTest, JobRoundTripsAtEachPeerVersionAndRouteWord) {
    Job* j = sampleJob(2);
    j->get_ref("test");
    // Seven cases: versions 99, 150, 200 and 230 under one route word, then 230 under two further
    // words and 150 under one more. Each pair is set on the writer, the reader and the second
    // writer alike.
    struct Case {
        int version;
        int routeWord;
    } cases[] = {
        {99, 0x26000000}, {150, 0x26000000}, {200, 0x26000000}, {230, 0x26000000},
        {230, 0x27000000}, {230, 0x2100001f}, {150, 0x25000058},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "version " << k.version << " route word " << std::hex << k.routeWord);
        Bytes first = encodeJob(*j, k.version, k.routeWord);
        Job* back = decodeJob(first, k.version, k.routeWord);
        ASSERT_NE(nullptr, back);
        // Every field came back: the decoded job encodes to the same bytes.
        EXPECT_EQ(first, encodeJob(*back, k.version, k.routeWord));

        EXPECT_STREQ("host-a.7", back->id().c_str());
        ASSERT_NE(nullptr, back->credential());
        EXPECT_EQ(1001, back->credential()->uid());
        ASSERT_NE(nullptr, back->clusterInfo());
        EXPECT_EQ(1, back->clusterInfo()->scheddHistory().size());
        ASSERT_EQ(2, back->steps()->size());
        Step* s = back->steps()->first();
        // The back pointer must name the decoded job. The sender's job is still alive at this
        // point, so a link to it would not crash but would differ here.
        EXPECT_EQ(back, s->job());
        EXPECT_EQ(Step::STATE_RUNNING, s->state());
        EXPECT_EQ(Step::STATE_PENDING, s->previousState());
        string messages;
        EXPECT_STREQ("first; second", s->getMessages(messages).c_str());
        EXPECT_EQ(StepVars::STEPVARS_FLAG_SCALE_ACROSS, s->stepVars()->flags());
        EXPECT_EQ(1, s->nodes().size());
        ASSERT_EQ(2, s->nodes().first()->tasks().size());
        EXPECT_EQ(0, s->nodes().first()->tasks().last()->index());
        EXPECT_EQ(1, s->taskCounter());
        EXPECT_EQ(1, s->masterTaskIndicator());
        ASSERT_EQ(1, s->migrationNodes().size());
        EXPECT_EQ(1, s->migrationNodes().first()->machineUsages().size());
        ASSERT_EQ(1u, s->networkUsages().size());
        EXPECT_EQ(1LL << 40, s->networkUsages()[0]->networkId());
        EXPECT_EQ(1, s->networkUsages()[0]->userSpace());
        EXPECT_STREQ("MPI", s->networkUsages()[0]->protocol().c_str());
        EXPECT_EQ(1, s->machineStatus().size());
        EXPECT_EQ(StepVars::SYSTEM_HOLD, s->stepVars()->holdType());
        EXPECT_STREQ("u.fast", s->stepVars()->EnergyPolicyTag().c_str());
        EXPECT_EQ(10, s->stepVars()->energySavingPct());
        EXPECT_EQ(1500, s->stepVars()->wallClockLimit().hard);
        EXPECT_EQ(900, s->stepVars()->wallClockLimit().soft);
        EXPECT_TRUE(s->isEnergyOn());
        EXPECT_EQ(1800000, s->powerCPUFreq());
        EXPECT_EQ(80.5, s->estimatedPower());
        EXPECT_EQ(1.25, s->stepCPI());
        EXPECT_EQ(30, s->preemptedTime());
        EXPECT_EQ(1, s->acctFinished());
        EXPECT_EQ(1, s->recurring());
        EXPECT_STREQ("ckpt", s->stepVars()->ckptDir().c_str());
        ASSERT_EQ(2, back->executables().size());
        EXPECT_STREQ("/home/u/b.out", back->executables()[1].c_str());
        ASSERT_EQ(1u, s->machineUsages().size());
        ASSERT_EQ(1u, s->machineUsages()[0]->dispatchUsages().size());
        DispatchUsage* d = s->machineUsages()[0]->dispatchUsages()[0];
        EXPECT_EQ(5, stepUserSeconds(d->stepRusage()));
        ASSERT_EQ(1u, d->eventUsages().size());
        EXPECT_STREQ("vacate", d->eventUsages()[0]->name().c_str());
        // A null cursor stands before the first entry; next moves it onto that entry, and
        // attribute then reads the Status there.
        MachineStatusSet::cursor_t c = nullptr;
        s->machineStatus().next(c);
        ASSERT_NE(nullptr, s->machineStatus().attribute(c)->dispatchUsage());
        EXPECT_EQ(5, stepUserSeconds(s->machineStatus().attribute(c)->dispatchUsage()->stepRusage()))
            << "the Status's own copy of the dispatch usage";
        back->rel_ref("test");
    }
    j->rel_ref("test");
}

// Machine usages by name; the totals sum every dispatch of every machine.
TEST_F(JobTest, MachineUsagesAndTheirTotals) {
    Step* s = Step::allocate();
    s->get_ref("test");
    QvMachine* a = filedMachine("job-test-a");
    QvMachine* b = filedMachine("job-test-b");
    // Before the first insert the lookup finds nothing; a null machine gets null from insert and
    // find alike.
    EXPECT_EQ(nullptr, s->findMachineUsage(a));
    EXPECT_EQ(nullptr, s->insertMachineUsage(nullptr));
    MachineUsage* ua = s->insertMachineUsage(a);
    MachineUsage* ub = s->insertMachineUsage(b);
    EXPECT_EQ(ua, s->findMachineUsage(a));
    EXPECT_EQ(ub, s->findMachineUsage(b));
    EXPECT_EQ(nullptr, s->findMachineUsage(nullptr));

    // Step seconds add up to 10 + 20 + 300 = 330 and starter seconds to 1 + 2 + 4 = 7. Leaving out
    // or repeating one dispatch changes the sum, and so does mixing the two columns.
    struct Dispatch {
        MachineUsage* usage;
        long step_seconds;
        long starter_seconds;
    } dispatches[] = {{ua, 10, 1}, {ua, 20, 2}, {ub, 300, 4}};
    for (const Dispatch& k : dispatches) {
        DispatchUsage* d = DispatchUsage::allocate();
        struct rusage ru = {};
        ru.ru_utime.tv_sec = k.step_seconds;
        d->stepRusage()->usage(ru);
        ru.ru_utime.tv_sec = k.starter_seconds;
        d->starterRusage()->usage(ru);
        // A new capture for each pass, opened after the usage figures are set, so it holds what
        // this one addDispatchUsage logs and each count is exactly one.
        CapturedDefault log(D_REFCOUNT);
        k.usage->addDispatchUsage(d);
        EXPECT_EQ(1, log.log().count("void MachineUsage::addDispatchUsage(DispatchUsage*): DispatchUsage(")) ;
        EXPECT_EQ(1, log.log().count(") reference count incremented to 1\n"));
    }
    s->recalcUsageTotal();
    EXPECT_EQ(330, stepUserSeconds(s->stepRusage()));
    EXPECT_EQ(7, stepUserSeconds(s->starterRusage()));
    s->recalcUsageTotal();
    EXPECT_EQ(330, stepUserSeconds(s->stepRusage())) << "recomputed, not added again";
    s->rel_ref("test");
}

// A Status holds its own reference on the dispatch usage it points at.
TEST_F(JobTest, StatusHoldsItsDispatchUsage) {
    Status* st = Status::allocate();
    st->get_ref("test");
    DispatchUsage* first = DispatchUsage::allocate();
    first->get_ref("test");
    // The test's reference makes one and the Status adds the second. The replacement below must
    // bring the count back to one without freeing the object, which the test still reads.
    st->dispatchUsage(first);
    EXPECT_EQ(2, first->display_ref());
    st->dispatchUsage(DispatchUsage::allocate());
    EXPECT_EQ(1, first->display_ref()) << "the replaced one is released";
    EXPECT_FALSE(st->failureRollup());
    st->failureRollup(true);
    // Just the state is set on the received Status; its other members stay as constructed. update
    // must not carry those over the target's dispatch usage and rollup mark.
    Status received;
    received.state(Status::STATE_COMPLETED);
    st->update(received);
    EXPECT_NE(nullptr, st->dispatchUsage()) << "update keeps the Status's own dispatch usage";
    EXPECT_TRUE(st->failureRollup());
    first->rel_ref("test");
    st->rel_ref("test");
}

// What the last dispatch gave goes; the accounting stays.
TEST_F(JobTest, RemoveDispatchDataKeepsTheMachineUsages) {
    Step* s = sampleStep(0, "job-test-a");
    s->get_ref("test");
    MachineUsageSet::cursor_t c = nullptr;
    // sampleStep puts a machine on the migration node alone, so the ordinary node is given one
    // here; without it the later check for an empty list would prove nothing.
    Node* node = s->nodes().first();
    ASSERT_TRUE(node->machineUsages().insert_last(*filedMachine("job-test-b"), c));
    s->removeDispatchData();
    EXPECT_EQ(0, s->machineStatus().size());
    EXPECT_EQ(0, node->machineUsages().size());
    EXPECT_EQ(0, s->dispatchTime());
    EXPECT_EQ(1u, s->machineUsages().size());
    s->rel_ref("test");
}

TEST_F(JobTest, PrintedStepNamesItsStateAndMachines) {
    Step* s = sampleStep(3, "job-test-b");
    s->get_ref("test");
    string text;
    std::string printed = s->printMe(text).c_str();
    // Step 3 on job-test-b fixes the expected text: the id ends in .3, the saved state is the one
    // sampleStep stored, and accounting 3 is ACCTING_ON and ACCTING_DETAIL together.
    for (const char* part : {"Step host-a.7.3\n", "state RUNNING, previous PENDING, saved RUNNING",
                             "accounting 3, history written 1", "machine job-test-b: RUNNING\n"})
        EXPECT_NE(std::string::npos, printed.find(part)) << part << " in " << printed;
    s->rel_ref("test");
}

// No DCE: a credential starts no proxy, and the proxy class only counts.
TEST_F(JobTest, CredentialStartsNoProxy) {
    Credential* c = Credential::allocate();
    c->get_ref("test");
    Step* s = Step::allocate();
    EXPECT_EQ(nullptr, c->startProxy(s));
    c->proxyPurge();
    // No reference was taken on this step, so it is deleted directly rather than released.
    delete s;
    c->rel_ref("test");
    GetDceProcess* p = new GetDceProcess();
    EXPECT_EQ(1, p->get_ref("test"));
    EXPECT_EQ(-1, p->kill(15)) << "nothing runs";
    EXPECT_EQ(0, p->rel_ref("test"));
}

// A daemon's own classes: what it decodes comes from the slots it filled.
class DaemonStep : public Step {
public:
    // The subclass adds no behaviour; its type alone lets dynamic_cast tell which factory made the
    // object.
    static DaemonStep* make() { return new DaemonStep(); }
};
class DaemonJob : public Job {
public:
    static DaemonJob* make() { return new DaemonJob(); }
};

TEST_F(JobTest, DecodingMakesTheInstalledSubclasses) {
    Job* j = sampleJob(2);
    j->get_ref("test");
    Bytes bytes = encodeJob(*j, 230, 0x26000000);
    j->rel_ref("test");
    // Installed after the encoding, so the sender is a plain Job and the subclasses can come from
    // decoding alone. The slots outlive the test, hence they are emptied right after the decode
    // and before the ASSERT, which on failure would return with the factories still in place.
    Job::install(&DaemonJob::make);
    Step::install(&DaemonStep::make);
    Job* back = decodeJob(bytes, 230, 0x26000000);
    // The type is spelled out because a bare nullptr gives the template nothing to deduce it from.
    Job::install<Job>(nullptr);
    Step::install<Step>(nullptr);
    ASSERT_NE(nullptr, back);
    EXPECT_NE(nullptr, dynamic_cast<DaemonJob*>(back));
    ASSERT_EQ(2, back->steps()->size());
    JobStepList::cursor_t c = nullptr;
    for (Step* s = back->steps()->next(c); s != nullptr; s = back->steps()->next(c))
        EXPECT_NE(nullptr, dynamic_cast<DaemonStep*>(s));
    back->rel_ref("test");
}

// ---- The running transaction's filter -------------------------------------

class FilteringTransaction : public TransAction {
public:
    // Refuses just an element that is a Context of the credential subtype, and that only while the
    // flag is set. An element that is no Context casts to null and is let through.
    int enableRoute(Element* element) override {
        Context* c = dynamic_cast<Context*>(element);
        return refuseCredential && c != nullptr && c->sub_type() == QV_CredentialType ? 0 : 1;
    }
    // An empty list is reported as null, meaning no id filter. Handing out the empty vector
    // instead would make the encoder find no id in it and leave out every field.
    Vector<int>* specificationVector() override { return wanted.size() > 0 ? &wanted : nullptr; }
    void do_command() override {}

    bool refuseCredential = false;
    Vector<int> wanted;
};

TEST_F(JobTest, EncodersHonourTheRunningTransactionsFilter) {
    Job* j = sampleJob(1);
    j->get_ref("test");
    // The id list applies inside nested records too: with the job id, steps and step id wanted,
    // the step arrives with its id but without its name. In that case the credential is missing
    // because its id is not listed, whereas in the second case enableRoute refuses it.
    struct Case {
        const char* what;
        std::vector<int> wanted;
        bool refuseCredential;
        bool hasName, hasCredential, hasSteps;
        bool stepHasName;
    } cases[] = {
        {"no filter", {}, false, true, true, true, true},
        {"the credential refused", {}, true, true, false, true, true},
        {"only ids and steps", {QV_VarJobId, QV_VarJobSteps, QV_VarStepId}, false, false, false, true, false},
        {"only the name", {QV_VarJobName}, false, true, false, false, false},
    };
    for (int version : {99, 150, 200, 230}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.what << " at " << version);
            FilteringTransaction t;
            t.refuseCredential = k.refuseCredential;
            for (int id : k.wanted) t.wanted.insert(id);
            // The filter is in force for the encoding alone. The previous transaction is put back
            // before decoding, so the reader runs without the filter, and before t, a local of
            // this pass, goes out of scope while the thread still points at it.
            TransAction* previous = Thread::getThread()->setTransaction(&t);
            Bytes bytes = encodeJob(*j, version, 0x26000000);
            Thread::getThread()->restoreTransaction(previous);

            Job* back = decodeJob(bytes, version, 0x26000000);
            ASSERT_NE(nullptr, back);
            EXPECT_EQ(k.hasName, back->name() == "sample");
            EXPECT_EQ(k.hasCredential, back->credential() != nullptr);
            EXPECT_EQ(k.hasSteps ? 1 : 0, back->steps()->size());
            // The step's fields are looked at just when the case expects a step, since an empty
            // list has no first one to read.
            if (k.hasSteps) {
                Step* s = back->steps()->first();
                EXPECT_STREQ("host-a.7.0", s->id().c_str());
                EXPECT_EQ(k.stepHasName, s->name() == "step0");
            }
            back->rel_ref("test");
        }
    }
    j->rel_ref("test");
}

// ---- Reference counts -------------------------------------------------------

TEST_F(JobTest, LastJobReleaseDeletesAndTracesTheFormerAddress) {
    CapturedDefault log(D_REFCOUNT);
    ProbeJob* j = new ProbeJob();
    j->id("host-a.9");
    // The text is made while the job still lives; the release trace must show this same address
    // even though that release ends in the destructor.
    char address[64];
    snprintf(address, sizeof(address), "host-a.9(%p)", (void*)j);
    int before = ProbeJob::destroyed;
    EXPECT_EQ(1, j->get_ref("holder"));
    // The last release returns 0, and a null label appears in the trace as the word NULL.
    EXPECT_EQ(0, j->rel_ref(nullptr));
    EXPECT_EQ(before + 1, ProbeJob::destroyed);
    EXPECT_EQ(1, log.log().count(std::string("+REF(JOB): ") + address + ": count incremented to 1, label holder.\n"));
    EXPECT_EQ(1, log.log().count(std::string("-REF(JOB): ") + address + ": count decremented to 0, label NULL.\n"));
}

TEST_F(JobTest, StepReferencesAreTracedWithTheStepId) {
    CapturedDefault log(D_REFCOUNT);
    Step* s = Step::allocate();
    s->id("host-a.9.0");
    s->get_ref("a");
    s->get_ref("b");
    s->rel_ref("b");
    s->rel_ref("a");
    // The captured lines are checked after the last release, when s may no longer be used, so the
    // expected id is written out here rather than read from the step.
    EXPECT_EQ(1, log.log().count("+REF(STEP): host-a.9.0: count incremented to 2, label b.\n"));
    EXPECT_EQ(1, log.log().count("-REF(STEP): host-a.9.0: count decremented to 0, label a.\n"));
}

TEST(JobDeathTest, ReleaseBelowZeroAborts) {
    // The threadsafe style runs each death statement in a re-executed test program, which avoids
    // carrying on in a bare fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A new step has a count of zero, so the very first release already takes it below.
    EXPECT_DEATH(
        {
            Step* s = Step::allocate();
            s->rel_ref("unpaired");
        },
        "");
    EXPECT_DEATH(
        {
            Job* j = Job::allocate();
            j->rel_ref("unpaired");
        },
        "");
}

TEST_F(JobTest, CredentialIsHeldOnceAndTheOldOneReleased) {
    Job* j = Job::allocate();
    j->get_ref("test");
    Credential* first = Credential::allocate();
    Credential* second = Credential::allocate();
    first->get_ref("test");
    second->get_ref("test");
    j->credential(*first);
    j->credential(*first);  // the same one again keeps one reference
    // The test's own reference plus the job's gives 2; a second reference for the repeated call
    // would show as 3.
    EXPECT_EQ(2, first->display_ref());
    j->credential(*second);
    EXPECT_EQ(1, first->display_ref());
    EXPECT_EQ(2, second->display_ref());
    j->rel_ref("test");
    // The job's end gives back its reference on the credential, leaving the test's.
    EXPECT_EQ(1, second->display_ref());
    first->rel_ref("test");
    second->rel_ref("test");
}

TEST_F(JobTest, StepsHeldElsewhereOutliveTheirJob) {
    // Also when the sender marked the step list as owning its steps.
    for (int senderOwner : {-1, 0, 1}) {
        SCOPED_TRACE(senderOwner);
        Job* j = sampleJob(2);
        j->get_ref("test");
        // -1 uses the job as it was built; 0 and 1 send it through the coding with that owner
        // mark, and the decoded list must report no ownership either way.
        if (senderOwner >= 0) {
            Bytes bytes = encoded([&](QvStream& out) {
                out.routeListOwner(senderOwner);
                return j->route(out) != 0;
            });
            // The original is released before j takes the decoded job, or the last pointer to it
            // would be lost.
            j->rel_ref("test");
            j = decodeJob(bytes, 230, 0);
            ASSERT_NE(nullptr, j);
            EXPECT_EQ(0, j->steps()->isOwner());
        }
        Step* s = j->steps()->first();
        // This reference must be taken while the job lives; it is what keeps the step alive when
        // the job lets go of its list.
        s->get_ref("test");
        EXPECT_EQ(j, s->job());
        j->rel_ref("test");
        // The job is gone; its step is not, and no longer points at it.
        EXPECT_EQ(nullptr, s->job());
        EXPECT_EQ(1, s->display_ref());
        s->rel_ref("test");
    }
}

// ---- Job and step members -------------------------------------------------

TEST_F(JobTest, ResmgrJobIdIsStableAndKeepsAFixedId) {
    // The result is the id followed by @ and the host. A zero fixed mark lets the id be rebuilt
    // from host and number, 12 here, while a nonzero one keeps it, even when it names another
    // host.
    struct Case {
        const char* what;
        const char* id;
        int fixed;
        const char* expected;
    } cases[] = {
        {"built from host and number", "", 0, "host-a.12@host-a"},
        {"an old id is rebuilt", "stale.1", 0, "host-a.12@host-a"},
        {"a fixed id is kept", "other-host.3", 1, "other-host.3@host-a"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Job* j = Job::allocate();
        j->get_ref("test");
        j->host("host-a");
        j->number(12);
        j->id(k.id);
        j->idFixed(k.fixed);
        // Copied into a separate string so that the second call cannot change what it is compared
        // with; that call must not add the suffix again.
        std::string first = j->resmgrjobid().c_str();
        EXPECT_EQ(k.expected, first);
        EXPECT_EQ(first, std::string(j->resmgrjobid().c_str()));
        j->rel_ref("test");
    }
}

TEST(StepTest, StateNames) {
    // Indexed by the state's value, so the order is part of the check. A surplus name would not
    // compile, and a missing one leaves a null entry that equals no name.
    const char* expected[Step::STATE_COUNT] = {
        "IDLE",           "PENDING",        "STARTING",        "RUNNING",         "COMPLETE_PENDING",
        "REJECT_PENDING", "REMOVE_PENDING", "VACATE_PENDING",  "COMPLETED",       "REJECTED",
        "REMOVED",        "VACATED",        "CANCELED",        "NOTRUN",          "TERMINATED",
        "UNEXPANDED",     "SUBMISSION_ERR", "HOLD",            "DEFERRED",        "NOTQUEUED",
        "PREEMPTED",      "PREEMPT_PENDING", "RESUME_PENDING", "MIGRATE_PENDING", "MIGRATE_RUNNING",
        "MIGRATE_PAUSED", "MIGRATE_TERMINATING",
    };
    for (int s = 0; s < Step::STATE_COUNT; s++) EXPECT_STREQ(expected[s], Step::stateName(s)) << s;
    // One below and one past the valid range, 0 to STATE_COUNT - 1.
    EXPECT_STREQ("UNKNOWN", Step::stateName(-1));
    EXPECT_STREQ("UNKNOWN", Step::stateName(Step::STATE_COUNT));
}

TEST(StepTest, StateChangeMovesCurrentToPreviousAndTraces) {
    CapturedDefault log(D_FULLDEBUG);
    Step* s = Step::allocate();
    s->get_ref("test");
    s->id("h.1.0");
    s->state(Step::STATE_PENDING);
    time_t changed = s->stateChangeTime();
    EXPECT_NE(0, changed);
    s->state(Step::STATE_RUNNING);
    EXPECT_EQ(Step::STATE_RUNNING, s->state());
    EXPECT_EQ(Step::STATE_PENDING, s->previousState());
    // The trace shows the states as they stood before the move, then the new one: IDLE from the
    // fresh step, PENDING from the first call, RUNNING now.
    EXPECT_EQ(1, log.log().count("QV: Step h.1.0: state change IDLE(old)->PENDING(cur)->RUNNING(new)\n"));
    // The same state again changes and traces nothing.
    log.log().clear();
    s->state(Step::STATE_RUNNING);
    EXPECT_EQ(Step::STATE_PENDING, s->previousState());
    EXPECT_EQ(0, log.log().count("state change"));
    s->rel_ref("test");
}

TEST(StepTest, PlainStepAnswersAndUserHold) {
    Step* s = Step::allocate();
    s->get_ref("test");
    EXPECT_EQ(1, s->size());
    EXPECT_EQ(0, s->switchTableCount());
    EXPECT_EQ(nullptr, s->getFirstJobStep());
    EXPECT_EQ(nullptr, s->getNextJobStep());
    EXPECT_EQ(-1, s->writeLockHolder());
    // Starts with the system hold set, so that the user hold is seen to add and remove its own bit
    // and leave the other.
    s->flags(Step::FLAG_SYSTEM_HOLD);
    s->setUserHold(1);
    EXPECT_EQ(Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD, s->flags());
    EXPECT_NE(0, s->holdTime());
    s->setUserHold(0);
    EXPECT_EQ(Step::FLAG_SYSTEM_HOLD, s->flags());
    s->rel_ref("test");
}

// A step is named in its list by its id: only a string element of that
// text matches, and the key it gives is that element.
TEST(StepTest, KeyAndMatches) {
    Step* s = Step::allocate();
    s->get_ref("test");
    s->id("h1.4.0");
    // The key goes in as the first case, so the loop discards it along with the other elements;
    // the null key passes through discard as well.
    Element* key = s->key();
    struct Case {
        const char* what;
        Element* key;
        int matches;
    } cases[] = {
        {"its own key", key, 1},
        {"the same text", Element::allocate_string("h1.4.0"), 1},
        {"another text", Element::allocate_string("h1.4.1"), 0},
        {"a prefix", Element::allocate_string("h1.4"), 0},
        {"an integer", Element::allocate_int(0), 0},
        {"no key", nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.matches, s->matches(c.key)) << c.what;
        Element::discard(c.key);
    }
    s->rel_ref("test");
}

TEST(StepTest, MessagesAppendUnderTheirOwnTracedLock) {
    CapturedDefault log(D_LOCK);
    Step* s = Step::allocate();
    s->get_ref("test");
    s->messages("a");
    s->messages("b");
    string out;
    EXPECT_STREQ("ab", s->getMessages(out).c_str());
    // Two appends take the write lock and one read takes the read lock, so three releases are
    // traced. The numbers and signatures belong to the fixed trace text and must match character
    // for character.
    EXPECT_EQ(2, log.log().count("LOCK: (void Step::messagesLock(const char*), 1743) Attempting to lock messages "
                                 "lock in void Step::messages(const String&) for write"));
    EXPECT_EQ(1, log.log().count("LOCK: (void Step::messagesReadLock(const char*), 1755) Attempting to lock "
                                 "messages lock in const String& Step::getMessages(String&) for read"));
    EXPECT_EQ(3, log.log().count("LOCK: (void Step::messagesUnlock(const char*), 1749) Releasing lock on messages"));
    s->rel_ref("test");
}

TEST(StepTest, ContextLocksSkipTheHistoryStreamAndTheWriteLockHolder) {
    struct Case {
        const char* what;
        int routeWord;
        bool holderIsMe;
        bool locks;
    } cases[] = {
        {"job history stream", 0x27000000, false, false},
        {"job store stream", 0x26000000, false, true},
        {"the write-lock holder", 0x26000000, true, false},
        {"another thread holds the write lock", 0x2100001f, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CapturedDefault log(D_LOCK);
        ProbeStep* s = new ProbeStep();
        s->get_ref("test");
        s->id("h.2.0");
        // Adding 1000 gives an id that differs from this thread's. The lock itself is free in each
        // case; the probe merely reports a holder, so the step has to decide by that answer and
        // the stream's route word.
        s->holder = k.holderIsMe ? Thread::currentThreadId() : Thread::currentThreadId() + 1000;
        // The stream starts without a buffer, and whatever dptr points at afterwards is freed at
        // the end of the pass; free does nothing for null.
        datum data{nullptr, 0};
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(k.routeWord);

        s->contextLock(&stream);
        // A free lock has the value 1 and a write-held one 0, so 1 here means that contextLock
        // left it alone.
        EXPECT_EQ(k.locks ? 0 : 1, s->lockValue());
        // The unlock has to reach the same decision as the lock: releasing a lock that was skipped
        // would raise the value above 1.
        s->contextUnLock(&stream);
        EXPECT_EQ(1, s->lockValue());
        s->contextReadLock(&stream);
        s->contextUnLock(&stream);
        EXPECT_EQ(1, s->lockValue());

        // Each lock line appears once when locking takes place and not at all otherwise.
        // contextUnLock ends both the write and the read hold, hence twice this figure for its
        // line.
        int traced = k.locks ? 1 : 0;
        EXPECT_EQ(traced, log.log().count("virtual void Step::contextLock(QvStream*)-1693: Attempting to lock Step "
                                          "h.2.0 for write, value = 1\n"));
        EXPECT_EQ(traced, log.log().count("virtual void Step::contextLock(QvStream*): Got Step write lock, value = 0\n"));
        EXPECT_EQ(traced, log.log().count("virtual void Step::contextReadLock(QvStream*)-1703: Attempting to lock "
                                          "Step h.2.0 for read"));
        EXPECT_EQ(2 * traced, log.log().count("virtual void Step::contextUnLock(QvStream*)-1713: Releasing lock on "
                                              "Step h.2.0 , value = "));
        if (!k.locks) {
            EXPECT_EQ(0u, log.log().taken().size());
        }
        s->rel_ref("test");
        free(data.dptr);
    }
}

// ---- Parts -------------------------------------------------------------------

TEST(StepVarsTest, ClusterOptionSetsOrClearsScaleAcross) {
    // Case is ignored but the whole text must match: a prefix or a trailing blank clears the bit.
    // The text itself is kept as given, whether or not it is recognised.
    struct Case {
        const char* option;
        bool scaleAcross;
    } cases[] = {
        {"SCALE_ACROSS", true}, {"scale_across", true}, {"Scale_Across", true},
        {"", false},            {"scale", false},        {"scale_across ", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.option);
        StepVars* v = StepVars::allocate();
        v->get_ref("test");
        // The scale-across bit starts opposite to the expected result, so the call must really set
        // or clear it to pass.
        v->flags(StepVars::STEPVARS_FLAG_COSCHEDULE | (k.scaleAcross ? 0 : StepVars::STEPVARS_FLAG_SCALE_ACROSS));
        v->clusterOption(k.option);
        EXPECT_STREQ(k.option, v->clusterOption().c_str());
        EXPECT_EQ(k.scaleAcross, (v->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0);
        EXPECT_NE(0, v->flags() & StepVars::STEPVARS_FLAG_COSCHEDULE);  // other bits stay
        v->rel_ref("test");
    }
}

TEST(ReservationTest, ActualEndTimeIsStoredUnderTheTracedLock) {
    CapturedDefault log(D_LOCK);
    Reservation* r = Reservation::allocate();
    r->get_ref("test");
    r->id("host-a.3.r");
    r->setActualReservationEndTime(1700000500);
    EXPECT_EQ(1700000500, r->actualEndTime());
    // Shared by the three traces. The value goes from 1, free, to 0 while held, and the release
    // line still shows 0 because it gives the value from before the lock is handed back.
    const char* fn = "void Reservation::setActualReservationEndTime(time_t)";
    EXPECT_EQ(1, log.log().count(std::string("RES: ") + fn +
                                 ": Attempting to lock Reservation host-a.3.r for write, value = 1\n"));
    EXPECT_EQ(1, log.log().count(std::string("RES: ") + fn + ": Got Reservation write lock, value = 0\n"));
    EXPECT_EQ(1, log.log().count(std::string("RES: ") + fn + ": Releasing lock on Reservation host-a.3.r , value = 0\n"));
    r->rel_ref("test");
}

TEST_F(JobTest, PartsRoundTripAloneAtEachPeerVersion) {
    Reservation* r = Reservation::allocate();
    r->get_ref("test");
    r->id("host-a.3.r");
    r->owner("u");
    r->startTime(1700000000);
    r->duration(3600);
    r->setActualReservationEndTime(1700003600);
    ClusterInfo* info = ClusterInfo::allocate();
    info->get_ref("test");
    info->schedulingCluster("west");
    info->appendScheddHistory("a");
    info->appendScheddHistory("b");
    info->requestedClusterList().insert("west");
    info->metricRequest(1);
    Credential* cred = Credential::allocate();
    cred->get_ref("test");
    cred->userName("alice");
    cred->uid(1001);
    cred->groupName("users");
    StepVars* vars = new StepVars();
    vars->get_ref("test");
    vars->clusterOption("scale_across");
    Step* step = sampleStep(3, "job-test-a");
    step->get_ref("test");
    // The same five records serve all four versions, twenty round trips in all, and keep the
    // test's references until the end.
    Context* records[] = {r, info, cred, vars, step};
    for (int version : {99, 150, 200, 230}) {
        for (Context* c : records) {
            SCOPED_TRACE(testing::Message() << c->type_name() << " at " << version);
            // Used for the original and the decoded record alike, so both are written at the same
            // version and with the route word a new stream has.
            auto write = [&](Context& x) {
                return encoded([&](QvStream& out) {
                    out.peerVersion(version);
                    return x.route(out) != 0;
                });
            };
            Bytes first = write(*c);
            DecodeStream in(first);
            (*in).peerVersion(version);
            Element* e = nullptr;
            ASSERT_TRUE(Element::route_decode(*in, e));
            Context* back = dynamic_cast<Context*>(e);
            ASSERT_NE(nullptr, back);
            // Taken so that the release at the end of the pass has a reference to give back and
            // frees the decoded record.
            back->get_ref("test");
            EXPECT_EQ(c->sub_type(), back->sub_type());
            EXPECT_EQ(first, write(*back));
            back->rel_ref("test");
        }
    }
    r->rel_ref("test");
    info->rel_ref("test");
    cred->rel_ref("test");
    vars->rel_ref("test");
    step->rel_ref("test");
}

}  // namespace
