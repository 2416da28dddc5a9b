// The resource manager's spool file: what a failed or interrupted save
// leaves (the framework's file fault injection, and a process killed between
// the steps of a save), a record that cannot be decoded, and the lock
// between two processes on one file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RmSpoolFile.h"
#include "job/SchedulerRegistration.h"
#include "sdo/ContextFactory.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "util/ContextList.h"
#include "util/FaultInjectionFiles.h"

namespace {

typedef ContextList<SchedulerRegistration> Registrations;

const RmSpoolFile::Texts TEXTS = {"TestManager", "doLoad", "doSave", "Loading.\n", "Saving.\n"};

void registerAllocator() {
    ContextFactory::add_context_allocator(QV_SchedulerRegistrationType, []() -> Context* {
        return SchedulerRegistration::createNew();
    });
}

void listSettings(Registrations& list) {
    list.notOwner();
    list.donotLocate();
}

// `count` registrations "<prefix><i>"; long host names make a list of a
// few hundred span several fragments of the record.
void fill(Registrations& list, const std::string& prefix, int count) {
    listSettings(list);
    for (int i = 0; i < count; i++) {
        SchedulerRegistration* r = SchedulerRegistration::createNew();
        std::string id = prefix + std::to_string(i);
        r->schedulerId(id.c_str());
        r->schedulerHostname((id + std::string(40, 'h')).c_str());
        r->schedulerPort(1000 + i);
        Registrations::cursor_t c = nullptr;
        list.insert_last(r, c);
    }
}

std::vector<std::string> ids(Registrations& list) {
    std::vector<std::string> out;
    Registrations::cursor_t c = nullptr;
    for (SchedulerRegistration* r = list.next(c); r != nullptr; r = list.next(c))
        out.push_back(r->schedulerId().c_str());
    return out;
}

std::vector<std::string> expectedIds(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) out.push_back(prefix + std::to_string(i));
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RmSpoolFileTest : public ::testing::Test {
protected:
    void SetUp() override { registerAllocator(); }

    RmSpoolFile* file(StoreFiles* files = nullptr) {
        RmSpoolFile* f = new RmSpoolFile(TEXTS, "registrations", files);
        f->spoolDirectory(dir.root());
        return f;
    }

    // Writes `count` registrations of `prefix` as the file's record.
    void store(const std::string& prefix, int count) {
        std::unique_ptr<RmSpoolFile> f(file());
        ASSERT_TRUE(f->open());
        Registrations list;
        fill(list, prefix, count);
        ASSERT_TRUE(f->save(list));
        f->close();
    }

    // What a fresh opener reads; false when the record did not decode.
    bool loadIds(std::vector<std::string>& out) {
        std::unique_ptr<RmSpoolFile> f(file());
        if (!f->open()) return false;
        Registrations list;
        listSettings(list);
        bool ok = f->load(list);
        f->close();
        out = ids(list);
        return ok;
    }

    std::string path() { return dir.path("registrations"); }

    ScratchDir dir;
};

TEST_F(RmSpoolFileTest, AMissingFileIsCreatedEmptyWithItsModeAndTheSavedListReadsBack) {
    std::unique_ptr<RmSpoolFile> f(file());
    ASSERT_TRUE(f->open());
    EXPECT_TRUE(f->isNew());
    struct stat st;
    ASSERT_EQ(0, stat(path().c_str(), &st));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(0660u & ~mask, st.st_mode & 0777);
    Registrations list;
    fill(list, "a", 300);
    ASSERT_TRUE(f->save(list));
    f->close();
    EXPECT_GT(readFile(path()).size(), 3u * 4096u);  // several fragments
    EXPECT_FALSE(std::ifstream(path() + ".new").good());
    std::vector<std::string> got;
    ASSERT_TRUE(loadIds(got));
    EXPECT_EQ(expectedIds("a", 300), got);
}

// An older in-place save left the end of a longer record behind the new
// one: only the first record is read.
TEST_F(RmSpoolFileTest, BytesAfterTheRecordAreNeverRead) {
    store("short", 2);
    std::string shorter = readFile(path());
    store("long", 200);
    std::string longer = readFile(path());
    ASSERT_GT(longer.size(), shorter.size());
    std::string mixed = shorter + longer.substr(shorter.size());
    dir.write("registrations", mixed);
    std::vector<std::string> got;
    ASSERT_TRUE(loadIds(got));
    EXPECT_EQ(expectedIds("short", 2), got);
}

// Each failing call of a save, and the machine stopping after each call:
// the save reports it, and what the disk keeps is the old record whole or
// (once the save was reported done) the new one.
TEST_F(RmSpoolFileTest, AFailedOrInterruptedSaveLeavesTheOldRecordWhole) {
    struct Fault {
        const char* name;
        void (*arm)(FaultInjectionFiles&);
    } faults[] = {
        {"first write", [](FaultInjectionFiles& f) { f.failWrite(1, false); }},
        {"a later write, half written", [](FaultInjectionFiles& f) { f.failWrite(3, true); }},
        {"sync", [](FaultInjectionFiles& f) { f.failSync(1); }},
        {"new file full", [](FaultInjectionFiles& f) { f.failNewFileWrites(ENOSPC); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        store("old", 250);
        FaultInjectionFiles files;
        std::unique_ptr<RmSpoolFile> f(file(&files));
        ASSERT_TRUE(f->open());
        fault.arm(files);
        Registrations list;
        fill(list, "new", 300);
        EXPECT_FALSE(f->save(list));
        f->close();
        f.reset();
        files.failNewFileWrites(0);
        std::vector<std::string> got;
        ASSERT_TRUE(loadIds(got));
        EXPECT_EQ(expectedIds("old", 250), got);
        EXPECT_FALSE(std::ifstream(path() + ".new").good());
    }
    // The stop after each changing call in turn, until a save gets through.
    bool done = false;
    for (int64_t after = 0; !done && after < 100; after++) {
        SCOPED_TRACE(after);
        store("old", 250);
        FaultInjectionFiles files;
        {
            std::unique_ptr<RmSpoolFile> f(file(&files));
            ASSERT_TRUE(f->open());
            files.crashAfter(after);
            Registrations list;
            fill(list, "new", 300);
            done = f->save(list);
            f->close();
        }
        files.dropUnsynced();
        std::vector<std::string> got;
        ASSERT_TRUE(loadIds(got));
        if (done) {
            EXPECT_EQ(expectedIds("new", 300), got);
        } else {
            EXPECT_EQ(expectedIds("old", 250), got);
        }
    }
    EXPECT_TRUE(done);
}

// Passes every call to the system, but the process kills itself before the
// `stopAt`th changing call: the end a SIGKILL brings at that point.
class KillingFiles : public StoreFiles {
public:
    explicit KillingFiles(int stopAt) : left(stopAt) {}
    int open(const char* p, int flags, mode_t mode) override {
        if (flags & O_CREAT) step();
        return sys()->open(p, flags, mode);
    }
    int close(int fd) override { return sys()->close(fd); }
    ssize_t pwrite(int fd, const void* d, size_t n, off_t at) override {
        step();
        return sys()->pwrite(fd, d, n, at);
    }
    ssize_t pread(int fd, void* d, size_t n, off_t at) override { return sys()->pread(fd, d, n, at); }
    int fdatasync(int fd) override {
        step();
        return sys()->fdatasync(fd);
    }
    int fsync(int fd) override {
        step();
        return sys()->fsync(fd);
    }
    int ftruncate(int fd, off_t n) override {
        step();
        return sys()->ftruncate(fd, n);
    }
    int fchmod(int fd, mode_t mode) override { return sys()->fchmod(fd, mode); }
    int rename(const char* from, const char* to) override {
        step();
        return sys()->rename(from, to);
    }
    int unlink(const char* p) override { return sys()->unlink(p); }
    int syncDirectory(const char* p) override {
        step();
        return sys()->syncDirectory(p);
    }

private:
    static StoreFiles* sys() { return StoreFiles::system(); }
    void step() {
        if (--left <= 0) kill(getpid(), SIGKILL);
    }
    int left;
};

TEST_F(RmSpoolFileTest, AProcessKilledBetweenTheStepsOfASaveLeavesOneRecordWhole) {
    bool finished = false;
    for (int stopAt = 1; !finished && stopAt < 100; stopAt++) {
        SCOPED_TRACE(stopAt);
        store("old", 250);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillingFiles files(stopAt);
            RmSpoolFile f(TEXTS, "registrations", &files);
            f.spoolDirectory(dir.root());
            if (!f.open()) _exit(2);
            Registrations list;
            fill(list, "new", 300);
            _exit(f.save(list) ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(0, WEXITSTATUS(status));
        }
        // The killed process's lock went with it; the name holds one record.
        std::vector<std::string> got;
        ASSERT_TRUE(loadIds(got));
        if (finished || got.size() == 300u) {
            EXPECT_EQ(expectedIds("new", 300), got);
        } else {
            EXPECT_EQ(expectedIds("old", 250), got);
        }
    }
    EXPECT_TRUE(finished);
}

TEST_F(RmSpoolFileTest, ARecordThatCannotBeDecodedIsKeptAsDamagedBeforeTheNextSave) {
    store("old", 300);
    std::string whole = readFile(path());
    std::string torn = whole.substr(0, whole.size() / 2);
    dir.write("registrations", torn);
    CapturedDefault captured(D_ALWAYS);
    std::unique_ptr<RmSpoolFile> f(file());
    ASSERT_TRUE(f->open());
    Registrations list;
    listSettings(list);
    EXPECT_FALSE(f->load(list));
    // The entries before the damage stay.
    EXPECT_GT(list.size(), 0);
    EXPECT_LT(list.size(), 300);
    EXPECT_EQ(1, captured.log().count("TestManager::doLoad() ERROR routing registrations"));
    ASSERT_TRUE(f->save(list));
    f->close();
    std::string line = captured.log().all();
    size_t at = line.find("it is kept as ");
    ASSERT_NE(std::string::npos, at) << line;
    std::string copy = line.substr(at + 14, line.find(".\n", at) - at - 14);
    EXPECT_EQ(0u, copy.find(path() + ".damaged."));
    EXPECT_EQ(path().size() + 9 + 14, copy.size());
    EXPECT_EQ(torn, readFile(copy));
    std::vector<std::string> got;
    ASSERT_TRUE(loadIds(got));
    EXPECT_EQ((size_t)list.size(), got.size());
}

// Another process holds the lock; the second opener makes its five
// attempts. When the holder saves meanwhile, the waiter's lock on the old
// file is not enough: it opens the name again and reads the new record.
TEST_F(RmSpoolFileTest, ASecondProcessMakesFiveAttemptsThenFollowsTheHoldersSave) {
    struct Case {
        const char* name;
        int holdMs;       // before the holder saves and lets go; -1: it waits for the test
        bool opened;      // the second opener gets the file
    } cases[] = {{"held throughout", -1, false}, {"saved and released", 1500, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store("old", 3);
        int ready[2], done[2];
        ASSERT_EQ(0, pipe(ready));
        ASSERT_EQ(0, pipe(done));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RmSpoolFile f(TEXTS, "registrations");
            f.spoolDirectory(dir.root());
            if (!f.open()) _exit(2);
            char b = 1;
            if (write(ready[1], &b, 1) != 1) _exit(3);
            if (c.holdMs < 0) {
                if (read(done[0], &b, 1) != 1) _exit(4);
                _exit(0);
            }
            usleep(c.holdMs * 1000);
            Registrations list;
            fill(list, "holder", 5);
            if (!f.save(list)) _exit(5);
            f.close();
            _exit(0);
        }
        char b;
        ASSERT_EQ(1, read(ready[0], &b, 1));
        CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
        std::unique_ptr<RmSpoolFile> f(file());
        EXPECT_EQ(c.opened, f->open());
        if (!c.opened) {
            for (int i = 1; i <= 5; i++)
                EXPECT_EQ(1, captured.log().count("TestManager::openFile() LOCK: Attempt " +
                                                  std::to_string(i) + " out of 5 to lock " +
                                                  path() + " did not succeed"));
            EXPECT_EQ(1, captured.log().count("TestManager::openFile() LOCK: Make sure " + path() +
                                              " is not already locked by some other process"));
            EXPECT_EQ(0, captured.log().count("Acquired lock"));
        } else {
            Registrations list;
            listSettings(list);
            EXPECT_TRUE(f->load(list));
            EXPECT_EQ(expectedIds("holder", 5), ids(list));
            EXPECT_EQ(0, captured.log().count("Make sure"));
            f->close();
        }
        ASSERT_EQ(1, write(done[1], "x", 1));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
    }
}

}  // namespace
