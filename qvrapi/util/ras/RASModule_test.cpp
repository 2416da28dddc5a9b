// The RAS module: the enable tests and their traces, records from many
// threads, the roll with its merge program (present, missing, failing), the
// full queue, the default module's references and the timer.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DefaultCapture.h"
#include "support/SignalThreadEnvironment.h"
#include "util/MailSettings.h"
#include "util/RASModule.h"
#include "util/RASModuleTimer.h"
#include "util/RASMsg.h"
#include "support/WaitUntil.h"

namespace {

// A file that does not exist gives no lines, which is how a test sees that no merge ran.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The message field (the ninth) of a record line, escapes undone.
std::string messageOf(const std::string& line) {
    // Counts the separators passed, so 8 means the ninth field. An escaped bar is taken together
    // with its backslash below and does not move the count.
    int field = 0;
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            if (field == 8) text += e == 'n' ? '\n' : e;
        } else if (c == '|') {
            ++field;
        } else if (field == 8) {
            text += c;
        }
    }
    return text;
}

// Gives each test its own directory and log path, and a shell as the merge interpreter. Tests make
// modules with make(), print through print() and end them with done(), after which the files can
// be read.
class RASModuleTest : public DefaultCaptureTest {
protected:
    void SetUp() override {
        DefaultCaptureTest::SetUp();
        char pattern[] = "/tmp/qv_ras_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        // mkdtemp has replaced the X characters in `pattern` with the real name.
        dir = pattern;
        log = dir + "/SCHEDD.RAS";
        // The merge program runs as a child, so a setting left in the environment could change how
        // it behaves in another test.
        unsetenv("QV_RAS_MERGE_FAIL");
        unsetenv("QV_RAS_MERGE_SLEEP_ONCE");
        // The tests pass "python", which is not an absolute path, so the module's constructor
        // takes this interpreter instead.
        MailSettings::setRasInterpreter("/bin/sh");
    }
    void TearDown() override {
        // Releases a default that a failed test left behind, before its directory is removed.
        RASModule::setDefRASModule(nullptr);
        MailSettings::setRasInterpreter(nullptr);
        unsetenv("QV_RAS_MERGE_FAIL");
        unsetenv("QV_RAS_MERGE_SLEEP_ONCE");
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, system(command.c_str()));
        DefaultCaptureTest::TearDown();
    }

    // A module held by the test; done() finalises and releases it.
    RASModule* make(const std::string& path, int max_log = 1000, const char* merge = QV_RAS_MERGE_PROBE,
                    const char* interpreter = "python") {
        // A queue of 10 records, which the full-queue test counts on, and mode "w", which starts
        // the log anew after a merge.
        RASModule* m = new RASModule(path.c_str(), 10, max_log, merge, interpreter, "w");
        // The count starts at 0; this is the reference that done() gives back.
        m->get_ref();
        return m;
    }
    static void done(RASModule* m) {
        // Waits until the queue is written and the merges have ended, so the log is complete for
        // the checks that follow.
        m->finalize();
        m->rel_ref();
    }
    static int print(RASModule* m, const std::string& text) {
        // The text goes through "%s", so a percent sign in it is not taken for a format.
        RASMsg msg(RAS_INFO, "%s", text.c_str());
        msg.setSubject("%s", "subject");
        return m->printMsg(&msg, __PRETTY_FUNCTION__, __LINE__);
    }
    // One line for each run of the merge program, with the path and the number of records it
    // found.
    std::vector<std::string> mergeRuns() { return linesOf(dir + "/merge-runs"); }

    std::string dir;
    std::string log;
};

