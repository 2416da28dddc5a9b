// The history files in one process, on a daemon object that is never
// started: the job records read back with the library's record stream, the
// bracket of a transfer (init .. complete), the file mode, the reservation
// lines, an append that fails, with its mail, until a reading of the
// configuration turns accounting on again, and the master's accounting
// switches run through their transactions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfigSegments.h"
#include "HistoryRecords.h"
#include "AccountingControlInboundTransactions.h"
#include "JobHistoryFile.h"
#include "LoopbackBlock.h"
#include "MailSink.h"
#include "ReservationHistoryFile.h"
#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "config/QvConfig.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "config/QvMachine.h"
#include "sdo/Element.h"
#include "sdo/QvType.h"
#include "job/DispatchUsage.h"
#include "job/EventUsage.h"
#include "job/Reservation.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFixtures.h"
#include "support/PrivateIpc.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"
#include "support/StreamPair.h"
#include "thread/SemaphoreConfig.h"
#include "util/MailSettings.h"

namespace {

// The daemon with the steps of a reading of the configuration in reach.
class HistoryDaemon : public WmDaemon {
public:
    HistoryDaemon() : WmDaemon(1) {}
    using QvNetProcess::readConfiguration;
};

// Makes the one daemon object before the first test runs. The tests all share it, so a test that
// turns accounting on must have it off again by its end, or the next one starts with the wrong
// flags.
class DaemonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { daemon = new HistoryDaemon; }
    static HistoryDaemon* daemon;
};
HistoryDaemon* DaemonEnvironment::daemon = nullptr;
// Registered during static initialisation, so the environment is known before the tests are run.
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

HistoryDaemon& wm() { return *DaemonEnvironment::daemon; }

// A batch job "<host>.<number>" of `steps` idle steps that want accounting.
WmJob* makeJob(const std::string& host, int number, int steps) {
    WmJob* job = static_cast<WmJob*>(Job::allocate());
    // This reference belongs to the caller, who gives it back with rel_ref("test"), directly or
    // through removeJob.
    job->get_ref("test");
    job->host(host.c_str());
    job->number(number);
    job->id((host + "." + std::to_string(number)).c_str());
    job->step_type = Job::BATCH;
    for (int i = 0; i < steps; i++) {
        WmStep* step = static_cast<WmStep*>(Step::allocate());
        // Step ids count from 0: makeJob("history", 1, 3) gives history.1.0, history.1.1 and
        // history.1.2.
        step->id((host + "." + std::to_string(number) + "." + std::to_string(i)).c_str());
        step->state(Step::STATE_IDLE);
        step->acctEnum(Step::ACCTING_ON);
        job->addStep(step);
        step->job(job);
    }
    return job;
}

// Rebuilds the id makeJob gave step i, so job history.1 with i = 1 gives history.1.1.
std::string stepId(WmJob* job, int i) {
    return job->id().c_str() + std::string(".") + std::to_string(i);
}

// Ends a filed step through the daemon's own state change, as a status
// report does: under the step lock.
void endStep(WmJob* job, int i) {
    ScheddStep* ss = wm().findStep(string(stepId(job, i).c_str()), "test");
    // A fatal assertion returns from this helper alone; the calling test carries on after it.
    ASSERT_NE(nullptr, ss);
    ss->Lock("test");
    wm().requeueStep(ss, Step::STATE_COMPLETED);
    ss->UnLock("test");
    ss->rel_stepRef("test");
}

// For a job that its test leaves unfinished. It is unfiled while the test's reference still keeps
// it alive; tests that end their job with terminateJob just drop the reference.
void removeJob(WmJob* job) {
    unfileJob(wm(), job);
    job->rel_ref("test");
}

// A path that cannot be examined gives -1, which keeps a missing file apart from an empty one, 0.
off_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Reads byte by byte, so blanks and newlines are kept. A missing file and an empty one both give
// an empty string.
std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Job accounting on, and the daemon's job history file at `path`.
class JobHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        wm().acctOn(true);
        wm().jobHistory = HistoryFile::create<JobHistoryFile>(string(path().c_str()));
    }
    void TearDown() override {
        // discard takes the file's lock, so a test that called init must have called complete
        // before it ends, or this would wait for ever.
        HistoryFile::discard(wm().jobHistory);
        wm().acctOn(false);
    }
    std::string path() const { return dir.path("history"); }
    // gtest builds a new fixture object for each test, so each has its own folder and starts with
    // an empty history file.
    ScratchDir dir;
};

