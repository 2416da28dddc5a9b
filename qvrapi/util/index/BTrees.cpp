#include "util/BTrees.h"

#include <cstring>

// A level is an array of `width` entries. Every level but the root keeps at
// least a quarter of them after a removal (merging with or borrowing from a
// neighbour), so a tree of n elements is about log(n)/log(16) levels deep at
// worst. The stack of a position holds one PList per level, root first.

namespace {

typedef BTree::CList CList;
typedef BT_Path::PList PList;
typedef BT_Path::Levels Levels;

int capacity(const BTree& tree) { return tree.width < 3 ? 3 : tree.width; }

int minimumFill(const BTree& tree) {
    int fill = capacity(tree) / 4;
    return fill < 1 ? 1 : fill;
}

// Entries kept by a level that splits.
int splitKeep(const BTree& tree) {
    int keep = tree.old_count;
    if (keep < 1) keep = 1;
    if (keep > capacity(tree) - 1) keep = capacity(tree) - 1;
    return keep;
}

CList* newLevel(const BTree& tree) { return new CList[capacity(tree)](); }

void freeLevel(CList* level, int entries, int levelsBelow) {
    if (!level) return;
    if (levelsBelow > 0)
        for (int i = 0; i < entries; i++) freeLevel(level[i].sublist, level[i].count, levelsBelow - 1);
    delete[] level;
}

// The changes of one insertion or removal, made along a positioned stack.
class Change {
public:
    Change(BTree& tree, Levels& stack) : tree(tree), stack(stack) {}

    void insertAt(int level, int index, CList entry);
    void removeAt(int level, int index);

private:
    // The entry that designates the level `level` of the stack: its count
    // is the level's number of entries, its data the level's first element.
    CList& above(int level) {
        if (level == 0) return tree.top;
        PList& parent = stack[level - 1];
        return parent.lvl_clist[parent.lvl_id];
    }
    // The first element of `level` changed: so did the data of the entries
    // above it, up to the first that is not the first of its own level.
    void firstChanged(int level) {
        for (int l = level; l >= 0; l--) {
            above(l).data = stack[l].lvl_clist[0].data;
            if (l == 0 || stack[l - 1].lvl_id != 0) break;
        }
    }
    void setCount(int level, int n) {
        above(level).count = n;
        stack[level].lvl_count = n;
    }
    void rebalance(int level);
    void collapseRoot();

