// Child processes in a process without a signal thread: SIGCHLD is noted and
// the test plays the dispatcher, as a single-threaded daemon's loop does.
#include "util/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdarg.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/DefaultCapture.h"
#include "ChildSafe.h"
#include "ProcessTestSupport.h"
#include "thread/Env.h"
#include "thread/Thread.h"
#include "util/ProcessMgr.h"
#include "util/String.h"

namespace {

// The child's three standard descriptors as pipes; the parent's ends are
// deleted with the object.
struct Slots {
    // A null slot asks for a new pipe. After a successful start fork() has put the parent's end
    // here: slot 0 to write to, slots 1 and 2 to read from.
    FileDesc* fd[3] = {nullptr, nullptr, nullptr};
    ~Slots() {
        for (FileDesc* f : fd) delete f;
    }
    // The child sees end of file on its input only once this end is closed. The slot is set to
    // null so that the destructor does not delete it a second time.
    void closeInput() {
        delete fd[0];
        fd[0] = nullptr;
    }
};

// Owns the words and the null-terminated pointer array an exec call wants. The pointers lead into
// this object's own strings, so it must outlive the start, and a copy would still point into the
// original.
struct Argv {
    explicit Argv(std::vector<std::string> words) : text(std::move(words)) {
        for (const std::string& w : text) ptrs.push_back(w.c_str());
        ptrs.push_back(nullptr);
    }
    const char* const* get() const { return ptrs.data(); }
    std::vector<std::string> text;
    std::vector<const char*> ptrs;
};

// Notes where and when terminated() ran.
class Recorder : public Process {
public:
    void terminated() override {
        ended_on = Thread::currentThreadId();
        // Read inside the hook, so a test can prove the order: the event must not be posted yet
        // while terminated() runs.
        event_was_posted = watched && watched->isPosted();
        // Raised last, so that whoever sees the count also finds the two fields above filled in.
        ended.fetch_add(1);
    }
    Event* watched = nullptr;
    int ended_on = -1;
    // Starts as true, so that a test expecting false fails if the hook never ran.
    bool event_was_posted = true;
    std::atomic<int> ended{0};
};

struct Outcome {
    std::string out, err;
    // The reaper uses -1 for a status that someone else collected, so -2 marks a run that never
    // got as far as a status.
    int status = -2;
};

// Starts the probe with three pipes, feeds it `input`, collects both outputs
// and waits (bounded) for the exit event.
Outcome runProbe(Process& p, const std::vector<std::string>& args, const std::string& input = "") {
    Outcome o;
    Slots s;
    Event exited;
    // The first word is only the program's name, argv[0]; the probe takes its mode from argv[1].
    std::vector<std::string> words = {"qv_process_probe"};
    words.insert(words.end(), args.begin(), args.end());
    Argv argv(words);
    if (p.open(&exited, s.fd, probePath(), argv.get()) != 0) {
        ADD_FAILURE() << "open failed, errno " << errno;
        return o;
    }
    // The whole input is written before any output is read, so it must be small enough for the
    // pipes to hold; otherwise parent and child could each wait for the other.
    if (!input.empty()) s.fd[0]->write(input.data(), input.size());
    // Without this the echo mode would go on waiting for input, and the reads below would end only
    // at their time limit.
    s.closeInput();
    // Standard output is read to its end before standard error is touched, so a probe must not
    // write more to standard error than a pipe holds.
    o.out = readAll(s.fd[1]);
    o.err = readAll(s.fd[2]);
    // With no signal thread, this wait is also what runs the dispatcher, and so the reaper; until
    // then the ended child stays a zombie.
    EXPECT_TRUE(posted(exited)) << "the exit event was never posted";
    o.status = exited.getCode();
    return o;
}

class ProcessTest : public ::testing::Test {
protected:
    // Every test must leave the manager's list empty, or the next one would count and reap
    // children that are not its own. The wait dispatches SIGCHLD itself, so a child that is just
    // ending still gets collected.
    void TearDown() override {
        EXPECT_TRUE(pumpUntil([] { return Process::manager->running() == 0; }, 10000))
            << "children left unreaped";
    }
};

TEST_F(ProcessTest, PipesCarryInputAndOutputAndTheExitEventGetsTheStatus) {
    Recorder p;
    Outcome o = runProbe(p, {"echo"}, "hello child\n");
    EXPECT_EQ("hello child\n", o.out);
    EXPECT_EQ("", o.err);
    ASSERT_TRUE(WIFEXITED(o.status));
    EXPECT_EQ(0, WEXITSTATUS(o.status));
    // The reaper sets the pid to -1 and stores the status before it posts the event, so both can
    // be read as soon as the wait is over.
    EXPECT_EQ(-1, p.pid());
    EXPECT_EQ(o.status, p.waitStatus());
}

TEST_F(ProcessTest, ExitStatusAndSignalReachTheEvent) {
    // The event carries the raw wait status, not the exit code: exit 3 arrives as 3 * 256 = 768,
    // death by signal 9 as 9. The W macros take it apart, and 255 is the largest code that fits.
    struct Case {
        std::vector<std::string> args;
        bool exited;
        int value;  // exit code or signal
    } cases[] = {
        {{"exit", "0"}, true, 0},     {{"exit", "3"}, true, 3},          {{"exit", "255"}, true, 255},
        {{"signal", "9"}, false, 9},  {{"signal", "15"}, false, 15},
    };
    for (const Case& c : cases) {
        Recorder p;
        Outcome o = runProbe(p, c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASSERT_EQ(c.exited, WIFEXITED(o.status) != 0);
        EXPECT_EQ(c.value, c.exited ? WEXITSTATUS(o.status) : WTERMSIG(o.status));
        EXPECT_EQ(o.status, p.waitStatus());
        EXPECT_EQ(1, p.ended.load());
    }
}

TEST_F(ProcessTest, TerminatedRunsOnTheDispatcherBeforeTheEventIsPosted) {
    Recorder p;
    Event exited;
    // Set before the start, so that the hook finds it whenever the child ends.
    p.watched = &exited;
    Argv argv({"probe", "exit", "4"});
    ASSERT_EQ(0, p.open(&exited, nullptr, probePath(), argv.get()));
    ASSERT_TRUE(posted(exited));
    // posted() dispatches on the calling thread, so the hook must have run on the test's own
    // thread.
    EXPECT_EQ(Thread::currentThreadId(), p.ended_on);
    EXPECT_FALSE(p.event_was_posted);
    EXPECT_EQ(4, WEXITSTATUS(exited.getCode()));
}

// Through the system's Env a child is reaped once: another pass of the
// reaper finds nothing more to do for it.
TEST_F(ProcessTest, TheSystemEnvReapsAChildOnce) {
    EXPECT_EQ(&Env::system(), &Env::current());
    Recorder p;
    Event exited;
    Argv argv({"probe", "exit", "0"});
    ASSERT_EQ(0, p.open(&exited, nullptr, probePath(), argv.get()));
    ASSERT_TRUE(posted(exited));
    // Two more passes, one called directly and one for whatever signal is still noted. The child
    // has left the manager's list, so neither may run the hook again or replace the status.
    Process::handle(SIGCHLD);
    SignalEvents::dispatch();
    EXPECT_EQ(1, p.ended.load());
    EXPECT_EQ(0, WEXITSTATUS(exited.getCode()));
}

TEST_F(ProcessTest, CommandLineIsSplitAtBlanksAndNeverInterpreted) {
    Process p;
    Slots s;
    Event exited;
    // A shell would see two commands, a substitution and an unclosed quote here. The first word
    // becomes argv[0] and "args" the mode, which leaves three words to come back unchanged.
    std::string line = std::string(probePath()) + " args a;b $(c) 'd";
    ASSERT_EQ(0, p.open(&exited, s.fd, probePath(), line.c_str()));
    s.closeInput();
    EXPECT_EQ((std::vector<std::string>{"a;b", "$(c)", "'d"}), splitArgs(readAll(s.fd[1])));
    EXPECT_TRUE(posted(exited));
}

TEST_F(ProcessTest, SpawnlAndSpawnveGiveThePidAndTheirArguments) {
    {
        Process p;
        Slots s;
        Event exited;
        // The end marker needs the cast because variadic arguments are not converted: a plain 0
        // would be passed as an int. The empty string before it is a real argument and must not
        // end the list.
        int pid = p.spawnl(&exited, 3, s.fd, probePath(), "probe", "args", "x y", "", static_cast<char*>(nullptr));
        ASSERT_GT(pid, 0);
        s.closeInput();
        EXPECT_EQ((std::vector<std::string>{"x y", ""}), splitArgs(readAll(s.fd[1])));
        EXPECT_TRUE(posted(exited));
    }
    {
        Process p;
        Slots s;
        Event exited;
        Argv argv({"probe", "env", "QV_A", "PATH"});
        // The given list replaces the whole environment rather than adding to it, so PATH, which
        // is not in it, must come back as unset.
        const char* env[] = {"QV_A=one two", nullptr};
        ASSERT_GT(p.spawnve(&exited, 3, s.fd, probePath(), argv.get(), env), 0);
        s.closeInput();
        EXPECT_EQ("QV_A=one two\nPATH unset\n", readAll(s.fd[1]));
        EXPECT_TRUE(posted(exited));
    }
}

TEST_F(ProcessTest, GivenDescriptorIsDuplicatedOntoItsSlot) {
    char path[] = "/tmp/qv_process_slotXXXXXX";
    int raw = mkstemp(path);
    ASSERT_GE(raw, 0);
    // The file lives on through its open descriptor, so nothing stays behind in /tmp even if an
    // assertion ends the test early.
    unlink(path);
    FileDesc file(raw);
    // The same descriptor for output and error, input a new pipe.
    FileDesc* slots[3] = {nullptr, &file, &file};
    Process p;
    Event exited;
    Argv argv({"probe", "stderr", "5"});
    ASSERT_EQ(0, p.open(&exited, slots, probePath(), argv.get()));
    ASSERT_NE(nullptr, slots[0]);  // the parent's end of the new input pipe
    // A given slot is left as it was and stays the caller's; only a null slot is replaced by a new
    // object, which the caller has to delete.
    EXPECT_EQ(&file, slots[1]);
    delete slots[0];
    ASSERT_TRUE(posted(exited));
    char buf[16] = {};
    // The child's descriptor shares its file offset with this one, so the offset now stands after
    // the five bytes. pread() reads from the start regardless, and the zeroed buffer ends the
    // text.
    ASSERT_EQ(5, pread(file.fd(), buf, sizeof buf, 0));
    EXPECT_STREQ("eeeee", buf);
}

TEST_F(ProcessTest, CountMinusOneKeepsTheParentsStandardDescriptors) {
    FileDesc* ends[2];
    ASSERT_EQ(0, FileDesc::pipe(ends));
    // Text still buffered for stdout would otherwise end up wherever descriptor 1 points when it
    // is flushed, which may be the pipe.
    fflush(stdout);
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    // The copy that dup2() makes is not close-on-exec, so the program started below keeps it as
    // its standard output.
    ASSERT_EQ(1, dup2(ends[1]->fd(), 1));
    Process p;
    Event exited;
    Argv argv({"probe", "args", "through the parent"});
    int pid = p.spawnve(&exited, -1, nullptr, probePath(), argv.get(), nullptr);
    // Descriptor 1 is put back before any assertion, so that a failure can still be printed. It is
    // also a write end of the pipe: while it or ends[1] stayed open here, the read below would see
    // no end of file.
    dup2(saved, 1);
    close(saved);
    delete ends[1];
    ASSERT_GT(pid, 0);
    EXPECT_EQ(std::vector<std::string>{"through the parent"}, splitArgs(readAll(ends[0])));
    delete ends[0];
    EXPECT_TRUE(posted(exited));
}

TEST_F(ProcessTest, OnlyTheSlotsReachTheProgram) {
    // Descriptors the framework opened elsewhere are close-on-exec.
    FileDesc* devnull = FileDesc::open("/dev/null", O_RDONLY);
    FileDesc* other[2];
    ASSERT_NE(nullptr, devnull);
    ASSERT_EQ(0, FileDesc::pipe(other));
    // Whatever the test program itself inherited without close-on-exec
    // passes on; nothing the framework opened does.
    std::string expected = "0 1 2";
    // The same range as the probe scans, taken before runProbe() makes its pipes. If, say,
    // descriptor 5 was inherited without the flag, the expected text becomes "0 1 2 5".
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) expected += " " + std::to_string(fd);
    }
    Process p;
    Outcome o = runProbe(p, {"fds"});
    EXPECT_EQ(expected + "\n", o.out);
    delete devnull;
    delete other[0];
    delete other[1];
}

