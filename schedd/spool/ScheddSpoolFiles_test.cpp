// The job spool files in one process: executables and job command files
// received over a real stream, their removal with the job, the start-up
// sweep, the checkpoint file list and the step rewrites in the job store,
// on a daemon object that is never started and whose spool is a scratch
// folder. The spool files take the job store's StoreFiles, so a store on a
// FaultInjectionFiles shows what a power loss would leave of them.
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CkptFileList.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/NetFile.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"
#include "support/StreamPair.h"
#include "support/WaitUntil.h"
#include "thread/Semaphore.h"
#include "util/FaultInjectionFiles.h"
#include "util/FolderSync.h"
#include "util/JobQueue.h"

namespace {

using qvharness::waitUntil;

// The daemon with its spool in the running test's scratch folder.
class SpoolDaemon : public WmDaemon {
public:
    SpoolDaemon() : WmDaemon(1) {}
    string spoolDirectory() override { return string(spool.c_str()); }
    std::string spool = "/nonexistent";
};

class DaemonEnvironment : public ::testing::Environment {
public:
    void SetUp() override { daemon = new SpoolDaemon(); }
    static SpoolDaemon* daemon;
};
SpoolDaemon* DaemonEnvironment::daemon = nullptr;
const ::testing::Environment* const daemon_environment =
    ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

SpoolDaemon& wm() { return *DaemonEnvironment::daemon; }

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The names in the folder that match `pattern` (a glob below it).
std::vector<std::string> matching(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> names;
    glob_t found;
    if (glob((dir + "/" + pattern).c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; i++)
            names.push_back(found.gl_pathv[i] + dir.size() + 1);
    globfree(&found);
    return names;
}

void storeError(const char*) {}

// A batch job "spool.<number>" with store key `key`, `steps` steps and
// `executables` executables.
WmJob* makeJob(int number, int key, int steps, int executables) {
    WmJob* job = static_cast<WmJob*>(Job::allocate());
    job->get_ref("test");  // released by the test
    std::string id = "spool." + std::to_string(number);
    job->host("spool");
    job->number(number);
    job->id(id.c_str());
    job->jobqueue_key = key;
    job->step_type = Job::BATCH;
    for (int i = 0; i < steps; i++) {
        Step* step = Step::allocate();
        step->id((id + "." + std::to_string(i)).c_str());
        job->addStep(step);
    }
    for (int i = 0; i < executables; i++)
        job->executables().insert(string(("/home/u/prog" + std::to_string(i)).c_str()));
    return job;
}

Step* stepAt(Job* job, int n) {
    JobStepList::cursor_t cursor = nullptr;
    Step* step = job->steps()->next(cursor);
    while (step != nullptr && n-- > 0) step = job->steps()->next(cursor);
    return step;
}

// Takes a filed job out of the trees and the counts again.
void removeJob(WmJob* job) { unfileJob(wm(), job); }

// Takes one step's record out of the step tree, as if it had gone before
// its job.
void dropStepRecord(Step* step) {
    ScheddStep* ss = wm().findStep(step->id(), "test");
    ASSERT_NE(nullptr, ss);
    ss->Lock("test");
    wm().dequeueStep(ss);
    ss->UnLock("test");
    string id = step->id();
    wm().lockScheddTree("test");
    BT_Path::Levels stack;
    ASSERT_EQ(ss, wm().globalScheddStepTreePath.locate_value(stack, &id));
    wm().globalScheddStepTreePath.delete_element(stack);
    wm().unlockScheddTree("test");
    ss->rel_stepRef("test");  // the tree's
    ss->rel_stepRef("test");  // findStep's
}

class SpoolFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        wm().spool = dir.root();
        openStore(StoreFiles::system());
    }
    void TearDown() override { closeStore(); }

    void openStore(StoreFiles* files) {
        closeStore();
        wm().jobQueue = new JobQueue(dir.root().c_str(), O_RDWR | O_CREAT, 0660, storeError, files);
    }
    void closeStore() {
        delete wm().jobQueue;
        wm().jobQueue = nullptr;
    }

    std::string spoolFile(const char* name) { return dir.path(name); }