// Follows three steps through the ways a record is made or held back. jobRecords gives one list
// per record, the job's id followed by the ids of the steps in it, so a second step in a record
// would show as a third entry.
TEST_F(JobHistoryTest, AnEndedStepIsOneRecordOfItsJobWithThatStepAlone) {
    WmJob* job = makeJob("history", 1, 3);
    // Files the job with the daemon; endStep looks its steps up there.
    ASSERT_EQ(0, wm().insertJob(job, 0));
    endStep(job, 1);
    // Put back into an end state: the mark keeps it from a second record.
    endStep(job, 1);
    std::vector<std::vector<std::string>> records = jobRecords(path());
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((std::vector<std::string>{"history.1", "history.1.1"}), records[0]);

    // A step without the accounting bits is not written.
    JobStepList::cursor_t cursor = nullptr;
    // A null cursor starts at the front of the list, so this is history.1.0.
    Step* first = job->steps()->next(cursor);
    first->acctEnum(0);
    endStep(job, 0);
    // A step passed over for want of accounting bits is not marked as recorded either.
    EXPECT_EQ(0, first->acctFinished());
    EXPECT_EQ(1u, jobRecords(path()).size());

    // The job's end writes the one step left, under its own step lock.
    wm().terminateJob(job, 1, false);
    records = jobRecords(path());
    ASSERT_EQ(2u, records.size());
    // Step 0 has no accounting bits and step 1 is already marked, which leaves history.1.2 for the
    // second record.
    EXPECT_EQ((std::vector<std::string>{"history.1", "history.1.2"}), records[1]);
    job->rel_ref("test");
}

// Lies apart from the reply 1 that the cases expect. When the order itself cannot be written,
// runSwitch returns one less, -101, so a broken setup is not taken for a missing reply.
const int NO_REPLY = -100;

// What a switch order carries: an integer element, a string element, or a
// tag of no type this process knows (an element that cannot be read).
enum SwitchBody { INTEGER, TEXT, UNREADABLE };

// One accounting switch of class T as its driver runs the body, over a
// socket pair: the reply int (NO_REPLY when none came) and the status.
template <class T>
int runSwitch(SwitchBody kind, int value, int& status) {
    // The test writes the order and reads the reply at the client end, while the transaction works
    // on the server end.
    StreamPair pair;
    QvStream& out = *pair.client;
    bool written = false;
    if (kind == INTEGER) {
        Element* e = Element::allocate_int(value);
        written = out.route(e);
        e->deallocate();
    } else if (kind == TEXT) {
        Element* e = Element::allocate_string("on");
        written = out.route(e);
        e->deallocate();
    } else {
        // Two bare ints go out in place of an element: the first stands where the reader looks for
        // a type tag.
        int tag = 9999;
        written = out.route(tag) && out.route(value);
    }
    if (!written || !out.endofrecord(TRUE)) return NO_REPLY - 1;
    T* order = new T(*pair.server, nullptr);
    // Holding a reference keeps the order alive after do_command, so that its status can still be
    // read.
    order->get_ref("test");
    order->do_command();
    status = order->getStatus();
    order->rel_ref("test");
    struct pollfd ready = {pair.clientFd->fd(), POLLIN, 0};
    // do_command has returned on this same thread, so any reply is already in the socket and a
    // timeout of 0 is enough. Without the poll, reading when no reply was sent would block the
    // test.
    if (poll(&ready, 1, 0) != 1) return NO_REPLY;
    int reply = NO_REPLY;
    out.decode();
    if (!out.route(reply) || !out.skiprecord()) return NO_REPLY;
    return reply;
}

// One row of the switch table. Both flag fields hold only the A_ON and A_RES bits, so a row also
// shows that the other kind of accounting was left alone.
struct SwitchCase {
    const char* name;
    bool reservation;  // 145, else 113
    SwitchBody body;
    int value;
    int flags_before;
    int flags_after;
    int reply;
};

