// Growable array of the framework. It owns its slot array and the class-type
// elements in it, never what a pointer element points to. It has no lock:
// the object that owns a vector guards it.
#ifndef QV_UTIL_SIMPLE_VECTOR_H
#define QV_UTIL_SIMPLE_VECTOR_H

#include <climits>
#include <memory>
#include <utility>

#include "util/GenericVector.h"
#include "util/String.h"
#include "util/TextFunctions.h"

namespace qv_vector_detail {
template <class T>
inline bool sameElement(const T& a, const T& b) { return a == b; }
// Texts are equal when their bytes are, letter case included.
inline bool sameElement(const string& a, const string& b) {
    return strcmpx(a.c_str(), b.c_str()) == 0;
}
}  // namespace qv_vector_detail

template <class T>
class SimpleVector : public GenericVector {
public:
    // Equal when it returns 0, like strcmp.
    typedef int (*Compare)(const T&, const T&);

    // `increment` only says whether the vector may grow (above 0) or not;
    // growth always doubles. Storage is made only for a positive `initial`.
    SimpleVector(int initial = 0, int increment = 5)
        : max(0), count(0), increment(increment), rep(0) {
        if (initial > 0) {
            rep = allocate(initial);
            max = initial;
        }
    }
    SimpleVector(const SimpleVector<T>& other)
        : GenericVector(), max(0), count(0), increment(other.increment), rep(0) {
        if (other.max > 0) {
            rep = copyOf(other, other.max);
            max = other.max;
        }
        count = other.count;
    }
    virtual ~SimpleVector() { clear(); }

    SimpleVector<T>& operator=(const SimpleVector<T>& other) {
        if (this == &other) return *this;
        T* fresh = other.max > 0 ? copyOf(other, other.max) : 0;
        delete[] rep;
        rep = fresh;
        max = other.max;
        count = other.count;
        increment = other.increment;
        return *this;
    }

    virtual int size() const { return count; }

    // Never fails: a negative index gives the first slot and an index beyond
    // a vector that may not grow gives its last slot. Touching a slot at or
    // beyond `count` makes it count.
    T& operator[](int index) {
        if (index < 0) return max > 0 ? rep[0] : noSlot();
        if (index >= max && !grow(index)) return max > 0 ? rep[max - 1] : noSlot();
        if (index >= count) count = index + 1;
        return rep[index];
    }

    // Sets `count` to `n`, growing when `n` reaches the capacity. A smaller
    // `n` keeps the elements above it constructed. -1 for a negative `n` or
    // when the vector would have to grow and may not.
    int resize(int n) {
        if (n < 0) return -1;
        if (n >= max && !grow(n)) return -1;
        count = n;
        return n;
    }

    // Writes `value` at index `count`; returns that index. Taken by value so
    // that inserting one of the vector's own elements survives the growth.
    int insert(T value) {
        int at = count;
        (*this)[at] = std::move(value);
        return at;
    }

    // Index of the first element from `start` on that equals `value`, -1
    // when none does.
    int locate(const T& value, int start = 0, Compare compare = 0) const {
        for (int i = start < 0 ? 0 : start; i < used(); i++) {
            bool same = compare ? compare(rep[i], value) == 0
                                : qv_vector_detail::sameElement(rep[i], value);
            if (same) return i;
        }
        return -1;
    }
    // 1 when an element equals `value`, else 0.
    int find(const T& value, Compare compare = 0) const {
        return locate(value, 0, compare) >= 0 ? 1 : 0;
    }

    // Frees the storage; `increment` stays, so the vector may grow again.
    void clear() {
        delete[] rep;
        rep = 0;
        max = 0;
        count = 0;
    }

    // Hands this vector's storage to `target` (emptied first) and leaves this
    // one without storage but with its growth permission. A target of
    // another element type is left alone.
    virtual void assign(GenericVector* target) {
        SimpleVector<T>* to = dynamic_cast<SimpleVector<T>*>(target);
        if (to == 0 || to == this) return;
        to->clear();
        to->max = max;
        to->count = count;
        to->increment = increment;
        to->rep = rep;
        rep = 0;
        max = 0;
        count = 0;
    }

protected:
    int max;        // slots of rep
    int count;      // slots in use, from slot 0
    int increment;  // above 0: may grow
    T* rep;         // owned; null without storage

    // Slots that hold elements, whatever a decoder left in `count`.
    int used() const { return count < 0 ? 0 : (count < max ? count : max); }

private:
    // Value-initialised, so that slots skipped by a growing access read as
    // 0 or null rather than as leftovers of the heap.
    static T* allocate(int slots) { return new T[slots](); }

    static T* copyOf(const SimpleVector<T>& other, int slots) {
        std::unique_ptr<T[]> fresh(allocate(slots));
        int n = other.used();
        for (int i = 0; i < n && i < slots; i++) fresh[i] = other.rep[i];
        return fresh.release();
    }

    // Grows so that slot `needed` exists: twice the capacity, or `needed` + 1
    // when that is larger. False when the vector may not grow.
    bool grow(int needed) {
        if (increment <= 0) return false;
        long long capacity = 2LL * max;
        if (needed >= capacity) capacity = needed + 1LL;
        if (capacity > INT_MAX) capacity = INT_MAX;
        if (needed >= capacity) return false;
        std::unique_ptr<T[]> fresh(allocate(static_cast<int>(capacity)));
        int n = used();
        for (int i = 0; i < n; i++) fresh[i] = std::move(rep[i]);
        delete[] rep;  // also storage a decoder kept while max was 0
        rep = fresh.release();
        max = static_cast<int>(capacity);
        return true;
    }

    // A vector without any storage that may not grow has no first or last
    // slot. It hands out a default element of the calling thread instead:
    // a write through it is dropped, a read gives the default value, and
    // the vector itself never changes.
    static T& noSlot() {
        static thread_local T slot;
        slot = T();
        return slot;
    }
};

#endif
