#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "util/BTreeManager.h"
#include "util/RefCount.h"
#include "util/String.h"

namespace {

std::atomic<int> gone{0};

class Record : public RefCount {
public:
    explicit Record(const char* id) : id(id) {}
    ~Record() override { ++gone; }
    string id;
};

// Orders a record against a key text.
int idCompare(void* element, void* key) {
    return strcmp(static_cast<Record*>(element)->id.c_str(), static_cast<string*>(key)->c_str());
}
// Orders a record against another record, for a manager keyed by its objects.
int recordCompare(void* element, void* key) {
    return strcmp(static_cast<Record*>(element)->id.c_str(), static_cast<Record*>(key)->id.c_str());
}

class BTreeManagerTest : public ::testing::Test {
protected:
    void SetUp() override { gone = 0; }
    BTreeManager<Record, string> manager{idCompare};
};

TEST_F(BTreeManagerTest, ConstructedEmptyAndFree) {
    EXPECT_EQ(1, manager.lock.value());
    EXPECT_EQ(64, manager.List.width);
    EXPECT_EQ(-1, manager.List.depth);
    EXPECT_EQ(0, manager.List.count);
    EXPECT_EQ(32, manager.List.new_count);
    EXPECT_EQ(32, manager.List.old_count);
    EXPECT_EQ(&idCompare, manager.List.compare_values);
    EXPECT_EQ(&manager.List, &manager.Path.tree);
    EXPECT_NE(&manager.lock, &manager.Path.lock);
    EXPECT_EQ(1, manager.Path.lock.value());
}

// The tree's reference and the finder's reference, step by step.
TEST_F(BTreeManagerTest, ReferenceRules) {
    Record* r = new Record("c1.5.0");
    string key("c1.5.0"), other("c1.6.0");

    manager.lock.p();
    EXPECT_EQ(1, manager.do_enqueue(r, &key));
    EXPECT_EQ(1, r->display_ref()) << "the tree holds one";
    EXPECT_EQ(0, manager.do_enqueue(r, &key)) << "a present key";
    Record* twin = new Record("c1.5.0");
    EXPECT_EQ(0, manager.do_enqueue(twin, &key)) << "another object, same key";
    EXPECT_EQ(0, twin->display_ref());
    EXPECT_EQ(1, r->display_ref());
    EXPECT_EQ(1, manager.List.count);
    manager.lock.v();
    delete twin;  // never shared: its count is 0
    gone = 0;

    EXPECT_EQ(r, manager.find(&key));
    EXPECT_EQ(2, r->display_ref()) << "find hands out a reference";
    EXPECT_EQ(nullptr, manager.find(&other));
    EXPECT_EQ(2, r->display_ref());

    manager.lock.p();
    EXPECT_EQ(r, manager.do_find(&key));
    manager.lock.v();
    EXPECT_EQ(3, r->display_ref());
    r->rel_ref("test");
    r->rel_ref("test");

    EXPECT_EQ(0, manager.dequeue(&other));
    EXPECT_EQ(1, r->display_ref());
    // The tree's reference was the last: dequeue deletes the record.
    EXPECT_EQ(1, manager.dequeue(&key));
    EXPECT_EQ(1, gone.load());
    EXPECT_EQ(0, manager.List.count);
    EXPECT_EQ(0, manager.dequeue(&key));
}

TEST_F(BTreeManagerTest, DequeueKeepsAnObjectOthersHold) {
    Record* r = new Record("held");
    string key("held");
    r->get_ref("holder");
    manager.lock.p();
    ASSERT_EQ(1, manager.do_enqueue(r, &key));
    EXPECT_EQ(1, manager.do_dequeue(&key));
    EXPECT_EQ(0, manager.do_dequeue(&key));
    manager.lock.v();
    EXPECT_EQ(0, gone.load());
    EXPECT_EQ(1, r->display_ref());
    r->rel_ref("holder");
    EXPECT_EQ(1, gone.load());
}

// Without a key the object is its own key: a second object of the same name
// is refused.
TEST_F(BTreeManagerTest, ObjectServesAsItsOwnKey) {
    BTreeManager<Record, Record> machines(recordCompare);
    Record* a = new Record("node01");
    Record* b = new Record("node02");
    Record* a2 = new Record("node01");
    machines.lock.p();
    EXPECT_EQ(1, machines.do_enqueue(a, a));
    EXPECT_EQ(1, machines.do_enqueue(b));
    EXPECT_EQ(0, machines.do_enqueue(a2));
    EXPECT_EQ(0, machines.do_enqueue(a, a));
    machines.lock.v();
    EXPECT_EQ(2, machines.List.count);

    // A walk in key order with a stack of its own, under the read lock.
    BT_Path::Levels stack(0, 5);
    machines.lock.pr();
    EXPECT_EQ(a, machines.Path.locate_first(stack));
    EXPECT_EQ(b, machines.Path.locate_next(stack));
    EXPECT_EQ(nullptr, machines.Path.locate_next(stack));
    machines.lock.v();

    EXPECT_EQ(1, machines.dequeue(a2)) << "found by name";
    EXPECT_EQ(1, machines.dequeue(b));
    EXPECT_EQ(2, gone.load());
    delete a2;
}

// find and dequeue wait for the manager's lock; the do_ forms run while the
// caller holds it.
TEST_F(BTreeManagerTest, FindAndDequeueTakeTheLock) {
    Record* r = new Record("locked");
    string key("locked");
    manager.lock.p();
    manager.do_enqueue(r, &key);

    std::atomic<bool> found{false}, dequeued{false};
    std::thread finder([&] {
        Record* f = manager.find(&key);
        found = f != nullptr;
        if (f) f->rel_ref("finder");
        dequeued = manager.dequeue(&key) == 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(found.load());
    EXPECT_EQ(r, manager.do_find(&key));  // would deadlock if it locked
    r->rel_ref("test");
    manager.lock.v();
    finder.join();
    EXPECT_TRUE(found.load());
    EXPECT_TRUE(dequeued.load());
    EXPECT_EQ(1, gone.load());
}

// Threads finding, inserting and removing at once: the counts balance and
// every record is deleted exactly once.
TEST_F(BTreeManagerTest, ConcurrentUse) {
    const int threads = 6, records = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([this, t] {
            for (int i = 0; i < records; i++) {
                string key("job.");
                key += t;
                key += ".";
                key += i;
                Record* r = new Record(key.c_str());
                manager.lock.p();
                manager.do_enqueue(r, &key);
                manager.lock.v();
                string probe("job.");
                probe += (t + 1) % threads;
                probe += ".";
                probe += i;
                if (Record* f = manager.find(&probe)) f->rel_ref("probe");
                if (i % 2) manager.dequeue(&key);
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(threads * records / 2, manager.List.count);
    EXPECT_EQ(threads * records / 2, gone.load());
    BT_Path::Levels stack(0, 5);
    for (Record* r = manager.Path.locate_first(stack); r; r = manager.Path.locate_next(stack))
        EXPECT_EQ(1, r->display_ref()) << r->id.c_str();
    // Emptied by the owner, as the manager leaves its references alone.
    while (Record* last = manager.Path.locate_last(manager.Path._current_level)) {
        manager.Path.delete_element(manager.Path._current_level);
        last->rel_ref("teardown");
    }
    EXPECT_EQ(threads * records, gone.load());
}

}  // namespace