TEST_F(ProcessTest, ChildStartsWithNoBlockedSignalAndSigpipeAtItsDefault) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGUSR1);
    // Both a blocked signal and an ignored SIGPIPE outlast fork and exec, so without the reset in
    // the new child the probe would report two blocked signals and a changed SIGPIPE.
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old));
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    Process p;
    Outcome o = runProbe(p, {"sigstate"});
    // The test's own signal state is restored whatever the probe reported, so that later tests do
    // not run with it.
    sigaction(SIGPIPE, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ("blocked=0 sigpipe=default\n", o.out);
}

// Signals itself before its program runs, as a start daemon's order may
// reach a task that has not reached its program yet.
class SignalledBeforeExec : public Process {
public:
    // Runs in the child, after its signals are reset and its descriptors set up but before the
    // exec, so getpid() is the child's. The global kill() is named in full because the member of
    // that name hides it.
    void initialize() override { ::kill(getpid(), SIGUSR1); }
};

// The child has its own copy of this flag after the fork, so it shows only a handler run in the
// parent. A handler wrongly run in the child shows up instead as a probe that was not killed.
volatile sig_atomic_t parent_handler_ran = 0;
void parentHandler(int) { parent_handler_ran = 1; }

// A signal the child gets before its program runs acts at its default, as
// on the program: a handler of the parent's does not take it in the child.
// A signal the parent ignores stays ignored, as exec leaves it.
TEST_F(ProcessTest, ASignalBeforeTheProgramRunsActsAtItsDefaultNotThroughTheParentsHandler) {
    struct sigaction handler = {}, previous;
    handler.sa_handler = parentHandler;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &handler, &previous));
    SignalledBeforeExec p;
    Outcome o = runProbe(p, {"echo"});
    sigaction(SIGUSR1, &previous, nullptr);
    // The default action of SIGUSR1 ends the process, so the child must die by it and never become
    // the probe.
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status << " " << o.out << o.err;
    EXPECT_EQ(SIGUSR1, WTERMSIG(o.status));
    EXPECT_EQ(0, parent_handler_ran) << "the signal was the child's";

    // Second half: the child's reset touches only real handlers and SIGPIPE, so an ignored SIGUSR1
    // stays ignored, the signal is dropped and the probe echoes as usual.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGUSR1, &ignore, &previous));
    SignalledBeforeExec q;
    Outcome ignored = runProbe(q, {"echo"}, "hello\n");
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ("hello\n", ignored.out);
    EXPECT_TRUE(WIFEXITED(ignored.status) && WEXITSTATUS(ignored.status) == 0) << ignored.status;
}

