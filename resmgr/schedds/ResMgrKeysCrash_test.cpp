// Job-key ranges through crashes: a hundred fake job-queue daemon hosts
// reset without pause while the resource manager is killed (SIGKILL) at
// seeded random moments and started again, now and then with the test
// holding the keys file's lock. Every answer a host got is the same start,
// no two hosts share one, none is a start the file held before, and the
// file loads whole and holds every answered host with its start.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JobKeySetManager.h"
#include "ResMgrDaemonTest.h"
#include "sdo/ContextFactory.h"

namespace qvharness {
namespace {

const int HOSTS = 100;
const int PREFILLED = 400;  // a save of these spans several fragments
const RmSpoolFile::Texts TEXTS = {"CrashTest", "load", "save", "", ""};

class ResMgrKeysCrashTest : public ResMgrDaemonTest {
protected:
    ResMgrKeysCrashTest() {
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS");
        std::vector<std::string> machines = {"hostA"};
        for (int i = 1; i <= HOSTS; i++) machines.push_back(host(i));
        config.setMachines(machines);
    }
    void SetUp() override {
        ResMgrDaemonTest::SetUp();
        ContextFactory::add_context_allocator(QV_JobKeySetType,
                                              []() -> Context* { return JobKeySet::createNew(); });
    }

    static std::string host(int i) { return "crash" + std::to_string(i); }

    std::unique_ptr<RmSpoolFile> keysFile() {
        std::unique_ptr<RmSpoolFile> f(new RmSpoolFile(TEXTS, "keys"));
        f->spoolDirectory(tree.spool());
        return f;
    }

    void prefill() {
        ContextList<JobKeySet> list;
        list.notOwner();
        list.donotLocate();
        for (int i = 0; i < PREFILLED; i++) {
            JobKeySet* set = JobKeySet::createNew();
            set->name(("old" + std::to_string(i)).c_str());
            set->jobKeyRangeStart((i + 1) * JobKeySetManager::RANGE_STEP);
            ContextList<JobKeySet>::cursor_t c = nullptr;
            list.insert_last(set, c);
        }
        std::unique_ptr<RmSpoolFile> f = keysFile();
        ASSERT_TRUE(f->open());
        ASSERT_TRUE(f->save(list));
        f->close();
    }

    void startAgain() {
        master_first = false;
        daemon = programs.start({QV_RESOURCE_MGR},
                                ProgramOptions{"", errors(), {segments.environment("hostA")}});
        ASSERT_GT(daemon, 0);
    }
};

TEST_F(ResMgrKeysCrashTest, RangesSurviveKillsAndLockedFiles) {
    ASSERT_NO_FATAL_FAILURE(prefill());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForPort(address(), RESMGR_STREAM_PORT, 20000)) << errorText();
    {
        FakePeer first(block, host(1));
        Header toResd;
        toResd.destination = QV_XactResd;
        ASSERT_TRUE(first.connect(address(), RESMGR_STREAM_PORT));
        ASSERT_TRUE(first.send(ScheddResetCmd, Body(), toResd));
        ASSERT_EQ((PREFILLED + 1) * JobKeySetManager::RANGE_STEP, first.ack()) << log.text();
    }

    std::mutex mtx;
    std::map<std::string, std::set<int>> answers;  // host -> every start it was answered
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; t++) {
        senders.emplace_back([&, t] {
            std::mt19937 pick(1000 + t);
            while (!stop) {
                std::string h = host(1 + (int)(pick() % HOSTS));
                FakePeer schedd(block, h);
                schedd.setTimeout(3000);
                if (!schedd.connect(address(), RESMGR_STREAM_PORT)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                Header toResd;
                toResd.destination = QV_XactResd;
                if (!schedd.send(ScheddResetCmd, Body(), toResd)) continue;
                int start = schedd.ack();
                if (start == FakePeer::NO_ACK) continue;
                std::lock_guard<std::mutex> held(mtx);
                answers[h].insert(start);
                answered++;
            }
        });
    }

    std::mt19937 seeded(48);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int kills = 0;
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < until; round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + seeded() % 700));
        ASSERT_TRUE(programs.signal(daemon, SIGKILL));
        programs.wait(daemon, 20000);
        kills++;
        // Every fourth start finds the file locked a while: longer than the
        // load's five attempts once, shorter after.
        bool hold = round % 4 == 1;
        std::unique_ptr<RmSpoolFile> f = keysFile();
        if (hold) {
            ASSERT_TRUE(f->open());
        }
        ASSERT_NO_FATAL_FAILURE(startAgain());
        if (hold) {
            std::this_thread::sleep_for(std::chrono::milliseconds(round == 1 ? 6500 : 1500));
            f->close();
        }
        ASSERT_TRUE(waitForPort(address(), RESMGR_STREAM_PORT, 20000)) << errorText();
    }
    // A last quiet spell, so every host is answered at least once more.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (std::thread& s : senders) s.join();
    ASSERT_TRUE(programs.signal(daemon, SIGKILL));
    programs.wait(daemon, 20000);

    // The rounds share a minute: a loaded machine gets through fewer, but
    // always past the long-locked start (round 1).
    EXPECT_GE(kills, 3);
    EXPECT_GT(answered.load(), 100);
    std::map<int, std::string> owner;
    for (const auto& a : answers) {
        SCOPED_TRACE(a.first);
        ASSERT_EQ(1u, a.second.size()) << "one host, two starts";
        int start = *a.second.begin();
        EXPECT_GT(start, PREFILLED * JobKeySetManager::RANGE_STEP) << "a start the file held";
        EXPECT_TRUE(owner.emplace(start, a.first).second) << "shared with " << owner[start];
    }

    std::unique_ptr<RmSpoolFile> f = keysFile();
    ASSERT_TRUE(f->open());
    ContextList<JobKeySet> read;
    read.notOwner();
    read.donotLocate();
    EXPECT_TRUE(f->load(read)) << "the file loads whole";
    f->close();
    std::map<std::string, int> inFile;
    ContextList<JobKeySet>::cursor_t c = nullptr;
    for (JobKeySet* s = read.next(c); s != nullptr; s = read.next(c))
        inFile.emplace(s->name().c_str(), s->jobKeyRangeStart());
    for (int i = 0; i < PREFILLED; i++)
        EXPECT_EQ((i + 1) * JobKeySetManager::RANGE_STEP, inFile["old" + std::to_string(i)]) << i;
    for (const auto& a : answers) EXPECT_EQ(*a.second.begin(), inFile[a.first]) << a.first;
}

}  // namespace
}  // namespace qvharness