// Runs each way of enabling a module against each kind of log path, and checks the three enable
// tests together with what both print methods then return and write.
TEST_F(RASModuleTest, EnableTests) {
    std::string missing_dir = dir + "/no/such/dir/SCHEDD.RAS";
    std::string link = dir + "/link.RAS";
    // The link points to a file that does not exist: if the open followed it, the target would
    // appear and the last check would see it.
    ASSERT_EQ(0, symlink((dir + "/target").c_str(), link.c_str()));
    struct Case {
        std::string path;
        const char* flags;  // null: setEnable(true) instead
        bool env, enabled, job_log;
    };
    // In the rows that use `log`, the flags decide: an empty text or "0" leaves the module
    // disabled, 0x10 enables it without the job-log bit, and 4 sets that bit, also when mixed with
    // other flags.
    const Case cases[] = {
        {missing_dir, "4", false, false, false},  // the log cannot be opened
        {link, "4", false, false, false},         // never through a symbolic link
        {log, "", true, false, false},
        {log, "0", true, false, false},
        {log, nullptr, true, true, false},  // enabled, job-log bit clear
        {log, "0x10", true, true, false},
        {log, "4", true, true, true},
        {log, "0x1, 0x4\t8", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " flags " + (c.flags ? c.flags : "(setEnable)"));
        RASModule* m = make(c.path);
        if (c.flags) m->processTraceFlags(c.flags);
        else m->setEnable(true);
        EXPECT_EQ(c.env, m->isEnvEnabled());
        EXPECT_EQ(c.enabled, m->getEnable());
        EXPECT_EQ(c.job_log, m->isEnabledJL());

        RASMsg event(RAS_ERROR, "%s", "rejected");
        event.setEventId("%s", "QV002001");
        int length = m->printVEMBMsg(&event);
        // An event goes whenever the environment is ready, and leaves the
        // module as it was.
        EXPECT_EQ(c.env ? event.toString().length() : -1, length);
        // printVEMBMsg enables a disabled module for its own record; afterwards the switch must be
        // back at the row's value.
        EXPECT_EQ(c.enabled, m->getEnable());
        RASMsg entry(RAS_INFO, "%s", "state changed");
        int entry_length = m->printMsg(&entry, "f", 1);
        // An ordinary record needs the switch, unlike the event above, so a disabled module gives
        // -1.
        EXPECT_EQ(c.enabled ? entry.toString().length() : -1, entry_length);
        done(m);
        if (c.path == log) {
            // The event is there in each of these rows, the entry only when the module is enabled:
            // one line or two.
            EXPECT_EQ(static_cast<size_t>(1 + (c.enabled ? 1 : 0)), linesOf(log).size());
            // The next module would append to these lines, and its count of lines would be off.
            unlink(log.c_str());
        }
    }
    struct stat st;
    // A failed open must not have made the directory or the link's target.
    EXPECT_NE(0, stat(missing_dir.c_str(), &st));
    EXPECT_NE(0, lstat((dir + "/target").c_str(), &st));
}

TEST_F(RASModuleTest, UnknownTraceFlagsAreLoggedAndTheRestApply) {
    RASModule* m = make(log);
    // The two bad words lie on either side of the good one, so this also shows that parsing goes
    // on after an unknown word.
    m->processTraceFlags("bogus 4 -1");
    EXPECT_TRUE(m->isEnabledJL());
    EXPECT_NE(std::string::npos, capture->all().find("unknown RAS trace flags ignored: bogus -1"));
    done(m);
}

TEST_F(RASModuleTest, TheEnableTestsAreTracedWithTheirLines) {
    // Lock traces are printed only while D_LOCK is set; it is switched off again before done() so
    // that the capture ends with the four calls.
    printer->setFlags(D_ALWAYS | D_LOCK);
    RASModule* m = make(log);
    m->isEnvEnabled();
    m->getEnable();
    m->isEnabledJL();
    m->setEnable(true);
    printer->setFlags(D_ALWAYS);
    std::string all = capture->all();
    // One traced method: its signature, the lock's name, the literal numbers it passes when taking
    // and releasing, and the kind of lock.
    struct Trace {
        const char* function;
        const char* name;
        int take, release;
        const char* kind;
    };
    const Trace traces[] = {
        {"bool RASModule::isEnvEnabled()", "Check ENV", 284, 286, "read"},
        {"bool RASModule::getEnable()", "Get Enable", 304, 306, "read"},
        {"bool RASModule::isEnabledJL()", "Check JL", 346, 348, "read"},
        {"void RASModule::setEnable(bool)", "Set Enable", 298, 300, "write"},
    };
    // Three messages are expected for each method: the attempt, the lock obtained and the release,
    // the last with its own number.
    for (const Trace& t : traces) {
        std::string f = t.function, n = t.name, take = std::to_string(t.take);
        EXPECT_NE(std::string::npos,
                  all.find("LOCK: (" + f + ", " + take + ") Attempting to lock " + n + " for " + t.kind + "."))
            << n;
        EXPECT_NE(std::string::npos, all.find(f + ", " + take + " : Got " + n + " " + t.kind + " lock.")) << n;
        EXPECT_NE(std::string::npos,
                  all.find("LOCK: (" + f + ", " + std::to_string(t.release) + ") Releasing lock on " + n + "."))
            << n;
    }
    done(m);
}

