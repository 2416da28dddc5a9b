// Parts of the job-queue daemon in one process: the command table, the
// checkpoint clean-up run and the switch-table index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "CkptCleanupTimer.h"
#include "ScheddCommandTable.h"
#include "WmDaemon.h"
#include "config/AdminIdentity.h"
#include "fwork/CommandTable.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/SignalThreadEnvironment.h"
#include "thread/Semaphore.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The clean-up program of a case: it records its arguments, then does what
// the case asks with its list (the list path is its first argument).
std::string writeProgram(const ScratchDir& dir, const std::string& action) {
    std::string script = dir.write("cleanup.sh", "#!/bin/sh\necho \"$0 $*\" > " + dir.path("args") +
                                                     "\n" + action + "\n");
    chmod(script.c_str(), 0755);
    return script;
}

struct CleanUpCase {
    const char* name;
    const char* setting_prefix;  // before the program's path; null: no "/" at all
    bool list_exists;            // "a" and "b" are listed before the run
    const char* action;          // what the program does with its list
    const char* admin;           // the administrator's user name
    bool runs;
    const char* list_after;      // the active list after the run
    const char* log_line;        // a line the run logs
};

class CkptCleanUpTest : public ::testing::TestWithParam<CleanUpCase> {};

TEST_P(CkptCleanUpTest, HandsTheListOverAndTakesBackWhatIsLeft) {
    const CleanUpCase& c = GetParam();
    ScratchDir dir;
    std::string active = dir.path("ckpt_file_list");
    if (c.list_exists) dir.write("ckpt_file_list", "a\nb\n");
    std::string program = writeProgram(dir, c.action);
    std::string setting = c.setting_prefix ? std::string(c.setting_prefix) + program : "cleanup";

    string saved_name = VarrowUidName;
    int saved_uid = VarrowUid;
    VarrowUidName = c.admin;
    VarrowUid = 0;
    CapturedDefault captured(D_ALWAYS | D_CKPT);
    Semaphore lock(1, 0);
    CkptCleanupTimer timer(lock);
    timer.cleanUp(setting.c_str(), dir.root().c_str(), 600);
    VarrowUidName = saved_name;
    VarrowUid = saved_uid;

    EXPECT_EQ(c.runs, exists(dir.path("args"))) << captured.log().all();
    if (c.runs) {
        // The program, the temporary list and the interval.
        std::string args = readFile(dir.path("args"));
        EXPECT_EQ(0u, args.find(program + " " + active + "_")) << args;
        EXPECT_EQ(args.size() - 5, args.rfind(" 600\n")) << args;
    }
    if (c.list_after)
        EXPECT_EQ(c.list_after, readFile(active));
    else
        EXPECT_FALSE(exists(active));
    if (c.log_line) {
        EXPECT_EQ(1, captured.log().count(c.log_line)) << captured.log().all();
    }
    // The temporary list never outlives the run.
    std::string leftovers = "ls " + dir.root() + " | grep -q ckpt_file_list_";
    EXPECT_NE(0, system(leftovers.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CkptCleanUpTest,
    ::testing::Values(
        CleanUpCase{"NoSlashRunsNothing", nullptr, true, "", "root", false, "a\nb\n", nullptr},
        CleanUpCase{"TextBeforeTheSlashIsDropped", "run this: ", true, "", "root", true, "a\nb\n",
                    "Checkpoint cleanup program"},
        CleanUpCase{"NoListRenamesNothing", "", false, "", "root", false, nullptr,
                    "CkptFileCleanup: cannot rename"},
        CleanUpCase{"AnEmptiedListGivesNothingBack", "", true, ": > \"$1\"", "root", true, "",
                    nullptr},
        CleanUpCase{"AnUnchangedListComesBackAfterNewNames", "", true,
                    "echo c >> \"$(dirname \"$1\")/ckpt_file_list\"", "root", true, "c\na\nb\n",
                    nullptr},
        CleanUpCase{"AMissingAdministratorEndsTheChildUnrun", "", true, "", "qv_no_such_admin",
                    false, "a\nb\n", "retcode = 255"}),
    [](const ::testing::TestParamInfo<CleanUpCase>& info) { return std::string(info.param.name); });

TEST(SwitchTableIndexTest, ManyThreadsNeverGetTheSameIndex) {
    WmDaemon daemon(1);
    const int threads = 8, each = 500;
    std::vector<std::vector<int>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; i++) got[t].push_back(daemon.switchTableIndex());
        });
    for (std::thread& w : workers) w.join();
    std::set<int> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    EXPECT_EQ(threads * each, (int)all.size());
    EXPECT_EQ(0, *all.begin());
    EXPECT_EQ(threads * each - 1, *all.rbegin());
}

// The registered names that do not follow from the code's own name: the
// ones a reader of the log would otherwise guess wrong.
TEST(ScheddCommandTableTest, RegistersEachCodeUnderItsOwnName) {
    CommandTable table;
    registerScheddCommands(table);
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {MachFailureCmd, "MachineFailure"},
        {ClearJobQueueKeyCmd, "ClearJobQueueKeyCmd"},
        {FairShareOrderCmd, "FairShareOrderCmd"},
        {ControlCmd, "Purge"},
        {JobStatusCmd, "JobStatus"},
        {DrainCmd, "DrainSchedd"},
        {ScaleAcrossDispatchTx, "ScaleAcrossDispatch"},
        {RESDnotifyCmd, "RESD_Notify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandTableMember* entry = table.lookup(c.code);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(c.name, std::string(entry->name.c_str()));
    }
}

}  // namespace
