/*
 * Checks that reference counts go up and down by one and that the object is deleted exactly when
 * its last holder releases it. Shared adds to a global counter in its destructor, so a test can
 * see the deletion without touching the freed object. The cases go from scripted steps on one
 * thread, through a release with no holder, to many threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "util/RefCount.h"

namespace {

// Atomic because the destructor runs on whichever thread releases last. Tests that read it set it
// to 0 first.
std::atomic<int> deleted{0};

// A holder-shared object as the daemons make them: count 0 at construction.
class Shared : public RefCount {
public:
    explicit Shared(int initial = 0) : RefCount(initial) {}
    ~Shared() override { ++deleted; }
};

struct Step {
    bool take;  // get_ref, else rel_ref
    int result;
    int deletedAfter;
};

TEST(RefCountTest, TracesOfHolders) {
    struct Trace {
        const char* name;
        int initial;
        std::vector<Step> steps;
    };
    // Each step lists the count returned and the deletions so far. Starting at 1, a take gives 2
    // and two releases give 1 and 0, the last with one deletion.
    const Trace traces[] = {
        {"one holder deletes on its release", 0, {{true, 1, 0}, {false, 0, 1}}},
        {"the first of two releases keeps it",
         0,
         {{true, 1, 0}, {true, 2, 0}, {false, 1, 0}, {false, 0, 1}}},
        {"a constructor's count is a holder", 1, {{true, 2, 0}, {false, 1, 0}, {false, 0, 1}}},
        {"the count may rise again before the end",
         0,
         {{true, 1, 0}, {true, 2, 0}, {false, 1, 0}, {true, 2, 0}, {false, 1, 0}, {false, 0, 1}}},
    };
    for (const Trace& t : traces) {
        deleted = 0;
        Shared* s = new Shared(t.initial);
        EXPECT_EQ(t.initial, s->display_ref()) << t.name;
        for (size_t i = 0; i < t.steps.size(); i++) {
            const Step& step = t.steps[i];
            int got = step.take ? s->get_ref("RefCountTest") : s->rel_ref("RefCountTest");
            EXPECT_EQ(step.result, got) << t.name << ", step " << i;
            EXPECT_EQ(step.deletedAfter, deleted.load()) << t.name << ", step " << i;
            // A result of 0 means the object is already deleted, so display_ref may be called only
            // above that.
            if (got > 0) {
                EXPECT_EQ(got, s->display_ref()) << t.name << ", step " << i;
            }
        }
    }
}

// The new object has count 0, so a single release makes it -1 and aborts before any delete.
TEST(RefCountDeathTest, ReleaseBelowZeroAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Aborted at once and silently.
    EXPECT_EXIT(
        {
            Shared* s = new Shared;
            s->rel_ref("unpaired");
        },
        ::testing::KilledBySignal(SIGABRT), "^$");
}

// Holders on many threads: every change is counted once and exactly one
// release deletes the object.
TEST(RefCountTest, ConcurrentHoldersDeleteOnce) {
    deleted = 0;
    Shared* s = new Shared;
    // Held through the rounds so that no worker's release can bring the count to zero while others
    // still use the object.
    s->get_ref("test");
    const int threads = 8, rounds = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([s] {
            for (int i = 0; i < rounds; i++) {
                s->get_ref("worker");
                s->display_ref();
                s->rel_ref("worker");
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(1, s->display_ref());
    EXPECT_EQ(0, deleted.load());

    // The last holder is whichever thread releases last.
    for (int t = 0; t < threads; t++) s->get_ref("worker");
    workers.clear();
    // All 8 worker references were taken before any thread starts. With the test's own that makes
    // 9, and the 9 releases may come in any order.
    for (int t = 0; t < threads; t++) workers.emplace_back([s] { s->rel_ref("worker"); });
    s->rel_ref("test");
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(1, deleted.load());
}

}  // namespace