// Runs each row from a known pair of flags and compares reply, status and flags. The row with
// value 7 starts from A_ON, sends 7 to the reservation switch and expects A_ON and A_RES together
// with reply 1. A string is still answered with 1 though it changes nothing; only an unreadable
// element gets no reply.
TEST(AccountingSwitchTest, EachSwitchChangesItsOwnBitAndOnlyForAnInteger) {
    const int ON = QvNetProcess::A_ON, RES = QvNetProcess::A_RES;
    const SwitchCase cases[] = {
        {"job accounting off leaves reservations on", false, INTEGER, 0, ON | RES, RES, 1},
        {"job accounting on", false, INTEGER, 1, RES, ON | RES, 1},
        {"reservation accounting off leaves jobs on", true, INTEGER, 0, ON | RES, ON, 1},
        {"any nonzero value turns it on", true, INTEGER, 7, ON, ON | RES, 1},
        {"a string element changes nothing", false, TEXT, 0, ON, ON, 1},
        {"a string element changes nothing (145)", true, TEXT, 0, 0, 0, 1},
        {"an unreadable element: no reply, failed", false, UNREADABLE, 0, ON, ON, NO_REPLY},
        {"an unreadable element (145)", true, UNREADABLE, 1, 0, 0, NO_REPLY},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags are set anew for each row, since the daemon is shared and still has what the
        // last row left.
        wm().acctOn(c.flags_before & ON);
        wm().acctResOn(c.flags_before & RES);
        // Starts nonzero, so a row that expects failure passes only if the transaction really
        // reported 0.
        int status = -1;
        int reply = c.reservation
                        ? runSwitch<ControlReservationAccountingCommand>(c.body, c.value, status)
                        : runSwitch<ControlAccountingCommand>(c.body, c.value, status);
        EXPECT_EQ(c.reply, reply);
        EXPECT_EQ(c.reply == NO_REPLY ? 0 : 1, status != 0);
        // The mask leaves out any other accounting flag the daemon may carry.
        EXPECT_EQ(c.flags_after, wm().acctFlags() & (ON | RES));
    }
    wm().acctOn(false);
    wm().acctResOn(false);
}

// Switches accounting off, on and off again with real orders instead of setting the flag directly,
// and counts the records after each change.
TEST_F(JobHistoryTest, WithJobAccountingSwitchedOffAnEndedStepWritesNoRecord) {
    WmJob* job = makeJob("switched", 1, 3);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    int status = 0;
    ASSERT_EQ(1, runSwitch<ControlAccountingCommand>(INTEGER, 0, status));
    endStep(job, 0);
    EXPECT_EQ(0u, jobRecords(path()).size());

    ASSERT_EQ(1, runSwitch<ControlAccountingCommand>(INTEGER, 1, status));
    endStep(job, 1);
    EXPECT_EQ(1u, jobRecords(path()).size());

    // The job's end writes its steps only while accounting is on.
    ASSERT_EQ(1, runSwitch<ControlAccountingCommand>(INTEGER, 0, status));
    wm().terminateJob(job, 1, false);
    // Steps 0 and 2 have no record yet, but with accounting off the job's end adds none, so the
    // count stays at the one for step 1.
    EXPECT_EQ(1u, jobRecords(path()).size());
    job->rel_ref("test");
}

// Shows that a result of -1 does not release the lock: an append from another thread has to wait
// until complete is called.
TEST_F(JobHistoryTest, InitOnAnEmptyFileAnswersMinusOneAndHoldsTheLockUntilComplete) {
    JobHistoryFile* file = wm().jobHistory;
    EXPECT_EQ(-1, file->init());
    WmJob* job = makeJob("held", 1, 1);
    JobStepList::cursor_t cursor = nullptr;
    Step* step = job->steps()->next(cursor);
    std::atomic<bool> appended{false};
    // The append needs a thread of its own, because on this one it would wait for the lock that
    // init left held here. Up to the join the checks are EXPECT, not ASSERT: returning early would
    // destroy a joinable std::thread, and that ends the process.
    std::thread appender([&] {
        file->append(step);
        appended = true;
    });
    // Here the wait is meant to run out, which is why it is short; the one after complete is a
    // generous upper limit that normally ends early.
    EXPECT_FALSE(qvharness::waitUntil([&] { return appended.load(); }, 300));
    file->complete(0);
    EXPECT_TRUE(qvharness::waitUntil([&] { return appended.load(); }, 10000));
    // The thread uses the step and the file, so it must be finished before they are examined and
    // released.
    appender.join();
    EXPECT_EQ(1u, jobRecords(path()).size());
    EXPECT_EQ(1, step->acctFinished());
    job->rel_ref("test");
}

