// The job cache's jobs grouped by their owner (the credential's user name),
// so that a query with the user filter visits the listed users' jobs alone.
// It mirrors jobpath: the cache files a job here and takes it out while it
// holds jobpath's lock, and takes no reference of its own, since jobpath's
// reference outlives the entry. Its lock is a leaf: nothing is locked while
// it is held.
#ifndef QV_RESMGR_JOBS_BY_OWNER_H
#define QV_RESMGR_JOBS_BY_OWNER_H

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fwork/Vector.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class JobsByOwner {
public:
    JobsByOwner() : lock(1, 0) {}
    JobsByOwner(const JobsByOwner&) = delete;
    JobsByOwner& operator=(const JobsByOwner&) = delete;

    // The owner `job` is filed under: false for a job without a credential,
    // which no user filter selects. Names compare as the filter's lists do,
    // up to their first NUL.
    static bool ownerOf(Job* job, std::string& owner) {
        Credential* credential = job->credential();
        if (credential == nullptr) return false;
        owner = credential->userName().c_str();
        return true;
    }

    // Files `job` under `owner`.
    void file(Job* job, const std::string& owner) {
        lock.p();
        by_owner[owner].insert(job);
        owner_of[job] = owner;
        lock.v();
    }
    // Takes `job` out, wherever it is filed.
    void remove(Job* job) {
        lock.p();
        auto filed = owner_of.find(job);
        if (filed != owner_of.end()) {
            auto jobs = by_owner.find(filed->second);
            jobs->second.erase(job);
            if (jobs->second.empty()) by_owner.erase(jobs);
            owner_of.erase(filed);
        }
        lock.v();
    }
    // The jobs of the users named in `owners` (each user once however often
    // named), each with a reference for the caller; in no particular order.
    std::vector<Job*> jobsOf(Vector<string>& owners, const char* label) {
        std::unordered_set<std::string> names;
        for (int i = 0; i < owners.size(); i++) names.emplace(owners[i].c_str());
        std::vector<Job*> jobs;
        lock.pr();
        for (const std::string& name : names) {
            auto filed = by_owner.find(name);
            if (filed == by_owner.end()) continue;
            for (Job* job : filed->second) {
                job->get_ref(label);
                jobs.push_back(job);
            }
        }
        lock.v();
        return jobs;
    }

private:
    Semaphore lock;  // guards both maps
    std::unordered_map<std::string, std::unordered_set<Job*>> by_owner;
    std::unordered_map<Job*, std::string> owner_of;
};

#endif