    BTree& tree;
    Levels& stack;
};

void Change::insertAt(int level, int index, CList entry) {
    CList* node = stack[level].lvl_clist;
    int n = above(level).count;
    if (n < capacity(tree)) {
        memmove(node + index + 1, node + index, (n - index) * sizeof(CList));
        node[index] = entry;
        setCount(level, n + 1);
        if (index == 0) firstChanged(level);
        return;
    }

    // Full: the entries from `keep` on go to a new level to the right.
    int keep = splitKeep(tree);
    CList* right = newLevel(tree);
    int moved = n - keep;
    memcpy(right, node + keep, moved * sizeof(CList));
    memset(static_cast<void*>(node + keep), 0, moved * sizeof(CList));
    int leftCount = keep, rightCount = moved;
    if (index <= keep) {
        memmove(node + index + 1, node + index, (keep - index) * sizeof(CList));
        node[index] = entry;
        leftCount++;
    } else {
        int at = index - keep;
        memmove(right + at + 1, right + at, (moved - at) * sizeof(CList));
        right[at] = entry;
        rightCount++;
    }
    setCount(level, leftCount);
    if (index == 0) firstChanged(level);

    CList up = {right[0].data, right, rightCount};
    if (level > 0) {
        insertAt(level - 1, stack[level - 1].lvl_id + 1, up);
        return;
    }
    // The root split: a new root above the two halves.
    CList* root = newLevel(tree);
    root[0].data = node[0].data;
    root[0].sublist = node;
    root[0].count = leftCount;
    root[1] = up;
    tree.top.data = root[0].data;
    tree.top.sublist = root;
    tree.top.count = 2;
    tree.depth++;
}

void Change::removeAt(int level, int index) {
    CList* node = stack[level].lvl_clist;
    int n = above(level).count;
    memmove(node + index, node + index + 1, (n - index - 1) * sizeof(CList));
    memset(static_cast<void*>(node + n - 1), 0, sizeof(CList));
    n--;
    setCount(level, n);

    if (level == 0) {
        if (n == 0) {
            delete[] node;
            tree.top.data = 0;
            tree.top.sublist = 0;
            tree.top.count = 0;
            tree.depth = -1;
            return;
        }
        tree.top.data = node[0].data;
        collapseRoot();
        return;
    }
    if (n == 0) {
        delete[] node;
        removeAt(level - 1, stack[level - 1].lvl_id);
        return;
    }
    if (index == 0) firstChanged(level);
    if (n < minimumFill(tree)) rebalance(level);
}

// An inner root with one entry gives way to its child.
void Change::collapseRoot() {
    while (tree.depth > 0 && tree.top.count == 1) {
        CList* root = tree.top.sublist;
        CList child = root[0];
        delete[] root;
        tree.top = child;
        tree.depth--;
    }
}

// The level `level` fell below the minimum: it merges with a neighbour when
// both fit one level, else takes entries over from it so both hold half.
void Change::rebalance(int level) {
    PList& parentPos = stack[level - 1];
    CList* parent = parentPos.lvl_clist;
    int parentCount = above(level - 1).count;
    if (parentCount < 2) return;
    int li, ri;
    if (parentPos.lvl_id + 1 < parentCount) {
        li = parentPos.lvl_id;
        ri = li + 1;
    } else {
        ri = parentPos.lvl_id;
        li = ri - 1;
    }
    CList& le = parent[li];
    CList& re = parent[ri];
    CList* left = le.sublist;
    CList* right = re.sublist;
    int lc = le.count, rc = re.count;

    if (lc + rc <= capacity(tree)) {
        memcpy(left + lc, right, rc * sizeof(CList));
        le.count = lc + rc;
        delete[] right;
        // The right entry is never the first of the parent, so the parent's
        // first element stays.
        removeAt(level - 1, ri);
        return;
    }
    // Only the left level's tail and the right level's head move, so the
    // left level keeps its first element.
    int total = lc + rc;
    int nl = total / 2;
    if (nl < lc) {
        int k = lc - nl;
        memmove(right + k, right, rc * sizeof(CList));
        memcpy(right, left + nl, k * sizeof(CList));
        memset(static_cast<void*>(left + nl), 0, k * sizeof(CList));
    } else if (nl > lc) {
        int k = nl - lc;
        memcpy(left + lc, right, k * sizeof(CList));
        memmove(right, right + k, (rc - k) * sizeof(CList));
        memset(static_cast<void*>(right + rc - k), 0, k * sizeof(CList));
    }
    le.count = nl;
    re.count = total - nl;
    re.data = right[0].data;
}

}  // namespace

BTree::BTree(Compare compare)
    : width(64), depth(-1), count(0), top{0, 0, 0}, new_count(32), old_count(32), compare_values(compare) {}

BTree::~BTree() {
    if (depth >= 0) freeLevel(top.sublist, top.count, depth);
    top.sublist = 0;
}

BT_Path::BT_Path(BTree& tree) : depth(-1), tree(tree), _current_level(0, 5) {}

BT_Path::~BT_Path() {}

// The stack holds a whole position from this tree's current root.
bool BT_Path::positioned(Levels& stack) {
    return tree.depth >= 0 && stack.size() == tree.depth + 1 && stack[0].lvl_clist == tree.top.sublist;
}

void BT_Path::noteDepth(Levels& stack) {
    if (&stack == &_current_level) depth = stack.size() - 1;
}

// Positions the stack on the first (or last) entry of every level.
bool BT_Path::descend(Levels& stack, bool last) {
    if (tree.depth < 0 || stack.resize(tree.depth + 1) < 0) {
        stack.resize(0);
        noteDepth(stack);
        return false;
    }
    CList* node = tree.top.sublist;
    int n = tree.top.count;
    for (int level = 0; level <= tree.depth; level++) {
        int id = last ? n - 1 : 0;
        stack[level] = PList{node, n, id};
        n = node[id].count;
        node = node[id].sublist;
    }
    noteDepth(stack);
    return true;
}