TEST_F(JobHistoryTest, CompleteEmptiesTheFileOnlyWhenAskedTo) {
    struct Case {
        int truncate;
        // The text "records" is 7 bytes long, so 7 means untouched. The row with 5 shows that any
        // nonzero value empties the file, not just 1.
        off_t size_after;
    } cases[] = {{0, 7}, {1, 0}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("truncate " + std::to_string(c.truncate));
        dir.write("history", "records");
        JobHistoryFile* file = wm().jobHistory;
        ASSERT_EQ(1, file->init());
        // Seeking by 0 from the current place only reports the offset. init moved to the end to
        // measure the file, so 0 proves that it went back to the start.
        EXPECT_EQ(0, file->fileDesc()->lseek(0, SEEK_CUR));
        file->complete(c.truncate);
        EXPECT_EQ(c.size_after, sizeOf(path()));
        // Job accounting is on: the file stays open for the next append.
        EXPECT_NE(nullptr, file->fileDesc());
    }
    // With job accounting off, complete closes the file.
    dir.write("history", "records");
    wm().acctOn(false);
    // init opens the file whether accounting is on or not; the flag matters only when complete
    // decides about closing.
    ASSERT_EQ(1, wm().jobHistory->init());
    wm().jobHistory->complete(0);
    EXPECT_EQ(nullptr, wm().jobHistory->fileDesc());
}

// Builds usage for one machine with one dispatch and two events, then compares the whole trace
// that append prints, line by line and in order.
TEST_F(JobHistoryTest, TheUsageTraceGivesEachMachineDispatchAndEvent) {
    WmJob* job = makeJob("usage", 1, 1);
    JobStepList::cursor_t cursor = nullptr;
    Step* step = job->steps()->next(cursor);
    QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine("usagehost"));
    ASSERT_NE(nullptr, machine);
    DispatchUsage* dispatch = DispatchUsage::allocate();
    // Everything starts at zero, so the two values set below are the only ones that can show up as
    // nonzero.
    struct rusage ru = {};
    ru.ru_utime.tv_sec = 5;
    // 42 microseconds must print as 0.000042, which checks that the fraction is padded to six
    // digits.
    ru.ru_stime.tv_usec = 42;
    dispatch->stepRusage()->usage(ru);
    for (const char* name : {"vacate", "resume"}) {
        EventUsage* event = EventUsage::allocate();
        event->name(name);
        dispatch->addEventUsage(event);
    }
    step->insertMachineUsage(machine)->addDispatchUsage(dispatch);

    // Capturing starts after the usage is built, so the list holds only what append prints.
    CapturedDefault captured(0x8020000000ULL);
    wm().jobHistory->append(step);
    std::string zero = " starter stime =      0.000000, utime =      0.000000\n";
    // The 5 seconds and 42 microseconds appear only in the dispatch's step line. The overall lines
    // stay at zero, because the test gives the step itself no usage.
    EXPECT_EQ((std::vector<std::string>{
                  "Job Step Id: usage.1.0\n",
                  "Overall Step -\n" + zero + " step stime =      0.000000, utime =      0.000000\n",
                  "Machine usagehost\n",
                  // The number is the dispatch's count of events.
                  "Dispatch 2 -\n" + zero + " step stime =      0.000042, utime =      5.000000\n",
                  "Event vacate -\n" + zero + " step stime =      0.000000, utime =      0.000000\n",
                  "Event resume -\n" + zero + " step stime =      0.000000, utime =      0.000000\n",
              }),
              captured.log().taken());
    job->rel_ref("test");
}

