// The job-queue daemon's job keys: the base of the key range the resource
// manager gives it (not set until then), the last key handed out, the keys
// in use (one bit each) and the keys found in use twice. The daemon holds
// one; job_key_lock guards every member.
#ifndef QV_JOB_JOB_KEYS_H
#define QV_JOB_JOB_KEYS_H

#include "thread/Semaphore.h"
#include "util/BitVector.h"
#include "util/UiList.h"

class Step;

class JobKeys {
public:
    // A key seen on two steps: the step (not counted here) and how often.
    struct DuplicateKey {
        int job_key;
        Step* step;
        int duplicate_count;
    };

    enum { KEY_COUNT = 65536 };

    // Base not set, last assigned key -1, no key in use, no duplicates.
    JobKeys();
    // Frees the duplicate entries and their links, then the bit vector and
    // the lock.
    ~JobKeys();
    JobKeys(const JobKeys&) = delete;
    JobKeys& operator=(const JobKeys&) = delete;

    // The first key of the range the resource manager gave; marks the base
    // set. Takes job_key_lock.
    void setJobKeyBase(int base);
    // Whether the base was set. Takes job_key_lock.
    bool baseSet();

    // The key operations take job_key_lock themselves. A key is the base
    // plus its index in the range.

    // Gives `step` the next free key after the last one handed out (going
    // round the range) and returns it; -1 when the base is not set or every
    // key is in use (the step keeps its key then).
    int createJobKey(Step* step);
    // Marks `key` in use again, as when a step is read back from the store;
    // a key already in use is counted as a duplicate of `step`. Keys outside
    // the range are ignored.
    void recordJobKey(Step* step, int key);
    // Gives `key` back: a duplicate's count goes down first (its entry goes
    // at 0), so the key stays in use while another step holds it.
    void returnJobKey(Step* step, int key);

private:
    // The range index of `key`, -1 outside the range. Under job_key_lock.
    int indexOf(int key) const;

public:
    int job_key_base;
    bool job_key_base_set;
    int last_assigned_key;
    BitVector job_keys;
    UiList<DuplicateKey> duplicate_keys;
    Semaphore job_key_lock;
};

#endif