class ExecFailure : public Process {
public:
    // Called right after the exec failed, with errno still telling why; 2 is ENOENT.
    void exec_failure() override { childMessage("hook errno=%d\n", errno); }
};

TEST_F(ProcessTest, ExecFailureIsReportedInTheChildAndEndsIt) {
    ExecFailure p;
    Slots s;
    Event exited;
    const char* argv[] = {"missing", nullptr};
    // The start itself succeeds, because the fork did. That the program is missing is found out
    // only in the child, which reports it on its standard error and through its exit status.
    ASSERT_EQ(0, p.open(&exited, s.fd, "/nonexistent/qv_program", argv));
    s.closeInput();
    std::string err = readAll(s.fd[2]);
    EXPECT_NE(std::string::npos, err.find("hook errno=2\n")) << err;
    EXPECT_NE(std::string::npos,
              err.find("Unable to execute /nonexistent/qv_program: errno=2 [No such file or directory]\n"))
        << err;
    ASSERT_TRUE(posted(exited));
    // 127 is the code failChild() ends the child with, the same a shell gives for a command it
    // cannot find.
    EXPECT_EQ(127, WEXITSTATUS(exited.getCode()));
}

// What a class that runs a configured command through the shell does.
class ShellProcess : public Process {
public:
    int execIt() override { return execShell(); }
};