// Each thread's records, in the order they were written to the given files.
std::map<int, std::vector<int>> recordsByThread(const std::vector<std::string>& files, int* malformed) {
    // The order within a thread follows the order of `files`, so a merged file must be named
    // before the log that came after it.
    std::map<int, std::vector<int>> seen;
    for (const std::string& file : files) {
        for (const std::string& line : linesOf(file)) {
            std::string text = messageOf(line);
            int t = -1, n = -1;
            // The width of 63 in the scan leaves room for the terminating null.
            char tail[64] = "";
            // "thread T|record N\nend": a separator and a line end inside.
            if (sscanf(text.c_str(), "thread %d|record %d\n%63s", &t, &n, tail) != 3 || std::string(tail) != "end")
                ++*malformed;
            else
                seen[t].push_back(n);
        }
    }
    return seen;
}

TEST_F(RASModuleTest, RecordsFromManyThreadsArriveWholeAndInOrder) {
    RASModule* m = make(log);
    m->processTraceFlags("4");
    const int THREADS = 8, EACH = 100;
    // One vector per thread, made before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<int>> written(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < EACH; ++n)
                if (print(m, "thread " + std::to_string(t) + "|record " + std::to_string(n) + "\nend") > 0)
                    written[t].push_back(n);
        });
    }
    for (std::thread& t : threads) t.join();
    // Called after the joins, so no print meets a module that is being finalised.
    done(m);
    int malformed = 0;
    std::map<int, std::vector<int>> seen = recordsByThread({log}, &malformed);
    EXPECT_EQ(0, malformed);
    // Compares with the prints that succeeded, not with all 100: on a slow machine a print may
    // find the queue full and be dropped.
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(written[t], seen[t]) << "thread " << t;
    // 8 * 100 = 800 records stay below the limit of 1000, so no roll is due.
    EXPECT_TRUE(mergeRuns().empty());
}

TEST_F(RASModuleTest, TheThousandthRecordRollsTheFileAndRunsTheMergeOnce) {
    // "python" is not looked up: the configured interpreter runs the merge.
    RASModule* m = make(log, 1000, QV_RAS_MERGE_PROBE, "python");
    m->processTraceFlags("4");
    // Five more than the limit, so one roll happens and a few records are left for the new file.
    const int THREADS = 3, EACH = 335;  // 1005 records
    std::vector<std::vector<int>> written(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < EACH; ++n)
                if (print(m, "thread " + std::to_string(t) + "|record " + std::to_string(n) + "\nend") > 0)
                    written[t].push_back(n);
        });
    }
    for (std::thread& t : threads) t.join();
    done(m);
    // Only accepted records count, so the numbers below hold even if up to five prints were
    // dropped.
    size_t total = 0;
    for (const std::vector<int>& w : written) total += w.size();
    ASSERT_GE(total, 1000u);  // a roll needs them (a slow machine may drop a few)
    // A single line means a single run, and its count shows that the file held exactly 1000
    // records when it was closed.
    EXPECT_EQ(std::vector<std::string>{log + " 1000"}, mergeRuns());
    // The merge program leaves the records of its first run in merged.0.
    EXPECT_EQ(1000u, linesOf(dir + "/merged.0").size());
    // Five lines when nothing was dropped.
    EXPECT_EQ(total - 1000, linesOf(log).size());  // the file was started anew ("w")
    int malformed = 0;
    std::map<int, std::vector<int>> seen = recordsByThread({dir + "/merged.0", log}, &malformed);
    EXPECT_EQ(0, malformed);
    // Shows that the roll lost, doubled or reordered no record at the border between the two
    // files.
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(written[t], seen[t]) << "thread " << t;
}

TEST_F(RASModuleTest, AMissingMergeProgramIsLoggedOnceAndFullFilesAreKeptAside) {
    // With a limit of 5, the rolls come after "record 4" and "record 9".
    RASModule* m = make(log, 5, "/nonexistent/qvrasmrg");
    m->processTraceFlags("4");
    for (int n = 0; n < 12; ++n) ASSERT_GT(print(m, "record " + std::to_string(n)), 0);
    done(m);
    std::string all = capture->all();
    const std::string said = "the merge program \"/nonexistent/qvrasmrg\" is missing";
    size_t first = all.find(said);
    ASSERT_NE(std::string::npos, first);
    // Both rolls miss the program, but the shared RASLogFile remembers that it has said so.
    EXPECT_EQ(std::string::npos, all.find(said, first + 1));
    // Two full files aside, five records each, oldest first; two in the log.
    std::vector<std::string> aside;
    std::istringstream kept(all);
    std::string line;
    while (std::getline(kept, line)) {
        size_t at = line.find(" was kept as ");
        // " was kept as " has 13 characters; the length leaves out one more for the full stop at
        // the end of the message.
        if (at != std::string::npos) aside.push_back(line.substr(at + 13, line.size() - at - 14));
    }
    ASSERT_EQ(2u, aside.size()) << all;
    // Both rolls may fall within the same second, where the time stamp alone would give the same
    // name twice.
    EXPECT_NE(aside[0], aside[1]);
    for (size_t i = 0; i < aside.size(); ++i) {
        std::vector<std::string> lines = linesOf(aside[i]);
        ASSERT_EQ(5u, lines.size());
        // The first file starts with "record 0" and the second with "record 5", so they were kept
        // in order.
        EXPECT_EQ("record " + std::to_string(5 * i), messageOf(lines[0]));
    }
    std::vector<std::string> rest = linesOf(log);
    // "record 10" and "record 11" came after the second roll.
    ASSERT_EQ(2u, rest.size());
    EXPECT_EQ("record 10", messageOf(rest[0]));
}