    // Sends `content` as one file record on the client side.
    void sendFile(const std::string& content) {
        std::string source = dir.write("source", content);
        std::unique_ptr<FileDesc> fd(FileDesc::open(source.c_str(), O_RDONLY));
        ASSERT_NE(nullptr, fd);
        NetFile file(string(source.c_str()), fd.get(), *streams.client);
        ASSERT_EQ((long long)content.size(), file.send());
        unlink(source.c_str());
    }
    // A file record that promises more bytes than it brings.
    void sendCutShortFile() {
        streams.client->encode();
        long long count = 100;
        int piece = 4, end = 0;
        char bytes[4] = {'a', 'b', 'c', 'd'};
        ASSERT_TRUE(streams.client->route(count));
        ASSERT_TRUE(streams.client->route(piece));
        ASSERT_TRUE(xdr_opaque(streams.client->stream, bytes, 4));
        ASSERT_TRUE(streams.client->route(end));
        ASSERT_TRUE(streams.client->endofrecord(TRUE));
    }

    static std::string executableText(int n) { return "#!/bin/sh\necho " + std::to_string(n) + "\n"; }

    ScratchDir dir;
    StreamPair streams;
};

// ---- reception ----

struct ReceiveCase {
    const char* name;
    int executables;
    int failing;  // the executable whose record is cut short; -1 none
    int result;
};

class ReceiveExecutablesTest : public SpoolFilesTest,
                               public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveExecutablesTest, AllArriveOrNoneStays) {
    const ReceiveCase& c = GetParam();
    WmJob* job = makeJob(1, 42, 1, c.executables);
    for (int n = 0; n < c.executables; n++) {
        if (n == c.failing)
            ASSERT_NO_FATAL_FAILURE(sendCutShortFile());
        else
            ASSERT_NO_FATAL_FAILURE(sendFile(executableText(n)));
    }
    CapturedDefault log(D_ALWAYS);
    EXPECT_EQ(c.result, wm().receiveSubmitExecutables(*streams.server, job));
    EXPECT_TRUE(matching(dir.root(), "job000042.*.tmp").empty());
    if (c.result == 1) {
        for (int n = 0; n < c.executables; n++) {
            std::string path = spoolFile(("job000042.ickpt." + std::to_string(n)).c_str());
            EXPECT_EQ(executableText(n), contentOf(path)) << path;
            struct stat st;
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(0700u, st.st_mode & 0777);
        }
    } else {
        EXPECT_TRUE(matching(dir.root(), "job000042.ickpt*").empty());
    }
    job->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveExecutablesTest,
    ::testing::Values(ReceiveCase{"FourArrive", 4, -1, 1}, ReceiveCase{"OneArrives", 1, -1, 1},
                      ReceiveCase{"ThirdOfFourCutShort", 4, 2, 0},
                      ReceiveCase{"FirstCutShort", 2, 0, 0},
                      ReceiveCase{"EmptyListFails", 0, -1, 0}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return info.param.name; });