TEST_F(ProcessTest, ShellGetsEveryArgumentAsOnePositionalParameter) {
    char dir[] = "/tmp/qv_process_shellXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // This file appears only if the shell runs part of an argument as a command; the directory is
    // new, so nothing else can have put it there.
    std::string marker = std::string(dir) + "/injected";
    // Each entry would do something if it were read as script text: run a second command,
    // substitute output, break a line, open a quote, expand a variable or pattern, or vanish
    // because it is empty.
    std::vector<std::string> data = {
        "; touch " + marker,
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "two\nlines; touch " + marker,
        "it's \"quoted\" \\",
        "$HOME * ?",
        "",
        "|| touch " + marker + " &",
    };
    // The configured command is the script; it may carry words of its own.
    std::vector<std::string> words = {std::string(probePath()) + " args first"};
    // Word 0 is the script; everything after it must reach the command as data, behind the
    // script's own word "first".
    words.insert(words.end(), data.begin(), data.end());
    ShellProcess p;
    Outcome o;
    {
        Slots s;
        Event exited;
        Argv argv(words);
        ASSERT_EQ(0, p.open(&exited, s.fd, probePath(), argv.get()));
        s.closeInput();
        o.out = readAll(s.fd[1]);
        o.err = readAll(s.fd[2]);
        ASSERT_TRUE(posted(exited));
        o.status = exited.getCode();
    }
    std::vector<std::string> expected = {"first"};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(expected, splitArgs(o.out));  // once, and each argument whole
    EXPECT_EQ("", o.err);
    EXPECT_EQ(0, o.status);
    struct stat st;
    // stat() has to fail. The check comes before rmdir(), which removes the directory only when it
    // is empty.
    EXPECT_NE(0, stat(marker.c_str(), &st)) << "shell text in an argument was run";
    rmdir(dir);
}