TEST_F(RASModuleTest, AFailingMergeKeepsTheRecordsAside) {
    // Passed on to the merge program through the environment, which then exits with status 1.
    setenv("QV_RAS_MERGE_FAIL", "1", 1);
    RASModule* m = make(log, 3);
    m->processTraceFlags("4");
    // The third record brings the roll and the failing merge; the fourth goes into the new log.
    for (int n = 0; n < 4; ++n) ASSERT_GT(print(m, "record " + std::to_string(n)), 0);
    done(m);
    std::string all = capture->all();
    // Both the reason from the run and the program's own output have to reach the log.
    EXPECT_NE(std::string::npos, all.find("failed: the interpreter exited with status 1"));
    EXPECT_NE(std::string::npos, all.find("RAS merge program: failing on purpose"));
    size_t at = all.find(" was kept as ");
    ASSERT_NE(std::string::npos, at);
    // The name ends at the full stop before the line end; the stops inside the name are not
    // followed by one.
    std::string aside = all.substr(at + 13, all.find(".\n", at) - at - 13);
    EXPECT_EQ(3u, linesOf(aside).size());
    EXPECT_EQ(1u, linesOf(log).size());
}

// Two modules write one after the other to the same path. The second opens a file with 3 records,
// so its own second record is the fifth and brings the roll, and "new 2" is alone in the new log.
TEST_F(RASModuleTest, TheFirstOpenKeepsAndCountsEarlierRecords) {
    RASModule* first = make(log, 5);
    first->processTraceFlags("4");
    for (int n = 0; n < 3; ++n) ASSERT_GT(print(first, "old " + std::to_string(n)), 0);
    done(first);
    RASModule* second = make(log, 5);
    second->processTraceFlags("4");
    for (int n = 0; n < 3; ++n) ASSERT_GT(print(second, "new " + std::to_string(n)), 0);
    done(second);
    // Without the count at the first open the second module would stand at 3 and no merge would
    // have run.
    EXPECT_EQ(std::vector<std::string>{log + " 5"}, mergeRuns());
    std::vector<std::string> merged = linesOf(dir + "/merged.0");
    ASSERT_EQ(5u, merged.size());
    EXPECT_EQ("old 0", messageOf(merged[0]));
    EXPECT_EQ("new 1", messageOf(merged[4]));
    EXPECT_EQ(1u, linesOf(log).size());
}

TEST_F(RASModuleTest, AFullQueueWaitsThenDropsAndCounts) {
    // The first roll's merge holds the writer far longer than a print waits.
    setenv("QV_RAS_MERGE_SLEEP_ONCE", "4", 1);
    // With a limit of 1 every record brings a roll, so the first one already sends the writer into
    // the slow merge.
    RASModule* m = make(log, 1);
    m->processTraceFlags("4");
    ASSERT_GT(print(m, "rolls"), 0);
    // Waits until the merge program is asleep. The writer has then emptied the queue and cannot
    // take more records, so the numbers below are exact.
    ASSERT_TRUE(qvharness::waitUntil([&] { return access((dir + "/slept").c_str(), F_OK) == 0; }));
    int failed = 0;
    // Ten records fill the queue; the eleventh waits its full time, which is shorter than the
    // merge's sleep, and is dropped.
    for (int n = 0; n < 11; ++n)
        if (print(m, "record " + std::to_string(n)) < 0) ++failed;
    EXPECT_EQ(1, failed);
    EXPECT_EQ(1, m->droppedCount());
    EXPECT_NE(std::string::npos, capture->all().find("stayed full for 1000 ms; a record was dropped (1 so far)"));
    done(m);
    // done() returns only after the queued records have been written, each with its own merge.
    EXPECT_EQ(11u, mergeRuns().size());  // "rolls" and the ten queued records
}

