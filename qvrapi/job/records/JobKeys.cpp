/*
 * Hands out job keys from a window of numbers that starts at a settable base. A bit set marks the
 * keys in use by their offset from the base, and a list counts the extra holders of a key recorded
 * more than once. Until setJobKeyBase has run, createJobKey gives -1 and recording or returning a
 * key changes nothing.
 */
#include "job/JobKeys.h"

#include "job/Step.h"

JobKeys::JobKeys()
    : job_key_base(0), job_key_base_set(false), last_assigned_key(-1), job_keys(KEY_COUNT), job_key_lock(1, 0) {}

JobKeys::~JobKeys() {
    // The entries were made here; the list only links them.
    while (DuplicateKey* d = duplicate_keys.delete_first()) delete d;
}

void JobKeys::setJobKeyBase(int base) {
    job_key_lock.p();
    job_key_base = base;
    job_key_base_set = true;
    job_key_lock.v();
}

bool JobKeys::baseSet() {
    job_key_lock.p();
    bool set = job_key_base_set;
    job_key_lock.v();
    return set;
}

// Reads the base without locking, so the caller must hold job_key_lock. The subtraction is done in
// long long because key minus base can overflow an int.
int JobKeys::indexOf(int key) const {
    if (!job_key_base_set) return -1;
    long long index = (long long)key - job_key_base;
    return index >= 0 && index < job_keys.size() ? (int)index : -1;
}

int JobKeys::createJobKey(Step* step) {
    job_key_lock.p();
    int key = -1;
    if (job_key_base_set) {
        int n = job_keys.size();
        for (int tried = 1; tried <= n; tried++) {
            // The search starts after the last key given, so a returned key tends to rest before
            // it is used again. With 4 keys and the last at index 3, the first try is (3 + 1) % 4
            // = 0.
            int index = (int)(((long long)last_assigned_key + tried) % n);
            if (index < 0) index += n;
            if (job_keys.test(index)) continue;
            job_keys.set(index);
            last_assigned_key = index;
            key = job_key_base + index;
            break;
        }
    }
    if (key != -1 && step != nullptr) step->jobKey(key);
    job_key_lock.v();
    return key;
}

void JobKeys::recordJobKey(Step* step, int key) {
    job_key_lock.p();
    int index = indexOf(key);
    if (index >= 0) {
        if (!job_keys.test(index)) {
            job_keys.set(index);
        } else {
            UiList<DuplicateKey>::cursor_t c = nullptr;
            DuplicateKey* d = nullptr;
            for (d = duplicate_keys.next(c); d != nullptr && d->job_key != key; d = duplicate_keys.next(c)) {
            }
            // The bit stands for the first holder and duplicate_count for the others. A key
            // recorded three times has a count of 2, so two returns use up the entry and the third
            // clears the bit.
            if (d != nullptr) {
                d->duplicate_count++;
            } else {
                duplicate_keys.insert_last(new DuplicateKey{key, step, 1});
            }
        }
    }
    job_key_lock.v();
}

void JobKeys::returnJobKey(Step*, int key) {
    job_key_lock.p();
    int index = indexOf(key);
    if (index >= 0) {
        UiList<DuplicateKey>::cursor_t c = nullptr;
        DuplicateKey* d = nullptr;
        for (d = duplicate_keys.next(c); d != nullptr && d->job_key != key; d = duplicate_keys.next(c)) {
        }
        if (d == nullptr) {
            job_keys.reset(index);
        } else if (--d->duplicate_count <= 0) {
            duplicate_keys.delete_elem(d, c);
            delete d;
        }
    }
    job_key_lock.v();
}