class ReportTest : public DefaultCaptureTest {
protected:
    void TearDown() override {
        DefaultCaptureTest::TearDown();
        EXPECT_TRUE(pumpUntil([] { return Process::manager->running() == 0; }));
    }
};

TEST_F(ReportTest, ReportStdErrAppendsAndLogsEachLineUnderTheLabel) {
    Process p;
    Slots s;
    Event exited;
    Argv argv({"probe", "stderr", "300"});
    ASSERT_EQ(0, p.open(&exited, s.fd, probePath(), argv.get()));
    s.closeInput();
    string text("before:");
    // The probe ends a line at every 51st byte, 50 letters and a newline. 300 bytes are 5 * 51 +
    // 45, so five full lines and a last one of 45 letters without a newline: six log records.
    EXPECT_EQ(300, Process::reportStdErr(s.fd[2], "Create ckpt_subdir", 0, text));
    // The text is appended to, not replaced: 7 characters of "before:" and the 300 read.
    EXPECT_EQ(307, text.length());
    std::vector<std::string> logged = capture->taken();
    ASSERT_EQ(6u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("Create ckpt_subdir: " + std::string(50, 'e')));
    EXPECT_NE(std::string::npos, logged[5].find("Create ckpt_subdir: " + std::string(45, 'e')));
    EXPECT_TRUE(posted(exited));
}

TEST_F(ReportTest, ReportStdErrGivesUpAfterItsTimeLimit) {
    Process p;
    Slots s;
    Event exited;
    Argv argv({"probe", "sleep", "20000"});
    ASSERT_EQ(0, p.open(&exited, s.fd, probePath(), argv.get()));
    string text;
    // The sleeping child holds the write end open and writes nothing, so neither data nor end of
    // file comes. Only the limit ends the call, with 0 bytes and the text left empty.
    EXPECT_EQ(0, Process::reportStdErr(s.fd[2], "label", 1, text));
    EXPECT_EQ(0, text.length());
    // The child would sleep for 20 seconds, longer than the teardown waits, so it has to be ended
    // here.
    EXPECT_EQ(0, p.kill(SIGKILL));
    ASSERT_TRUE(posted(exited));
    EXPECT_EQ(-1, Process::reportStdErr(nullptr, "label", 0, text));
}

TEST_F(ProcessTest, KillSignalsOnlyARunningChild) {
    Process p;
    EXPECT_EQ(-1, p.kill(SIGTERM));  // never kill(-1, ...): no child yet
    EXPECT_EQ(ESRCH, errno);
    Event exited;
    Argv argv({"probe", "sleep", "20000"});
    ASSERT_EQ(0, p.open(&exited, nullptr, probePath(), argv.get()));
    EXPECT_GT(p.pid(), 0);
    // It does not matter whether the probe is already running: a SIGTERM that comes before the
    // exec also acts at its default.
    EXPECT_EQ(0, p.kill(SIGTERM));
    ASSERT_TRUE(posted(exited));
    ASSERT_TRUE(WIFSIGNALED(exited.getCode()));
    EXPECT_EQ(SIGTERM, WTERMSIG(exited.getCode()));
    // Once reaped the pid is -1 and the call fails. The system may have given the old number to
    // another process by now, which must not get the signal.
    EXPECT_EQ(-1, p.kill(SIGTERM));
}