TEST_F(RASModuleTest, AReplacedDefaultEndsWithItsLastReference) {
    // Made without get_ref, so the default pointer will hold the only reference.
    RASModule* older = new RASModule(log.c_str(), 10, 1000, QV_RAS_MERGE_PROBE, "python", "w");
    older->processTraceFlags("4");
    RASModule::setDefRASModule(older);
    // The second reference, which keeps the module alive when the default is replaced.
    RASModule* held = RASModule::getDefRASModule();
    ASSERT_EQ(older, held);
    ASSERT_GT(print(held, "older 1"), 0);

    // A new configuration: a new module on the same file becomes the default.
    RASModule* newer = new RASModule(log.c_str(), 10, 1000, QV_RAS_MERGE_PROBE, "python", "w");
    newer->processTraceFlags("4");
    // Releases the default's reference to `older` and leaves one, held by the test.
    RASModule::setDefRASModule(newer);
    ASSERT_GT(print(newer, "newer 1"), 0);
    ASSERT_GT(print(held, "older 2"), 0);  // still working for whoever holds it
    EXPECT_TRUE(held->isEnvEnabled());
    // The count returned is 0, so `held` must not be used after this.
    EXPECT_EQ(0, held->rel_ref());  // finalised and deleted here

    RASModule* current = RASModule::getDefRASModule();
    EXPECT_EQ(newer, current);
    ASSERT_GT(print(current, "newer 2"), 0);
    // Finalised while two references remain: the object stays valid, but prints are refused and
    // the environment is no longer ready.
    current->finalize();  // as a daemon's shutdown does
    EXPECT_EQ(-1, print(current, "too late"));
    EXPECT_FALSE(current->isEnvEnabled());
    current->rel_ref();
    // Releases the last reference to `newer`; its file was already given up by finalize.
    RASModule::setDefRASModule(nullptr);
    EXPECT_EQ(nullptr, RASModule::getDefRASModule());

    std::vector<std::string> lines = linesOf(log);
    std::vector<std::string> texts;
    for (const std::string& l : lines) texts.push_back(messageOf(l));
    // Two from each module; "too late" was refused and must not appear.
    ASSERT_EQ(4u, texts.size());
    // Each module's records in order, both in the one file.
    std::vector<std::string> older_texts, newer_texts;
    // Split by module, because the two writers may interleave their lines in any order; only the
    // order within a module is fixed.
    for (const std::string& t : texts) (t.compare(0, 5, "older") == 0 ? older_texts : newer_texts).push_back(t);
    EXPECT_EQ((std::vector<std::string>{"older 1", "older 2"}), older_texts);
    EXPECT_EQ((std::vector<std::string>{"newer 1", "newer 2"}), newer_texts);
}

TEST_F(RASModuleTest, TheTimerOpensALogThatCouldNotBeOpened) {
    std::string later = dir + "/later";
    // The directory does not exist yet, so the open in the constructor fails and the environment
    // is not ready.
    RASModule* m = new RASModule((later + "/RM.RAS").c_str(), 10, 1000, QV_RAS_MERGE_PROBE, "python", "w");
    // Needed for the timer, whose tick acts on the default module and not on the one it was given
    // to.
    RASModule::setDefRASModule(m);
    // Enabled, so that only the missing file can be what refuses the event below.
    m->setEnable(true);
    EXPECT_FALSE(m->isEnvEnabled());
    RASMsg event(RAS_ERROR, "%s", "down");
    // Refused at once and not kept for later, which the line count at the end confirms.
    EXPECT_EQ(-1, m->printVEMBMsg(&event));
    ASSERT_EQ(0, mkdir(later.c_str(), 0755));
    RASModuleTimer timer;
    m->setTimer(&timer);
    timer.update_interval(20);
    // No record is printed meanwhile, so it must be the tick that opens the log and marks the
    // environment ready.
    EXPECT_TRUE(qvharness::waitUntil([&] { return m->isEnvEnabled(); }));
    timer.update_interval(0);
    EXPECT_GT(m->printVEMBMsg(&event), 0);
    RASModule::setDefRASModule(nullptr);  // the last reference: finalised
    // Read after the release, which lets the writer finish; the one line is the event printed
    // after the open.
    EXPECT_EQ(1u, linesOf(later + "/RM.RAS").size());
}

}  // namespace
