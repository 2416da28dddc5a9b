// A keyed store of reference-counted objects over a B-tree: the tree holds
// one reference on each object it contains, taken by do_enqueue and dropped
// by dequeue/do_dequeue, the only ways out. `lock` guards the tree and its
// path: find and dequeue take it for write themselves; the do_ forms expect
// the caller to hold it (for write, or for read around a walk with a stack of
// the caller's own). `Object` has get_ref(const char*) and rel_ref(const
// char*); the comparison orders an object against a `Key`.
#ifndef QV_UTIL_BTREE_MANAGER_H
#define QV_UTIL_BTREE_MANAGER_H

#include "thread/Semaphore.h"
#include "util/BTrees.h"

template <class Object, class Key>
class BTreeManager {
public:
    // The tree has width 64, depth -1, count 0, split counts 32 and 32 and
    // orders by `compare`. `lock` starts free (value 1).
    explicit BTreeManager(BTree::Compare compare)
        : lock(1, 0, Semaphore::SEM_DEFAULT), Path(treeAt(&List)), List(compare) {}
    // Destroys the tree (the references it holds are not released), then the
    // path, then the lock.
    ~BTreeManager() {}
    BTreeManager(const BTreeManager&) = delete;
    BTreeManager& operator=(const BTreeManager&) = delete;

    // The object of `key` with a reference taken for the caller, who drops
    // it; null when there is none.
    Object* find(Key* key) {
        lock.p();
        Object* found = do_find(key);
        lock.v();
        return found;
    }
    // Removes the object of `key` and drops the tree's reference: 1, or 0
    // when the key is absent.
    int dequeue(Key* key) {
        lock.p();
        int rc = do_dequeue(key);
        lock.v();
        return rc;
    }

    // find without the lock: the caller holds it.
    Object* do_find(Key* key) {
        BT_Path::Levels stack(0, 5);
        Object* found = Path.locate_value(stack, key);
        if (found) found->get_ref(__PRETTY_FUNCTION__);
        return found;
    }
    // Inserts `object` under `key` (the object itself serves as the key when
    // none is given) and takes the tree's reference: 1. 0, and nothing
    // changed, when the key is present. The caller holds the lock.
    int do_enqueue(Object* object, Key* key = 0) {
        void* search = key ? const_cast<void*>(static_cast<const void*>(key)) : static_cast<void*>(object);
        BT_Path::Levels stack(0, 5);
        if (Path.BT_Path::locate_value(stack, search)) return 0;
        if (!Path.insert_element(stack, object)) return 0;
        object->get_ref(__PRETTY_FUNCTION__);
        return 1;
    }
    // dequeue without the lock: the caller holds it.
    int do_dequeue(Key* key) {
        BT_Path::Levels stack(0, 5);
        Object* found = Path.locate_value(stack, key);
        if (!found) return 0;
        Path.delete_element(stack);
        found->rel_ref(__PRETTY_FUNCTION__);
        return 1;
    }

    Semaphore lock;
    BTreePath<Object, Key> Path;  // over List; its own stack serves walks under `lock`
    BTree List;

private:
    // The path only keeps a reference to the tree, which is made after it:
    // members are built in the order declared.
    static BTree& treeAt(BTree* tree) { return *tree; }
};

#endif