TEST_F(SpoolFilesTest, JobCommandFileArrivesOrLeavesNothing) {
    WmJob* job = makeJob(2, 43, 1, 0);
    ASSERT_NO_FATAL_FAILURE(sendFile("# @ queue\n"));
    ASSERT_NO_FATAL_FAILURE(sendCutShortFile());

    EXPECT_EQ(1, wm().receiveSubmitUsersJCF(*streams.server, job));
    std::string jcf = spoolFile("job000043.jcf");
    EXPECT_EQ("# @ queue\n", contentOf(jcf));
    struct stat st;
    ASSERT_EQ(0, stat(jcf.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    // A second reception replaces the file and, failing, takes it away.
    ASSERT_TRUE(streams.server->skiprecord());
    CapturedDefault log(D_ALWAYS);
    EXPECT_EQ(0, wm().receiveSubmitUsersJCF(*streams.server, job));
    EXPECT_FALSE(exists(jcf));
    EXPECT_EQ(1, log.log().count("Error receiving file " + jcf));
    job->rel_ref("test");
}

// What was received is on the disk once the call has answered 1: a power
// loss (dropUnsynced) keeps every file; a failed sync answers 0 and leaves
// none of the job's files.
struct DurabilityCase {
    const char* name;
    bool jcf;          // the job command file, else two executables
    int failing_sync;  // the sync that fails, counted from the first; 0 none
    int result;
};

class ReceivedFilesDurabilityTest : public SpoolFilesTest,
                                    public ::testing::WithParamInterface<DurabilityCase> {};

TEST_P(ReceivedFilesDurabilityTest, SurviveTheLossOfUnsyncedWrites) {
    const DurabilityCase& c = GetParam();
    FaultInjectionFiles faults;
    openStore(&faults);
    WmJob* job = makeJob(3, 44, 2, 2);
    if (c.jcf) {
        ASSERT_NO_FATAL_FAILURE(sendFile("# @ queue\n"));
    } else {
        ASSERT_NO_FATAL_FAILURE(sendFile(executableText(0)));
        ASSERT_NO_FATAL_FAILURE(sendFile(executableText(1)));
    }
    faults.failSync(c.failing_sync);

    CapturedDefault log(D_ALWAYS);
    if (c.jcf)
        EXPECT_EQ(c.result, wm().receiveSubmitUsersJCF(*streams.server, job));
    else
        EXPECT_EQ(c.result, wm().receiveSubmitExecutables(*streams.server, job));
    closeStore();
    faults.dropUnsynced();

    if (c.result == 0) {
        EXPECT_TRUE(matching(dir.root(), "job000044*").empty());
    } else if (c.jcf) {
        EXPECT_EQ("# @ queue\n", contentOf(spoolFile("job000044.jcf")));
    } else {
        EXPECT_EQ(executableText(0), contentOf(spoolFile("job000044.ickpt.0")));
        EXPECT_EQ(executableText(1), contentOf(spoolFile("job000044.ickpt.1")));
    }
    job->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedFilesDurabilityTest,
    ::testing::Values(DurabilityCase{"ExecutablesSynced", false, 0, 1},
                      DurabilityCase{"FirstExecutableSyncFails", false, 1, 0},
                      DurabilityCase{"SecondExecutableSyncFails", false, 2, 0},
                      DurabilityCase{"JobCommandFileSynced", true, 0, 1},
                      DurabilityCase{"JobCommandFileSyncFails", true, 1, 0}),
    [](const ::testing::TestParamInfo<DurabilityCase>& info) { return info.param.name; });

// Concurrent arrivals share folder syncs: while one runs, the arrivals whose
// files were named meanwhile wait for the next, and that one serves them
// all. A crash between the shared sync and the acknowledgements keeps every
// job's files; one during it keeps the files of the sync before it only,
// and the arrivals it was to serve answer 0.
struct SharedSyncCase {
    const char* name;
    bool crash_during_shared_sync;
};

class SharedFolderSyncTest : public SpoolFilesTest,
                             public ::testing::WithParamInterface<SharedSyncCase> {};

TEST_P(SharedFolderSyncTest, LaterArrivalsWaitForOneSyncAndSurviveACrashOnlyOnceItEnded) {
    const SharedSyncCase& c = GetParam();
    const int kArrivals = 3;  // the first leads; the other two share a sync
    FaultInjectionFiles faults;
    openStore(&faults);
    FolderSync& folder = FolderSync::of(&faults, dir.root());
    faults.holdDirectorySyncs();

    struct Arrival {
        StreamPair streams;
        WmJob* job = nullptr;
        int result = -1;
        std::thread thread;
    };
    std::vector<std::unique_ptr<Arrival>> arrivals;
    auto arrive = [&](int i) {
        Arrival& a = *arrivals[i];
        a.thread = std::thread([&a] { a.result = wm().receiveSubmitExecutables(*a.streams.server, a.job); });
    };
    for (int i = 0; i < kArrivals; i++) {
        arrivals.emplace_back(new Arrival);
        Arrival& a = *arrivals.back();
        a.job = makeJob(60 + i, 60 + i, 1, 1);
        std::string source = dir.write("source", executableText(i));
        std::unique_ptr<FileDesc> fd(FileDesc::open(source.c_str(), O_RDONLY));
        ASSERT_NE(nullptr, fd);
        NetFile file(string(source.c_str()), fd.get(), *a.streams.client);
        ASSERT_EQ((long long)executableText(i).size(), file.send());
        unlink(source.c_str());
    }
    CapturedDefault log(D_ALWAYS);
    arrive(0);
    ASSERT_TRUE(waitUntil([&] { return faults.counts().directorySyncsHeld == 1; }, 20000));
    for (int i = 1; i < kArrivals; i++) arrive(i);
    ASSERT_TRUE(waitUntil([&] { return folder.waiting() == kArrivals; }, 20000));

    // The first sync ends: it covers the first arrival's name alone.
    faults.passDirectorySyncs(1);
    arrivals[0]->thread.join();
    EXPECT_EQ(1, arrivals[0]->result);
    ASSERT_TRUE(waitUntil([&] { return faults.counts().directorySyncsHeld == 1; }, 20000));
    EXPECT_EQ(kArrivals - 1, folder.waiting());

    if (c.crash_during_shared_sync) faults.crashAfter(0);
    faults.passDirectorySyncs(1);
    for (int i = 1; i < kArrivals; i++) {
        arrivals[i]->thread.join();
        EXPECT_EQ(c.crash_during_shared_sync ? 0 : 1, arrivals[i]->result) << i;
    }
    EXPECT_EQ(2, faults.counts().directorySyncs);
    faults.releaseDirectorySyncs();
    closeStore();
    faults.dropUnsynced();

    EXPECT_EQ(executableText(0), contentOf(spoolFile("job000060.ickpt.0")));
    for (int i = 1; i < kArrivals; i++) {
        std::string key = std::to_string(60 + i);
        if (c.crash_during_shared_sync)
            EXPECT_TRUE(matching(dir.root(), "job0000" + key + "*").empty()) << i;
        else
            EXPECT_EQ(executableText(i), contentOf(spoolFile(("job0000" + key + ".ickpt.0").c_str()))) << i;
    }
    for (auto& a : arrivals) a->job->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFolderSyncTest,
    ::testing::Values(SharedSyncCase{"CrashAfterTheSharedSync", false},
                      SharedSyncCase{"CrashDuringTheSharedSync", true}),
    [](const ::testing::TestParamInfo<SharedSyncCase>& info) { return info.param.name; });

// ---- removal with the job ----

struct ClearCase {
    const char* name;
    bool recurring;
    int remove_all;
    bool cluster_copies;
    bool keeps_program;  // executables and job command file stay
};

class ClearSpoolDirectoryTest : public SpoolFilesTest,
                                public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearSpoolDirectoryTest, RemovesTheFilesOfTheStepsInTheTree) {
    const ClearCase& c = GetParam();
    WmJob* job = makeJob(4, 45, 3, 3);
    stepAt(job, 0)->recurring(c.recurring ? 1 : 0);
    if (c.cluster_copies) job->scheddFlags(WmJob::SCHEDD_OUTPUT_FILE_COPIES);
    ASSERT_EQ(0, wm().insertJob(job, 0));
    // Step 1 has gone from the tree: its files stay, and step 2 is still
    // index 2.
    ASSERT_NO_FATAL_FAILURE(dropStepRecord(stepAt(job, 1)));
    for (int n = 0; n < 3; n++) {
        dir.write("job000045.ickpt." + std::to_string(n), "program");
        dir.write("job000045.ckpt." + std::to_string(n), "checkpoint");
    }
    dir.write("job000045.jcf", "# @ queue\n");
    dir.write("job000046.ickpt.0", "another job's");

    CapturedDefault log(D_ALWAYS);
    wm().clearSpoolDirectory(job, c.remove_all);

    for (int n : {0, 2}) {
        std::string index = std::to_string(n);
        EXPECT_FALSE(exists(spoolFile(("job000045.ckpt." + index).c_str()))) << n;
        EXPECT_EQ(c.keeps_program, exists(spoolFile(("job000045.ickpt." + index).c_str()))) << n;
    }
    EXPECT_TRUE(exists(spoolFile("job000045.ckpt.1")));
    EXPECT_TRUE(exists(spoolFile("job000045.ickpt.1")));
    EXPECT_EQ(c.keeps_program, exists(spoolFile("job000045.jcf")));
    EXPECT_TRUE(exists(spoolFile("job000046.ickpt.0")));
    // Copy bits without a list of files start no proxy and stay.
    EXPECT_EQ(c.cluster_copies ? WmJob::SCHEDD_OUTPUT_FILE_COPIES : 0ULL,
              job->scheddFlags() & WmJob::SCHEDD_OUTPUT_FILE_COPIES);
    EXPECT_EQ(1, log.log().count("CLEAR_SPOOL: Step spool.4.2 removing checkpoint file"));
    // The locks of the files are free again.
    for (int n = 0; n < 3; n++) EXPECT_EQ(1, stepAt(job, n)->executableLock().value()) << n;

    removeJob(job);
    job->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearSpoolDirectoryTest,
    ::testing::Values(ClearCase{"RecurringKeepsItsProgram", true, 0, true, true},
                      ClearCase{"RecurringRemovedForGood", true, 1, false, false},
                      ClearCase{"PlainJob", false, 0, false, false},
                      ClearCase{"ClusterCopies", false, 1, true, false}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return info.param.name; });

// ---- the start-up sweep ----

TEST_F(SpoolFilesTest, SweepRemovesTheFilesOfNoStoredJob) {
    WmJob* kept = makeJob(5, 7, 1, 1);
    UiList<Job>::cursor_t cursor = nullptr;
    wm().spool_list.insert_last(kept, cursor);
    for (const char* name : {"job000042.ickpt.0", "job000042.ickpt.0.tmp", "job000007.ickpt.0",
                             "job000007.jcf", "job000007.ckpt.0", "job_queue.pag", "job_queue.dir",
                             "ckpt_file_list"})
        dir.write(name, "x");

    EXPECT_EQ(0, wm().removeJobFilesFromSpool());
    EXPECT_FALSE(exists(spoolFile("job000042.ickpt.0")));
    EXPECT_FALSE(exists(spoolFile("job000042.ickpt.0.tmp")));
    for (const char* name : {"job000007.ickpt.0", "job000007.jcf", "job000007.ckpt.0",
                             "job_queue.pag", "job_queue.dir", "ckpt_file_list", "qvstore.jobs"})
        EXPECT_TRUE(exists(spoolFile(name))) << name;

    wm().spool_list.destroy();
    kept->rel_ref("test");
}

TEST_F(SpoolFilesTest, SweepOfASpoolWithoutJobFiles) {
    CapturedDefault log(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(0, wm().removeJobFilesFromSpool());
    EXPECT_EQ(1, log.log().count("No job files were found in the " + dir.root() + " directory."));
    EXPECT_TRUE(exists(spoolFile("qvstore.jobs")));
}

// ---- the checkpoint file list ----

struct CkptCase {
    const char* name;
    int checkpoint;
    int interval;
    const char* ckpt_dir;
    const char* initial_dir;
    int result;
    const char* appended;  // after the line already there; null: untouched
};

class CkptFileListTest : public SpoolFilesTest, public ::testing::WithParamInterface<CkptCase> {};

TEST_P(CkptFileListTest, AppendsOneAbsolutePathOrNothing) {
    const CkptCase& c = GetParam();
    std::string list = dir.write("ckpt_file_list", "/earlier/step\n");
    Step* step = Step::allocate();
    step->get_ref("test");
    step->id("ckpt.1.0");
    step->stepVars()->checkpoint(c.checkpoint);
    step->stepVars()->ckptDir(c.ckpt_dir);
    step->stepVars()->initialDir(c.initial_dir);
    Semaphore lock(1, 0);

    CapturedDefault log(D_ALWAYS);
    EXPECT_EQ(c.result, CkptFileList::record(*step, c.interval, string(dir.root().c_str()),
                                             StoreFiles::system(), lock, (int)geteuid()));
    std::string expected = std::string("/earlier/step\n") + (c.appended ? c.appended : "");
    EXPECT_EQ(expected, contentOf(list));
    EXPECT_EQ(1, lock.value());
    step->rel_ref("test");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CkptFileListTest,
    ::testing::Values(
        CkptCase{"Absolute", 1, 300, "/ckpt/dir", "/home/u", 0, "/ckpt/dir\n"},
        CkptCase{"RelativeJoined", 1, 300, "ckpt", "/home/u/run", 0, "/home/u/run/ckpt\n"},
        CkptCase{"NoCleanUpInterval", 1, 0, "/ckpt/dir", "/home/u", 0, nullptr},
        CkptCase{"CheckpointingOff", StepVars::CHECKPOINT_NO, 300, "/ckpt/dir", "/home/u", 0,
                 nullptr},
        CkptCase{"NewlineRefused", 1, 300, "ckpt\n/etc", "/home/u", -1, nullptr},
        CkptCase{"ControlCharacterInInitialDirRefused", 1, 300, "ckpt", "/home/\tu", -1,
                 nullptr}),
    [](const ::testing::TestParamInfo<CkptCase>& info) { return info.param.name; });

// The daemon without a configuration has no clean-up interval.
TEST_F(SpoolFilesTest, DaemonWithoutCleanUpIntervalLeavesTheListAlone) {
    Step* step = Step::allocate();
    step->get_ref("test");
    step->id("ckpt.2.0");
    step->stepVars()->checkpoint(1);
    step->stepVars()->ckptDir("/ckpt/dir");
    wm().recordCkptFileName(step);
    EXPECT_FALSE(exists(spoolFile("ckpt_file_list")));
    step->rel_ref("test");
}

// ---- steps in the job store ----

Step::state_code stored_state;
int stored_exit_status;
int storedStep(Job* job) {
    Step* step = stepAt(job, 0);
    stored_state = step ? step->state() : Step::STATE_CANCELED;
    stored_exit_status = step ? step->exitStatus() : -1;
    job->rel_ref("scan");
    return 0;
}

TEST_F(SpoolFilesTest, StoreCompleteStepStatusWritesTheStateOnlyToTheStore) {
    FaultInjectionFiles faults;
    openStore(&faults);
    WmJob* job = makeJob(6, 60, 1, 0);
    Step* step = stepAt(job, 0);
    step->state(Step::STATE_RUNNING);
    ASSERT_EQ(0, wm().jobQueue->store(job));
    time_t changed = step->stateChangeTime();
    Step::state_code previous = step->previousState();

    // With its own state: one write, like any rewrite, and no change.
    int64_t before = faults.counts().writes;
    ASSERT_EQ(0, wm().preserveStep(step));
    int64_t one_update = faults.counts().writes - before;
    before = faults.counts().writes;
    wm().storeCompleteStepStatus(step, Step::STATE_RUNNING);
    EXPECT_EQ(one_update, faults.counts().writes - before);
    EXPECT_EQ(Step::STATE_RUNNING, step->state());
    EXPECT_EQ(previous, step->previousState());
    EXPECT_EQ(changed, step->stateChangeTime());

    // With another: the store has it, the step keeps its own.
    wm().storeCompleteStepStatus(step, Step::STATE_COMPLETED);
    EXPECT_EQ(Step::STATE_RUNNING, step->state());
    EXPECT_EQ(Step::STATE_COMPLETED, step->previousState());
    ASSERT_EQ(1, wm().jobQueue->scan(storedStep));
    EXPECT_EQ(Step::STATE_COMPLETED, stored_state);
    job->rel_ref("test");
}

TEST_F(SpoolFilesTest, PreserveStepThreadRewritesTheStepAndLetsItGo) {
    WmJob* job = makeJob(7, 70, 1, 0);
    Step* step = stepAt(job, 0);
    ASSERT_EQ(0, wm().jobQueue->store(job));
    int refs = step->get_ref("probe") - 1;
    step->rel_ref("probe");

    step->exitStatus(7);
    wm().startPreserveStepThread(step);
    EXPECT_TRUE(qvharness::waitUntil([&] {
        stored_exit_status = -1;
        return wm().jobQueue->scan(storedStep) == 1 && stored_exit_status == 7;
    }, 10000));
    EXPECT_TRUE(qvharness::waitUntil([&] {
        int now = step->get_ref("probe") - 1;
        step->rel_ref("probe");
        return now == refs;
    }, 10000));
    job->rel_ref("test");
}

}  // namespace
