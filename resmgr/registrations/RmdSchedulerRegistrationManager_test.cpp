// The resource manager's registrations on their spool file, in one
// process: two managers on one spool directory (as two resource managers
// would be), the objects a reload keeps, a save that fails and a file that
// another process holds locked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "RmSpoolFile.h"
#include "RmdSchedulerRegistrationManager.h"
#include "job/SchedulerRegistration.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "util/FaultInjectionFiles.h"

namespace {

SchedulerRegistration* registration(const char* id, const char* host, long time = 1) {
    SchedulerRegistration* r = SchedulerRegistration::createNew();
    r->schedulerId(id);
    r->schedulerHostname(host);
    r->schedulerPort(4000);
    r->registrationTime(time);
    return r;
}

class RmdRegistrationsTest : public ::testing::Test {
protected:
    std::unique_ptr<rmdSchedulerRegistrationManager> manager(StoreFiles* files = nullptr) {
        std::unique_ptr<rmdSchedulerRegistrationManager> m(new rmdSchedulerRegistrationManager(files));
        m->spoolDirectory(dir.root());
        m->lock("test");
        m->loadSchedulerRegistrations();
        m->unlock("test");
        return m;
    }

    static std::vector<std::string> held(rmdSchedulerRegistrationManager& m) {
        std::vector<std::string> ids;
        m.lock("test");
        SchedulerRegistrationManager::cursor_t c = nullptr;
        for (SchedulerRegistration* r = m.getFirstSchedulerRegistration(c); r != nullptr;
             r = m.getNextSchedulerRegistration(c))
            ids.push_back(r->schedulerId().c_str());
        m.unlock("test");
        return ids;
    }

    static rmdSchedulerRegistrationManager::Outcome store(rmdSchedulerRegistrationManager& m,
                                                          SchedulerRegistration* r) {
        m.lock("test");
        rmdSchedulerRegistrationManager::Outcome o = m.storeSchedulerRegistration(r);
        m.unlock("test");
        return o;
    }
    static rmdSchedulerRegistrationManager::Outcome unstore(rmdSchedulerRegistrationManager& m, const char* id) {
        m.lock("test");
        rmdSchedulerRegistrationManager::Outcome o = m.unstoreSchedulerRegistration(id);
        m.unlock("test");
        return o;
    }

    // What a manager that starts now reads from the file.
    std::vector<std::string> inFile() { return held(*manager()); }