void* BT_Path::locate_value(Levels& stack, void* key, BTree::Compare compare) {
    BTree::Compare cmp = compare ? compare : tree.compare_values;
    if (!cmp || tree.depth < 0 || stack.resize(tree.depth + 1) < 0) {
        stack.resize(0);
        noteDepth(stack);
        return 0;
    }
    CList* node = tree.top.sublist;
    int n = tree.top.count;
    void* found = 0;
    for (int level = 0; level <= tree.depth; level++) {
        if (level < tree.depth) {
            // The last entry whose first element is not above the key; the
            // first entry for a key below them all.
            int lo = 0, hi = n - 1, id = 0;
            while (lo <= hi) {
                int mid = lo + (hi - lo) / 2;
                if (cmp(node[mid].data, key) <= 0) {
                    id = mid;
                    lo = mid + 1;
                } else {
                    hi = mid - 1;
                }
            }
            stack[level] = PList{node, n, id};
            n = node[id].count;
            node = node[id].sublist;
        } else {
            // The first element not below the key.
            int lo = 0, hi = n;
            while (lo < hi) {
                int mid = lo + (hi - lo) / 2;
                if (cmp(node[mid].data, key) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            stack[level] = PList{node, n, lo};
            if (lo < n && cmp(node[lo].data, key) == 0) found = node[lo].data;
        }
    }
    noteDepth(stack);
    return found;
}

int BT_Path::insert_element(Levels& stack, void* element) {
    if (tree.depth < 0) {
        CList* root = new CList[capacity(tree)]();
        root[0].data = element;
        tree.top.data = element;
        tree.top.sublist = root;
        tree.top.count = 1;
        tree.depth = 0;
        tree.count++;
        stack.resize(0);
        noteDepth(stack);
        return 1;
    }
    if (!positioned(stack)) return 0;
    int leaf = tree.depth;
    int at = stack[leaf].lvl_id;
    int n = leaf == 0 ? tree.top.count : stack[leaf - 1].lvl_clist[stack[leaf - 1].lvl_id].count;
    if (at < 0 || at > n) return 0;
    Change(tree, stack).insertAt(leaf, at, CList{element, 0, 0});
    tree.count++;
    stack.resize(0);
    noteDepth(stack);
    return 1;
}

void* BT_Path::delete_element(Levels& stack) {
    if (!positioned(stack)) return 0;
    int leaf = tree.depth;
    int at = stack[leaf].lvl_id;
    int n = leaf == 0 ? tree.top.count : stack[leaf - 1].lvl_clist[stack[leaf - 1].lvl_id].count;
    if (at < 0 || at >= n) return 0;
    void* element = stack[leaf].lvl_clist[at].data;
    Change(tree, stack).removeAt(leaf, at);
    tree.count--;
    stack.resize(0);
    noteDepth(stack);
    return element;
}

void* BT_Path::locate_first(Levels& stack) {
    if (!descend(stack, false)) return 0;
    PList& leaf = stack[tree.depth];
    return leaf.lvl_clist[leaf.lvl_id].data;
}

void* BT_Path::locate_last(Levels& stack) {
    if (!descend(stack, true)) return 0;
    PList& leaf = stack[tree.depth];
    return leaf.lvl_clist[leaf.lvl_id].data;
}

void* BT_Path::locate_next(Levels& stack) {
    if (!positioned(stack)) return 0;
    int leaf = tree.depth;
    PList& bottom = stack[leaf];
    if (bottom.lvl_id + 1 < bottom.lvl_count) {
        bottom.lvl_id++;
        return bottom.lvl_clist[bottom.lvl_id].data;
    }
    // Up to the nearest level with an entry to the right, then down its
    // first entries.
    for (int level = leaf - 1; level >= 0; level--) {
        PList& pos = stack[level];
        if (pos.lvl_id + 1 >= pos.lvl_count) continue;
        pos.lvl_id++;
        CList* node = pos.lvl_clist[pos.lvl_id].sublist;
        int n = pos.lvl_clist[pos.lvl_id].count;
        for (int below = level + 1; below <= leaf; below++) {
            stack[below] = PList{node, n, 0};
            n = node[0].count;
            node = node[0].sublist;
        }
        return stack[leaf].lvl_clist[0].data;
    }
    // After the last: the stack stays past the end, so further calls give
    // null too.
    bottom.lvl_id = bottom.lvl_count;
    return 0;
}
