#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "util/BTrees.h"

namespace {

struct Item {
    int key;
};

// Orders an element against a key, as the daemons' comparisons do.
int itemCompare(void* element, void* key) {
    int a = static_cast<Item*>(element)->key, b = *static_cast<int*>(key);
    return a < b ? -1 : (a > b ? 1 : 0);
}

typedef BTreePath<Item, int> Path;

// Checks the shape of a tree: every level at the same depth, counts and
// first elements of inner entries right, no level but the root empty or
// overfull. Returns the elements in order.
void collect(const BTree& tree, const BTree::CList* level, int n, int below, std::vector<int>& out,
             std::string& fault) {
    if (n < 1 || n > tree.width) fault += "level with " + std::to_string(n) + " entries; ";
    for (int i = 0; i < n; i++) {
        const BTree::CList& e = level[i];
        if (below == 0) {
            if (e.sublist) fault += "leaf entry with a sublist; ";
            out.push_back(static_cast<Item*>(e.data)->key);
            continue;
        }
        if (!e.sublist) {
            fault += "inner entry without a sublist; ";
            continue;
        }
        size_t first = out.size();
        collect(tree, e.sublist, e.count, below - 1, out, fault);
        if (first < out.size() && static_cast<Item*>(e.data)->key != out[first])
            fault += "inner entry data is not its first element; ";
    }
}

std::vector<int> checkedElements(const BTree& tree, std::string& fault) {
    std::vector<int> out;
    if (tree.depth < 0) {
        if (tree.top.sublist || tree.top.count || tree.top.data) fault += "empty tree with a top; ";
        return out;
    }
    collect(tree, tree.top.sublist, tree.top.count, tree.depth, out, fault);
    if (!out.empty() && static_cast<Item*>(tree.top.data)->key != out.front()) fault += "top data; ";
    if (tree.depth > 0 && tree.top.count < 2) fault += "inner root with one entry; ";
    if ((long)out.size() != tree.count) fault += "count differs from the elements; ";
    return out;
}

std::vector<int> walk(Path& path, BT_Path::Levels& stack) {
    std::vector<int> keys;
    for (Item* i = path.locate_first(stack); i; i = path.locate_next(stack)) keys.push_back(i->key);
    return keys;
}

std::vector<int> keysOf(const std::map<int, Item*>& oracle) {
    std::vector<int> keys;
    for (const auto& kv : oracle) keys.push_back(kv.first);
    return keys;
}

TEST(BTreeTest, ConstructedEmpty) {
    BTree tree(itemCompare);
    EXPECT_EQ(64, tree.width);
    EXPECT_EQ(-1, tree.depth);
    EXPECT_EQ(0, tree.count);
    EXPECT_EQ(0, tree.tree_count());
    EXPECT_EQ(nullptr, tree.top.data);
    EXPECT_EQ(nullptr, tree.top.sublist);
    EXPECT_EQ(0, tree.top.count);
    EXPECT_EQ(32, tree.new_count);
    EXPECT_EQ(32, tree.old_count);
    EXPECT_EQ(&itemCompare, tree.compare_values);

    Path path(tree);
    EXPECT_EQ(-1, path.depth);
    EXPECT_EQ(&tree, &path.tree);
    EXPECT_EQ(0, path._current_level.size());
    ASSERT_NE(nullptr, path._lock);
    EXPECT_EQ(path._lock, &path.lock);
    EXPECT_EQ(1, path.lock.value());

    // Nothing to walk, find or remove.
    int key = 7;
    EXPECT_EQ(nullptr, path.locate_first(path._current_level));
    EXPECT_EQ(nullptr, path.locate_next(path._current_level));
    EXPECT_EQ(nullptr, path.locate_last(path._current_level));
    EXPECT_EQ(nullptr, path.locate_value(path._current_level, &key));
    EXPECT_EQ(nullptr, path.delete_element(path._current_level));
    EXPECT_EQ(0, tree.count);
}

// The daemon's insertion without duplicates: a present key is found and
// nothing is inserted.
TEST(BTreeTest, DuplicateKeyIsFoundNotInserted) {
    BTree tree(itemCompare);
    Path path(tree);
    std::vector<Item> items(200);
    BT_Path::Levels stack(0, 5);
    for (int i = 0; i < 200; i++) {
        items[i].key = i * 2;
        ASSERT_EQ(nullptr, path.locate_value(stack, &items[i].key));
        ASSERT_EQ(1, path.insert_element(stack, &items[i]));
    }
    Item again{100};
    EXPECT_EQ(&items[50], path.locate_value(stack, &again.key));
    EXPECT_EQ(200, tree.count);
    std::string fault;
    EXPECT_EQ(200u, checkedElements(tree, fault).size());
    EXPECT_EQ("", fault);
}

// Random insertions and removals against std::map, for the daemon's width and
// for narrow trees that split and merge on every few operations.
TEST(BTreeTest, AgreesWithAnOrderedMap) {
    struct Shape {
        int width, oldCount, newCount, keys, operations;
    };
    const Shape shapes[] = {
        {64, 32, 32, 100000, 60000},
        {3, 1, 2, 2000, 20000},
        {4, 2, 2, 2000, 20000},
        {5, 2, 3, 3000, 20000},
        {8, 6, 2, 3000, 20000},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE("width " + std::to_string(shape.width));
        BTree tree(itemCompare);
        tree.width = shape.width;
        tree.old_count = shape.oldCount;
        tree.new_count = shape.newCount;
        Path path(tree);
        std::vector<std::unique_ptr<Item>> pool;
        std::map<int, Item*> oracle;
        std::mt19937 random(shape.width * 7919);
        std::uniform_int_distribution<int> keyOf(0, shape.keys - 1);
        BT_Path::Levels stack(0, 5);
        int maxDepth = -1;

        for (int op = 0; op < shape.operations; op++) {
            int key = keyOf(random);
            bool insert = random() % 3 != 0;  // the tree fills up, then churns
            if (insert) {
                Item* found = path.locate_value(stack, &key);
                auto it = oracle.find(key);
                ASSERT_EQ(it == oracle.end() ? nullptr : it->second, found) << "op " << op;
                if (found) continue;
                pool.emplace_back(new Item{key});
                ASSERT_EQ(1, path.insert_element(stack, pool.back().get()));
                oracle[key] = pool.back().get();
            } else {
                Item* found = path.locate_value(path._current_level, &key);
                auto it = oracle.find(key);
                ASSERT_EQ(it == oracle.end() ? nullptr : it->second, found) << "op " << op;
                if (!found) continue;
                ASSERT_EQ(found, path.delete_element(path._current_level));
                oracle.erase(it);
            }
            ASSERT_EQ((long)oracle.size(), tree.count);
            if (tree.depth > maxDepth) maxDepth = tree.depth;
            if (op % 997 == 0 || shape.width < 6) {
                std::string fault;
                ASSERT_EQ(keysOf(oracle), checkedElements(tree, fault)) << "op " << op;
                ASSERT_EQ("", fault) << "op " << op;
            }
        }
        EXPECT_GE(maxDepth, 2) << "splits above the leaves were exercised";

        std::vector<int> expected = keysOf(oracle);
        EXPECT_EQ(expected, walk(path, path._current_level));
        BT_Path::Levels own(0, 5);
        EXPECT_EQ(expected, walk(path, own));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected.back(), path.locate_last(stack)->key);
        // After the last, next keeps answering null.
        EXPECT_EQ(nullptr, path.locate_next(stack));
        EXPECT_EQ(nullptr, path.locate_next(stack));

        // Emptying as at shutdown: the last element until there is none;
        // the depth shrinks back with the tree.
        long left = tree.count;
        for (Item* last = path.locate_last(path._current_level); last;
             last = path.locate_last(path._current_level)) {
            ASSERT_EQ(oracle.rbegin()->second, last);
            ASSERT_EQ(last, path.delete_element(path._current_level));
            oracle.erase(std::prev(oracle.end()));
            ASSERT_EQ(--left, tree.count);
            if (left % 211 == 0 || shape.width < 6) {
                std::string fault;
                ASSERT_EQ(keysOf(oracle), checkedElements(tree, fault));
                ASSERT_EQ("", fault);
            }
        }
        EXPECT_EQ(0, tree.count);
        EXPECT_EQ(-1, tree.depth);
        EXPECT_EQ(nullptr, tree.top.sublist);
        EXPECT_EQ(-1, path.depth);
        EXPECT_EQ(nullptr, path.locate_first(stack));
    }
}