TEST_F(ProcessTest, BadStartsFailInTheParentWithoutAChild) {
    FileDesc closed(-1);
    // The null slot comes first on purpose: fork() makes a pipe for it before it meets the closed
    // descriptor in slot 1, and then has to close both ends again. Slots are filled in only after
    // a successful fork, so slot 0 must still be null.
    FileDesc* bad_slots[3] = {nullptr, &closed, nullptr};
    const char* argv[] = {"probe", nullptr};
    struct Case {
        const char* what;
        std::function<int(Process&)> start;
        int err;
    } cases[] = {
        {"no path", [&](Process& p) { return p.open(nullptr, nullptr, nullptr, argv); }, EINVAL},
        {"closed descriptor", [&](Process& p) { return p.open(nullptr, bad_slots, probePath(), argv); }, EBADF},
        {"slots without an array",
         [&](Process& p) { return p.spawnve(nullptr, 2, nullptr, probePath(), argv, nullptr); }, EINVAL},
        {"empty command line", [&](Process& p) { return p.open(nullptr, nullptr, probePath(), "  "); }, EINVAL},
    };
    for (const Case& c : cases) {
        Process p;
        // Cleared for each case, so that a value left by the case before cannot pass for this
        // one's.
        errno = 0;
        EXPECT_EQ(-1, c.start(p)) << c.what;
        EXPECT_EQ(c.err, errno) << c.what;
        EXPECT_EQ(-1, p.pid()) << c.what;
        EXPECT_EQ(0, Process::manager->running()) << c.what;
        EXPECT_EQ(nullptr, bad_slots[0]) << c.what << ": a pipe was left behind";
    }
}

TEST_F(ProcessTest, ProcessDeletedWhileItsChildRunsLeavesNoZombie) {
    Process* p = new Process;
    Event exited;
    Argv argv({"probe", "sleep", "50"});
    ASSERT_EQ(0, p->open(&exited, nullptr, probePath(), argv.get()));
    // Kept now, because the number is needed after the object is gone.
    int pid = p->pid();
    // The manager's entry loses its process and event pointers but stays in the list, so the child
    // is still collected when it ends.
    delete p;
    ASSERT_TRUE(pumpUntil([] { return Process::manager->running() == 0; }));
    // A zombie would make waitpid() return its pid; ECHILD shows that the reaper has already taken
    // the child.
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    EXPECT_FALSE(exited.isPosted());  // its Process is gone: no hooks, no post
}

class SelfDeleting : public Process {
public:
    // The counter lives outside the object, so that it can still be read after the delete.
    explicit SelfDeleting(std::atomic<int>* gone) : gone(gone) {}
    ~SelfDeleting() override { gone->fetch_add(1); }
    // Works only for an object made with new. The reaper runs this hook on the thread that
    // deletes, so forget() clears the entry at once; waiting for the hook to finish would be
    // waiting for itself.
    void terminated() override { delete this; }
    std::atomic<int>* gone;
};

TEST_F(ProcessTest, TerminatedMayDeleteItsProcess) {
    std::atomic<int> gone{0};
    Event exited;
    SelfDeleting* p = new SelfDeleting(&gone);
    Argv argv({"probe", "exit", "0"});
    ASSERT_EQ(0, p->open(&exited, nullptr, probePath(), argv.get()));
    // Waits for the destructor and not for the event: deleting the Process also cleared the
    // entry's event pointer, so no post will come.
    ASSERT_TRUE(pumpUntil([&] { return gone.load() == 1; }));
    EXPECT_FALSE(exited.isPosted());
}

// Without a format attribute, so that the odd conversions below compile.
std::string childFormat(size_t size, const char* format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    ChildSafe::vformat(buf, size, format, args);
    va_end(args);
    return buf;
}

TEST(ChildSafeTest, FormatsWithoutTheHeap) {
    // Edge cases: INT_MIN and LLONG_MIN, which have no positive counterpart to negate to; a null
    // string; %m, for which errno is set just before the call; a conversion that is not handled
    // and a lone % at the end, both copied as they stand; and size 5, which leaves room for four
    // characters and the ending zero.
    struct Case {
        std::string got, expected;
    } cases[] = {
        {childFormat(128, "%s=%d", "n", INT_MIN), "n=-2147483648"},
        {childFormat(128, "%u %x %c%%", 4000000000u, 255u, 'z'), "4000000000 ff z%"},
        {childFormat(128, "%ld %lld %llu", -7L, LLONG_MIN, ULLONG_MAX),
         "-7 -9223372036854775808 18446744073709551615"},
        {childFormat(128, "[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
        {(errno = ENOENT, childFormat(128, "%m")), "No such file or directory"},
        {childFormat(128, "%5.2f%"), "%5.2f%"},
        {childFormat(5, "%s", "truncated"), "trun"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
    // A number with no known error still gives a usable text and not a null pointer.
    EXPECT_STREQ("Unknown error", ChildSafe::errorText(100000));
}

}  // namespace