// Every accepted row has three octal digits after an optional leading 0 and no execute bit. Among
// the refused, 0755 has execute bits, 1660 and 06600 have a digit too many, 66 has one too few and
// 0680 has an 8, which is not octal. A refused setting gives 0660 and one logged line; one that is
// not set gives 0660 silently.
TEST(HistoryFileModeTest, TheSettingGivesTheModeAndAnythingElse0660) {
    struct Case {
        const char* setting;  // null: not set
        int mode;
        bool logged;
    } cases[] = {
        {nullptr, 0660, false}, {"0640", 0640, false}, {"600", 0600, false},
        {"0666", 0666, false},  {"0755", 0660, true},  {"1660", 0660, true},
        {"66", 0660, true},     {"06600", 0660, true}, {"rw-rw----", 0660, true},
        {"0680", 0660, true},
    };
    // This umask would turn 0660 into 0640 when the file is created, so the expected modes are
    // reached only if open sets the mode again afterwards.
    mode_t saved = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(not set)");
        ScratchDir dir;
        std::string config = "ADMIN_FILE = Quivr_admin\n";
        if (c.setting) config += std::string("HISTORY_PERMISSION = ") + c.setting + "\n";
        ReadResult read = readWritten(dir, config, "");
        ASSERT_TRUE(read.config != nullptr) << read.errors;
        // Must come before the file object is made, because its constructor takes the mode from
        // the cluster loaded at that moment.
        ASSERT_EQ(1, QvConfig::load(*read.config));
        CapturedDefault captured(D_ALWAYS);
        {
            ReservationHistoryFile file(string(dir.path("new").c_str()));
            file.open();
            ASSERT_NE(nullptr, file.fileDesc());
        }
        struct stat st;
        ASSERT_EQ(0, stat(dir.path("new").c_str(), &st));
        // Keeps the setuid, setgid and sticky bits in the comparison, so a stray 01000 would be
        // noticed.
        EXPECT_EQ(c.mode, (int)(st.st_mode & 07777));
        EXPECT_EQ(c.logged ? 1 : 0, captured.log().count("HISTORY_PERMISSION = "));
        QvConfig::initialize();
    }
    // The umask belongs to the whole process, so the later tests need the old one back.
    umask(saved);
}

// The daemon runs as root: a link planted at the history path is refused,
// and what it points at keeps its mode and its bytes; a file of its own
// there gets the mode, whatever it had.
TEST(HistoryFileModeTest, ALinkAtThePathIsRefusedAndItsTargetUntouched) {
    ScratchDir dir;
    std::string target = dir.path("target");
    {
        std::ofstream out(target);
        out << "kept\n";
    }
    // Differs from the 0660 expected of a history file below, so a mode set through the link would
    // show.
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), dir.path("linked").c_str()));
    CapturedDefault captured(D_ALWAYS);
    {
        ReservationHistoryFile file(string(dir.path("linked").c_str()));
        file.open();
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
        EXPECT_EQ(nullptr, file.fileDesc());
    }
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0600, (int)(st.st_mode & 07777));
    EXPECT_EQ("kept\n", textOf(target));
    EXPECT_EQ(1, captured.log().count("Cannot open history file")) << captured.log().all();

    // Chosen so that adding bits and replacing them differ: 0604 with 0660 added would be 0664,
    // while setting the mode gives 0660.
    ASSERT_EQ(0, chmod(target.c_str(), 0604));
    {
        ReservationHistoryFile file(string(target.c_str()));
        // O_CREAT's mode has no effect on a file that already exists, so here the change can come
        // only from the fchmod in open.
        file.open();
        ASSERT_NE(nullptr, file.fileDesc());
    }
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0660, (int)(st.st_mode & 07777));
}