// Failed searches leave the stack where the key belongs: at the front, the
// back and between two leaves.
TEST(BTreeTest, InsertionGoesWhereTheSearchEnded) {
    BTree tree(itemCompare);
    tree.width = 4;
    tree.old_count = 2;
    tree.new_count = 2;
    Path path(tree);
    std::vector<std::unique_ptr<Item>> pool;
    BT_Path::Levels stack(0, 5);
    auto put = [&](int key) {
        pool.emplace_back(new Item{key});
        ASSERT_EQ(nullptr, path.locate_value(stack, &key));
        ASSERT_EQ(1, path.insert_element(stack, pool.back().get()));
    };
    for (int k = 10; k <= 200; k += 10) put(k);
    put(5);    // before everything: the first elements above change
    put(205);  // after everything
    put(15);
    put(11);
    put(12);
    std::vector<int> expected = {5, 10, 11, 12, 15};
    for (int k = 20; k <= 200; k += 10) expected.push_back(k);
    expected.push_back(205);
    EXPECT_EQ(expected, walk(path, stack));
    std::string fault;
    EXPECT_EQ(expected, checkedElements(tree, fault));
    EXPECT_EQ("", fault);
}

// Each stack is a position of its own: two walks interleave, and a stack
// that no longer describes the tree is refused.
TEST(BTreeTest, StacksAreIndependentPositions) {
    BTree tree(itemCompare);
    Path path(tree);
    std::vector<Item> items(500);
    BT_Path::Levels stack(0, 5);
    for (int i = 0; i < 500; i++) {
        items[i].key = i;
        path.locate_value(stack, &items[i].key);
        path.insert_element(stack, &items[i]);
    }
    // One walk at full speed, one at half: neither disturbs the other.
    BT_Path::Levels a(0, 5), b(0, 5);
    Item* x = path.locate_first(a);
    Item* y = path.locate_first(b);
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(&items[i], x);
        ASSERT_EQ(&items[i / 2], y);
        x = path.locate_next(a);
        if (i % 2 == 1) y = path.locate_next(b);
    }
    EXPECT_EQ(nullptr, x);
    EXPECT_EQ(&items[250], y);

    // A change made through one stack leaves that stack on no place.
    int key = 250;
    ASSERT_EQ(&items[250], path.locate_value(a, &key));
    ASSERT_EQ(&items[250], path.delete_element(a));
    EXPECT_EQ(nullptr, path.delete_element(a));
    EXPECT_EQ(0, path.insert_element(a, &items[250]));
    EXPECT_EQ(499, tree.count);

    // A stack that cannot grow cannot hold a position.
    BT_Path::Levels fixed(0, 0);
    EXPECT_EQ(nullptr, path.locate_first(fixed));
    EXPECT_EQ(nullptr, path.locate_value(fixed, &key));
}

// A path's own lock is made with the path and goes with it; the tree and its
// elements are the owner's.
TEST(BTreeTest, PathDestroyedAfterItsTreeIsEmptied) {
    BTree tree(itemCompare);
    std::vector<Item> items(100);
    {
        Path path(tree);
        for (int i = 0; i < 100; i++) {
            items[i].key = 99 - i;
            path.locate_value(path._current_level, &items[i].key);
            path.insert_element(path._current_level, &items[i]);
        }
        while (path.locate_last(path._current_level)) path.delete_element(path._current_level);
        path.lock.p();
        path.lock.v();
    }
    EXPECT_EQ(0, tree.count);
    EXPECT_EQ(-1, tree.depth);
    for (int i = 0; i < 100; i++) EXPECT_EQ(99 - i, items[i].key);
}

}  // namespace
