// B-tree indexes of shared objects and the path objects that walk them. A
// BTree keeps element pointers in the order of its comparison function and
// never owns the elements; its owner destroys it. A BT_Path (or the typed
// BTreePath) searches, inserts, removes and walks through a level stack: the
// path's own `_current_level` or a stack the caller made for one lookup or
// walk. Neither has thread safety of its own: the owner guards a tree and its
// paths with one lock (the path's `lock` is not taken by the path itself).
#ifndef QV_UTIL_BTREES_H
#define QV_UTIL_BTREES_H

#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class BTree {
public:
    // Orders an element against a search key, as strcmp does: 0 means equal.
    // The tree only ever compares stored elements with keys; an insertion
    // goes where a failed search for its key left the stack.
    typedef int (*Compare)(void* element, void* key);

    // One entry of a level. In a leaf `data` is an element and `sublist` is
    // null; in an inner level `data` is the first element below the entry,
    // `sublist` the child level and `count` the child's number of entries.
    // `top` is the entry above the root.
    struct CList {
        void* data;
        CList* sublist;
        int count;
    };

    // Width 64 (entries per level), depth -1 (empty), count 0, an empty top
    // and split counts 32 and 32.
    explicit BTree(Compare compare);
    // Frees the levels, never the elements.
    ~BTree();
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;

    long tree_count() const { return count; }

    // Read by the paths and by diagnostics; changed only through a path.
    int width;   // entries a level holds at most
    int depth;   // levels below the root; -1 when the tree is empty
    long count;  // elements in the tree
    CList top;
    int new_count;  // a split level moves its entries from old_count on to
    int old_count;  // a new level, so it keeps old_count of them
    Compare compare_values;
};

class BT_Path {
public:
    // One level of a position: the level's entries, how many there are and
    // the index the position is on.
    struct PList {
        BTree::CList* lvl_clist;
        int lvl_count;
        int lvl_id;
    };
    typedef SimpleVector<PList> Levels;

    // The tree must outlive the path.
    explicit BT_Path(BTree& tree);
    virtual ~BT_Path();
    BT_Path(const BT_Path&) = delete;
    BT_Path& operator=(const BT_Path&) = delete;

    // The element whose key compares equal to `key` (with `compare`, else the
    // tree's compare_values), or null. A failed search leaves the stack on
    // the place where that key belongs, for insert_element.
    void* locate_value(Levels& stack, void* key, BTree::Compare compare = 0);
    // Inserts `element` where a failed locate_value left `stack` (into an
    // empty tree whatever the stack). 1 when inserted; 0 when the stack is
    // not on a place in this tree. The tree's count goes up by 1.
    int insert_element(Levels& stack, void* element);
    // Removes the element `stack` is on (after a successful locate_value, a
    // locate_first, locate_next or locate_last that returned it) and returns
    // it, not destroyed; null when the stack is on no element.
    void* delete_element(Levels& stack);
    // Walks in the order of compare_values: the first element, then each
    // following one; null when the tree is empty or after the last.
    void* locate_first(Levels& stack);
    void* locate_next(Levels& stack);
    // The last element, or null when the tree is empty.
    void* locate_last(Levels& stack);

    // A change of the tree (insert_element, delete_element) leaves the stack
    // it was made through on no place, and every other stack of the tree
    // invalid until it is positioned again by a locate operation.

    int depth;  // levels of the own stack's position minus 1; -1 when on none
    BTree& tree;
    Levels _current_level;  // capacity 0, increment 5

private:
    bool positioned(Levels& stack);
    void noteDepth(Levels& stack);
    bool descend(Levels& stack, bool last);
};

// The typed path of a tree of `Object` elements searched by `Key`. It owns
// `_lock`, which `lock` designates; the tree's owner may use it or a lock of
// its own.
template <class Object, class Key>
class BTreePath : public BT_Path {
public:
    explicit BTreePath(BTree& tree) : BTreePath(tree, new Semaphore(1, 0, Semaphore::SEM_DEFAULT)) {}
    ~BTreePath() override {
        if (_lock) delete _lock;
        _lock = 0;
    }

    Object* locate_value(Levels& stack, Key* key, BTree::Compare compare = 0) {
        return static_cast<Object*>(
            BT_Path::locate_value(stack, const_cast<void*>(static_cast<const void*>(key)), compare));
    }
    int insert_element(Levels& stack, Object* element) {
        return BT_Path::insert_element(stack, const_cast<void*>(static_cast<const void*>(element)));
    }
    Object* delete_element(Levels& stack) { return static_cast<Object*>(BT_Path::delete_element(stack)); }
    Object* locate_first(Levels& stack) { return static_cast<Object*>(BT_Path::locate_first(stack)); }
    Object* locate_next(Levels& stack) { return static_cast<Object*>(BT_Path::locate_next(stack)); }
    Object* locate_last(Levels& stack) { return static_cast<Object*>(BT_Path::locate_last(stack)); }

    Semaphore& lock;
    Semaphore* _lock;  // owned

private:
    BTreePath(BTree& tree, Semaphore* own) : BT_Path(tree), lock(*own), _lock(own) {}
};

#endif