    ScratchDir dir;
};

typedef rmdSchedulerRegistrationManager Rmd;

// Each change starts from the file, so what the other manager wrote
// between two changes stays.
TEST_F(RmdRegistrationsTest, EveryChangeStartsFromTheFile) {
    std::unique_ptr<Rmd> first = manager();
    std::unique_ptr<Rmd> second = manager();
    EXPECT_EQ(Rmd::STORED, store(*first, registration("s1", "hostB")));
    EXPECT_EQ(Rmd::STORED, store(*second, registration("s2", "hostC")));
    EXPECT_EQ(Rmd::STORED, store(*first, registration("s3", "hostB")));
    EXPECT_EQ((std::vector<std::string>{"s1", "s2", "s3"}), held(*first));
    EXPECT_EQ(Rmd::STORED, unstore(*second, "s1"));
    EXPECT_EQ(Rmd::NOT_HELD, unstore(*first, "s1"));
    EXPECT_EQ((std::vector<std::string>{"s2", "s3"}), held(*first));
    // Registered again under its id: replaced, in the file too.
    EXPECT_EQ(Rmd::STORED, store(*second, registration("s2", "hostA", 2)));
    EXPECT_EQ((std::vector<std::string>{"s3", "s2"}), inFile());
}

// A reload keeps the object held for an id whose registration the file
// still has unchanged (its waiting events and its queue's state follow
// it); a registration changed in the file comes in as the file's, enabled.
TEST_F(RmdRegistrationsTest, AReloadKeepsTheRegistrationHeldWhileTheFileHasItUnchanged) {
    std::unique_ptr<Rmd> first = manager();
    std::unique_ptr<Rmd> second = manager();
    SchedulerRegistration* s1 = registration("s1", "hostB");
    s1->get_ref("test");
    ASSERT_EQ(Rmd::STORED, store(*first, s1));
    first->lock("test");
    s1->queueEnabled(0);
    first->unlock("test");
    ASSERT_EQ(Rmd::STORED, store(*first, registration("s2", "hostC")));
    first->lock("test");
    EXPECT_EQ(s1, first->getSchedulerRegistration("s1"));
    EXPECT_EQ(0, s1->queueEnabled());
    first->unlock("test");

    ASSERT_EQ(Rmd::STORED, store(*second, registration("s1", "hostA", 5)));
    ASSERT_EQ(Rmd::STORED, store(*first, registration("s3", "hostC")));
    first->lock("test");
    SchedulerRegistration* now = first->getSchedulerRegistration("s1");
    ASSERT_NE(nullptr, now);
    EXPECT_NE(s1, now);
    EXPECT_STREQ("hostA", now->schedulerHostname().c_str());
    EXPECT_EQ(1, now->queueEnabled());
    first->unlock("test");
    s1->rel_ref("test");
}

// A save that fails stores nothing: memory goes back to what the file
// holds, and the file keeps its record.
TEST_F(RmdRegistrationsTest, AFailedSaveLeavesMemoryAsTheFileHasIt) {
    {
        std::unique_ptr<Rmd> writer = manager();
        ASSERT_EQ(Rmd::STORED, store(*writer, registration("s1", "hostB")));
    }
    struct Fault {
        const char* name;
        void (*arm)(FaultInjectionFiles&);
    } faults[] = {
        {"write", [](FaultInjectionFiles& f) { f.failWrite(1, false); }},
        {"sync", [](FaultInjectionFiles& f) { f.failSync(1); }},
        {"full", [](FaultInjectionFiles& f) { f.failNewFileWrites(ENOSPC); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        FaultInjectionFiles files;
        std::unique_ptr<Rmd> m = manager(&files);
        ASSERT_EQ((std::vector<std::string>{"s1"}), held(*m));
        fault.arm(files);
        EXPECT_EQ(Rmd::NOT_STORED, store(*m, registration("s2", "hostC")));
        EXPECT_EQ((std::vector<std::string>{"s1"}), held(*m));
        fault.arm(files);
        EXPECT_EQ(Rmd::NOT_STORED, unstore(*m, "s1"));
        EXPECT_EQ((std::vector<std::string>{"s1"}), held(*m));
        files.failNewFileWrites(0);
        EXPECT_EQ((std::vector<std::string>{"s1"}), inFile());
    }
}

// Another process holds the file: five attempts, the line that says so,
// and nothing stored or changed in memory.
TEST_F(RmdRegistrationsTest, AFileLockedElsewhereStoresNothing) {
    std::unique_ptr<Rmd> m = manager();
    ASSERT_EQ(Rmd::STORED, store(*m, registration("s1", "hostB")));
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(dir.path("scheduler_registrations").c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char b = 1;
        if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0 || write(ready[1], &b, 1) != 1) _exit(2);
        _exit(read(done[0], &b, 1) == 1 ? 0 : 3);
    }
    char b;
    ASSERT_EQ(1, read(ready[0], &b, 1));
    {
        CapturedDefault captured(D_ALWAYS | D_FULLDEBUG);
        EXPECT_EQ(Rmd::NOT_STORED, store(*m, registration("s2", "hostC")));
        std::string path = dir.path("scheduler_registrations");
        EXPECT_EQ(1, captured.log().count("rmdSchedulerRegistrationManager::openFile() LOCK: Attempt 5 out of 5 to lock " +
                                          path + " did not succeed"));
        EXPECT_EQ(1, captured.log().count("rmdSchedulerRegistrationManager::openFile() LOCK: Make sure " + path +
                                          " is not already locked by some other process"));
        EXPECT_EQ(1, captured.log().count("addSchedulerRegistration() ERROR - Stream is not available."));
    }
    EXPECT_EQ((std::vector<std::string>{"s1"}), held(*m));
    ASSERT_EQ(1, write(done[1], "x", 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
    EXPECT_EQ((std::vector<std::string>{"s1"}), inFile());
}

}  // namespace