// Appends a single reservation and a recurring one, then compares the file's full text: three
// lines of eight fields separated by blanks.
TEST(ReservationHistoryTest, EachOccurrenceToRecordIsOneLine) {
    ScratchDir dir;
    wm().acctResOn(true);
    ReservationHistoryFile* file =
        HistoryFile::create<ReservationHistoryFile>(string(dir.path("reservations").c_str()));

    Reservation* single = new Reservation;
    single->get_ref("test");
    single->id("hostA.3.r");
    single->owner("ann smith");  // a blank would add a field
    single->group("staff");
    single->startTime(1000);
    single->duration(600);
    // Earlier than the planned end, 1000 + 600 = 1600, so the last field shows that the actual end
    // is what gets written.
    single->setActualReservationEndTime(1500);
    // -1 stands for a reservation that is not one of a series, and it is written as the second
    // field.
    single->occurrencesToRecord().push_back(-1);
    EXPECT_EQ(0, file->append(single));

    Reservation* recurring = new Reservation;
    recurring->get_ref("test");
    recurring->id("hostA.4.r");
    recurring->owner("bob");
    recurring->startTime(2000);
    Reservation* current = new Reservation;
    current->id("hostA.4.r.2");
    current->owner("bob");
    current->startTime(9000);
    recurring->setFirstOccurrence(current);
    // Occurrence 1 is written from the recurring reservation, with its id and start 2000.
    // Occurrence 2 matches the index in hostA.4.r.2, so its line takes that object's id and start
    // 9000.
    recurring->occurrencesToRecord() = {1, 2};
    EXPECT_EQ(0, file->append(recurring));

    // The blank in the owner became an underscore, and a group that was never set is written as a
    // lone underscore, so every line keeps the same number of fields.
    EXPECT_EQ("hostA.3.r -1 ann_smith staff 0 1000 600 1500\n"
              "hostA.4.r 1 bob _ 0 2000 0 0\n"
              "hostA.4.r.2 2 bob _ 0 9000 0 0\n",
              textOf(dir.path("reservations")));
    // A successful append leaves reservation accounting on.
    EXPECT_EQ(QvNetProcess::A_RES, wm().acctFlags() & QvNetProcess::A_RES);

    single->rel_ref("test");
    recurring->rel_ref("test");
    HistoryFile::discard(file);
    wm().acctResOn(false);
}

// The rows giving -1 have no dot at all, nothing after the last one, something other than digits
// there, or a number too large for a 32-bit int, whose limit is 2147483647.
TEST(ReservationHistoryTest, TheOccurrenceIndexIsTheNumberAfterTheLastDot) {
    struct Case {
        const char* id;
        int index;
    } cases[] = {{"hostA.4.r.2", 2}, {"hostA.4.r.17", 17}, {"hostA.4.r", -1},
                 {"hostA.4.r.", -1}, {"hostA.4.r.2x", -1}, {"12", -1},
                 {"", -1},           {"a.99999999999", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, Reservation::cut_occurrence_id(string(c.id))) << c.id;
}

TEST(ReservationHistoryTest, NoFileClearsReservationAccounting) {
    ScratchDir dir;
    wm().acctResOn(true);
    // O_CREAT makes a file but not its folder, so the open fails with errno 2, ENOENT. create
    // still returns an object, only with a null descriptor.
    ReservationHistoryFile* file = HistoryFile::create<ReservationHistoryFile>(
        string(dir.path("missing/reservations").c_str()));
    Reservation* r = new Reservation;
    r->get_ref("test");
    r->id("hostA.5.r");
    r->occurrencesToRecord().push_back(-1);
    // Starts after create, so the failed open at creation is not among the captured lines.
    CapturedDefault captured(D_ALWAYS);
    EXPECT_EQ(-1, file->append(r));
    // The failed append has cleared the flag itself, which is why this test does not switch it off
    // at the end.
    EXPECT_EQ(0, wm().acctFlags() & QvNetProcess::A_RES);
    EXPECT_EQ(1, captured.log().count(
                     "RES: Writing hostA.5.r to reservation history file FAILED, errno = 2."));
    r->rel_ref("test");
    HistoryFile::discard(file);
}

// A cluster of one machine whose configuration the daemon object reads as
// it would at start-up and on SIGHUP (published in the test's own IPC
// namespace).
class HistoryFailureTest : public ::testing::Test {
protected:
    HistoryFailureTest()
        : block(qvharness::LoopbackBlock::currentTestName()),
          tree(qvharness::LoopbackBlock::currentTestName()), config(block, tree.root(), 1),
          segments(block, config), sink(QV_MAIL_CAPTURE, tree.root() + "/mail") {}

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
        ASSERT_TRUE(sink.ok());
        config.set("ACCT", "A_ON");
        config.set("QUIVR_ADMIN", "qvadmin accounts");
        config.set("MAIL_PROGRAM", sink.program());
        // Leads the daemon to this test's master file; TearDown removes the variable so that no
        // later test reads it.
        setenv("QUIVR_CONFIG", config.masterFile("hostA").c_str(), 1);
    }
    void TearDown() override {
        HistoryFile::discard(wm().jobHistory);
        wm().acctOn(false);
        unsetenv("QUIVR_CONFIG");
    }

    // Publishes the files, reads them and opens the history files, as a
    // reading of the configuration does.
    void readConfiguration() {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        // History file objects may be replaced only under this lock, and init_params does that
        // here.
        SemaphoreConfig::lockConfigWrite("test");
        int rc = wm().readConfiguration();
        if (rc == 0) {
            MailSettings::setMailProgram(sink.program().c_str());
            wm().init_params();
        }
        SemaphoreConfig::unlockConfig("test");
        // Checked after the unlock, because a failed ASSERT returns at once and would leave the
        // configuration locked.
        ASSERT_EQ(0, rc);
    }

    // Members are constructed in this order, and the later ones need the earlier: config uses
    // block and tree, segments uses block and config, and sink writes below the tree.
    qvharness::LoopbackBlock block;
    qvharness::TestTree tree;
    qvharness::TestConfiguration config;
    qvharness::ConfigSegments segments;
    qvharness::MailSink sink;
};

