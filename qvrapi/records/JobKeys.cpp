#include "job/JobKeys.h"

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