// Takes one job through a failure, a pause and a recovery: step 0 ends while the file cannot be
// opened, step 1 while accounting is off, and step 2 after a new reading with a usable path.
TEST_F(HistoryFailureTest, AFailedAppendTurnsAccountingOffUntilTheNextReading) {
    std::string good = tree.root() + "/history";
    config.set("HISTORY", tree.root() + "/no-such-folder/history");
    // The assertions inside the helper leave only the helper, so this wrapper is needed to stop
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(readConfiguration());
    // The object exists although its file could not be opened; the failure counts only once a step
    // is appended.
    ASSERT_NE(nullptr, wm().jobHistoryFile());
    ASSERT_TRUE(wm().acctFlags() & QvNetProcess::A_ON);

    // A fourth step that never ends keeps the job from ending (and from
    // appending its steps) while the test looks at the file.
    WmJob* job = makeJob("failing", 1, 4);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    {
        CapturedDefault captured(D_ALWAYS);
        endStep(job, 0);
        EXPECT_EQ(1, captured.log().count("Writing failing.1[] to history file FAILED, errno = 2."))
            << captured.log().all();
    }
    EXPECT_EQ(0, wm().acctFlags() & QvNetProcess::A_ON);
    // The message may arrive after endStep has returned, so the test waits for it before looking
    // at it.
    ASSERT_TRUE(sink.waitForMessages(1, 10000));
    qvharness::MailSink::Message mail = sink.messages()[0];
    // The addresses are joined with blanks into one string, and the mail must still reach both as
    // separate recipients.
    EXPECT_EQ((std::vector<std::string>{"qvadmin", "accounts"}), mail.recipients());
    std::string program = dprintf_command();
    EXPECT_EQ(program + ": Problem with history file.", mail.header("Subject"));
    // The three lines come in the order in which mailAppendFailure joins them: the error, the
    // notice that accounting is off, and how to turn it on again.
    EXPECT_EQ(program + ": Error appending job  to the history file, errno = 2.\n" + program +
                  ": Accounting has been disabled on machine: hostA.\n" + program +
                  ": Re-enable with: qvrctl -h hostA reconfig or qvrctl -h hostA recycle.\n",
              mail.body());

    // Accounting is off: the next step is not tried.
    {
        CapturedDefault captured(D_ALWAYS);
        endStep(job, 1);
        EXPECT_EQ(0, captured.log().count("Cannot open history file"));
    }

    config.set("HISTORY", good);
    ASSERT_NO_FATAL_FAILURE(readConfiguration());
    EXPECT_TRUE(wm().acctFlags() & QvNetProcess::A_ON);
    endStep(job, 2);
    std::vector<std::vector<std::string>> records = jobRecords(good);
    // Steps 0 and 1 are not made up for once accounting is back, so the new file holds step 2
    // alone.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((std::vector<std::string>{"failing.1", "failing.1.2"}), records[0]);
    // Still the first mail only: neither the step passed over nor the successful append sent
    // another.
    EXPECT_EQ(1u, sink.messages().size());
    removeJob(job);
}

}  // namespace
