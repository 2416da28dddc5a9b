// Crash safety of the job store with real jobs: a crash at every file call
// of a workload of stores, step updates, job updates and removals (with
// what was not synced thrown away), and a writing child killed at random
// points. After each, every job holds what its last acknowledged change
// left or what a change attempted after it wrote, and no job number is
// handed out again.
#include "util/FaultInjectionFiles.h"
#include "util/JobQueue.h"

#include "JobTestSupport.h"
#include "StoreTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

// Changes jobs in a real JobQueue, breaks the writing off, reopens the store and compares a scan
// with what was recorded on the way. JobModel makes each change and notes the text the job should
// then have, so one model has to follow a store through all its lives. The first test counts the
// file calls of an undisturbed run, then repeats the workload with a crash after each count up to
// that. In the second a child process reports each change that returned, and the parent judges the
// reopened store by the last report of each job.
const int kRW = O_RDWR | O_CREAT;
const char* const kGone = "gone";

// What the store should hold of each job, per job number.
struct JobModel {
    struct View {
        std::string name;
        std::vector<std::string> states;
        // Has to match summary() letter for letter, since check() compares the two as strings:
        // number 4, name "job 6" and one idle step give "4 job 6 [IDLE]".
        std::string text(int number) const
        {
            std::string out = std::to_string(number) + " " + name + " [";
            for (size_t i = 0; i < states.size(); i++)
                out += (i ? " " : "") + states[i];
            return out + "]";
        }
    };
    std::map<int, View> stored;                          // as the calls would leave it
    std::map<int, std::vector<std::string>> attempts;    // texts after each call
    // No entry means that no change of the job was ever acknowledged.
    std::map<int, int> acked;                            // index into attempts
    // Holds one reference per job, given back by terminate() or the destructor.
    std::vector<HeldJob*> live;                          // jobs not terminated
    std::set<int> numbers;
    int maxNumber = 0;

    ~JobModel()
    {
        for (Job* j : live)
            j->rel_ref("test");
    }

    // Call it after `stored` has been changed. The text is added even when the call failed,
    // because a failed call may still have reached the file; only rc 0 moves the acknowledged
    // index.
    void note(int number, int rc)
    {
        auto it = stored.find(number);
        attempts[number].push_back(it == stored.end() ? kGone : it->second.text(number));
        if (rc == 0)
            acked[number] = (int)attempts[number].size() - 1;
    }
    static View viewOf(Job& job)
    {
        View v;
        v.name = job.name().c_str();
        for (int n = 0; Step* s = stepOf(job, n); n++)
            v.states.push_back(s->stateName());
        return v;
    }

    // After a crash no number may come back; then no job is made and the model stays as it was.
    void newJob(JobQueue& q, int s)
    {
        int number = q.getNextID();
        if (number <= 0)
            return;
        // The set outlives a reopen of the store, so a number repeated in a later life is caught
        // too.
        EXPECT_TRUE(numbers.insert(number).second) << "job number " << number << " handed out twice";
        maxNumber = std::max(maxNumber, number);
        HeldJob* job = makeJob(number, ("job " + std::to_string(s)).c_str(), 1 + s % 3);
        live.push_back(job);
        stored[number] = viewOf(*job);
        note(number, q.store(job));
    }
    // Needs a live job, as the index is taken modulo live.size(); workload() sees to that.
    void updateStep(JobQueue& q, int s)
    {
        HeldJob* job = live[(size_t)s % live.size()];
        int n = s % job->steps()->size();
        Step* step = stepOf(*job, n);
        step->state((Step::state_code)(s % Step::STATE_COUNT));
        // Only this step's state changes in the model, because update(Step&) writes nothing else
        // of the job.
        stored[job->number()].states[(size_t)n] = step->stateName();
        note(job->number(), q.update(*step));
    }
    void updateJob(JobQueue& q, int s)
    {
        HeldJob* job = live[(size_t)(s * 7) % live.size()];
        job->name(("renamed at " + std::to_string(s)).c_str());
        // A step changed with the job alone: older step records must not win.
        stepOf(*job, 0)->state((Step::state_code)((s + 5) % Step::STATE_COUNT));
        stored[job->number()] = viewOf(*job);
        note(job->number(), q.update(*job));
    }
    // The entry leaves `stored` before note() runs, so that the attempt is recorded as gone. The
    // reference is dropped last, since the store and note() still use the job.
    void terminate(JobQueue& q, int s)
    {
        size_t at = (size_t)(s * 3) % live.size();
        HeldJob* job = live[at];
        live.erase(live.begin() + (long)at);
        stored.erase(job->number());
        note(job->number(), q.terminate(*job));
        job->rel_ref("test");
    }

    // The mix follows s modulo 6, but an empty list forces a new job. From an empty model: 0
    // creates, 1 updates a step, 2 updates the job, 3 terminates it, 4 creates again because none
    // is left, 5 updates a step.
    void workload(JobQueue& q, int steps)
    {
        for (int s = 0; s < steps; s++) {
            // Compaction changes no job, so nothing is noted for it; a crash inside it must leave
            // the same states acceptable.
            if (s == steps / 2)
                q.compact();
            if (live.empty() || s % 6 == 0)
                newJob(q, s);
            else if (s % 6 == 1 || s % 6 == 4)
                updateStep(q, s);
            else if (s % 6 == 2)
                updateJob(q, s);
            else if (s % 6 == 3)
                terminate(q, s);
            else
                updateStep(q, s);
        }
    }

    // Each job holds its last acknowledged state or one attempted after it.
    void check(JobQueue& q, const std::string& where)
    {
        // The scan callback captures nothing and reaches its results through these statics, which
        // are therefore set anew on each call.
        static std::map<int, std::string>* into;
        static bool twice;
        std::map<int, std::string> found;
        into = &found;
        twice = false;
        int n = q.scan([](Job* j) {
            twice = twice || into->count(j->number()) != 0;
            (*into)[j->number()] = summary(*j);
            // Gives back the reference the scan took before delivering the job.
            j->rel_ref("test");
            return 0;
        });
        // A failed scan returns -1 and so fails here as well.
        ASSERT_EQ((int)found.size(), n) << where;
        EXPECT_FALSE(twice) << where << ": a job scanned twice";
        // A last record cut short counts as a torn tail, not as damage, so zero holds even after a
        // crash in mid-write.
        EXPECT_EQ(0, q.damagedRecords()) << where;
        for (auto& entry : found)
            EXPECT_TRUE(attempts.count(entry.first)) << where << ": a job nobody stored: " << entry.second;
        for (auto& entry : attempts) {
            auto it = found.find(entry.first);
            std::string state = it == found.end() ? kGone : it->second;
            // With attempts A, B, C and index 1 acknowledged, B and C pass while A means a lost
            // change. Without any acknowledgement, -1 lets every attempt pass, and also a missing
            // job.
            int from = acked.count(entry.first) ? acked[entry.first] : -1;
            bool allowed = from < 0 && state == kGone;
            for (size_t i = (size_t)std::max(from, 0); i < entry.second.size(); i++)
                allowed = allowed || entry.second[i] == state;
            EXPECT_TRUE(allowed) << where << ": job " << entry.first << " holds \"" << state << "\", acknowledged \""
                                 << (from < 0 ? "nothing" : entry.second[(size_t)from]) << "\"";
        }
        int next = q.getNextID();
        // Numbers whose store never succeeded count too, as they were already handed out.
        EXPECT_GT(next, maxNumber) << where;
    }
};

TEST(JobStoreCrash, EveryCrashPointKeepsEveryAcknowledgedChange)
{
    int64_t total = 0;
    {
        ScratchDir spool;
        FaultInjectionFiles files;
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr, &files);
        JobModel m;
        m.workload(q, 40);
        total = files.operations();
    }
    // Guards against a count so low that the loop below would hardly test anything.
    ASSERT_GT(total, 40);
    for (int64_t crash = 0; crash <= total; crash++) {
        ScratchDir spool;
        FaultInjectionFiles files;
        // Declared outside the blocks so that it carries the expected states and numbers from the
        // first life into the second.
        JobModel m;
        // A first life that ends cleanly, so that the crash meets old jobs.
        {
            JobQueue q(spool.root().c_str(), kRW, 0660, nullptr, &files);
            m.workload(q, 12);
        }
        // Set before the store is reopened, so that opening it can be hit as well.
        files.crashAfter(crash);
        {
            JobQueue q(spool.root().c_str(), kRW, 0660, nullptr, &files);
            m.workload(q, 40);
        }
        files.dropUnsynced();
        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr, &files);
        ASSERT_TRUE(q.isOpen()) << "crash after " << crash;
        m.check(q, "crash after " + std::to_string(crash));
        // A failed ASSERT inside check() only leaves check(), so the loop has to be stopped here.
        if (HasFailure())
            return;
    }
}

// What the child tells the parent: a change of job `number` returned.
struct Ack {
    int number;
    int phase;   // 0 stored, 1 step 1 running, 2 terminated
};

TEST(JobStoreCrash, KilledWriterLosesNoAcknowledgedJobOrStep)
{
    // The fixed seed gives every run the same sequence of values, each between 3000 and 42999 once
    // used below.
    std::mt19937 random(4321);
    for (int round = 0; round < 20; round++) {
        ScratchDir spool;
        std::vector<Ack> acked = acksOfKilledWriter<Ack>(3000 + random() % 40000, [&](int ack) {
            JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
            // Bounded even if the parent never kills it.
            for (int i = 0; i < 20000; i++) {
                int number = q.getNextID();
                HeldJob* job = makeJob(number, "killed", 2);
                Ack a = {number, 0};
                // The report goes out only after the store returned 0. A kill between the two
                // leaves the file ahead of the reports, never behind them. _exit skips the cleanup
                // inherited from the test process.
                if (number <= 0 || q.store(job) != 0 || write(ack, &a, sizeof a) != (ssize_t)sizeof a)
                    _exit(1);
                stepOf(*job, 1)->state(Step::STATE_RUNNING);
                a.phase = 1;
                if (q.update(*stepOf(*job, 1)) != 0 || write(ack, &a, sizeof a) != (ssize_t)sizeof a)
                    _exit(1);
                // Depends on the number alone, so the parent can tell which jobs were due for
                // removal.
                if (number % 3 == 0) {
                    a.phase = 2;
                    if (q.terminate(*job) != 0 || write(ack, &a, sizeof a) != (ssize_t)sizeof a)
                        _exit(1);
                }
                job->rel_ref("test");
            }
        });
        // Later reports overwrite earlier ones, leaving the last phase of each job.
        std::map<int, int> phase;
        for (const Ack& a : acked)
            phase[a.number] = a.phase;

        JobQueue q(spool.root().c_str(), kRW, 0660, nullptr);
        ASSERT_TRUE(q.isOpen()) << "round " << round;
        static std::map<int, std::string>* found;
        std::map<int, std::string> jobs;
        found = &jobs;
        int n = q.scan([](Job* j) {
            (*found)[j->number()] = summary(*j);
            j->rel_ref("test");
            return 0;
        });
        ASSERT_EQ((int)jobs.size(), n) << "round " << round;
        // Jobs in the store without a report are not judged: their store may have finished just
        // before the kill.
        for (auto& p : phase) {
            std::string where = "round " + std::to_string(round) + ", job " + std::to_string(p.first);
            auto it = jobs.find(p.first);
            // At phase 1, job 6 may be missing or running, but job 7 must be there.
            bool terminating = p.first % 3 == 0;
            if (p.second == 2) {
                EXPECT_EQ(jobs.end(), it) << where;
            } else if (p.second == 1) {
                // The removal may have been under way.
                if (it != jobs.end() || !terminating) {
                    ASSERT_NE(jobs.end(), it) << where;
                    // Cuts off the number: "7 killed [IDLE RUNNING]" becomes "killed [IDLE
                    // RUNNING]".
                    EXPECT_EQ("killed [IDLE RUNNING]", it->second.substr(it->second.find(' ') + 1)) << where;
                }
            } else {
                // Removal starts only after the phase 1 report, so at phase 0 even a job due for
                // it must exist. Its step update may already have been written, hence two accepted
                // texts.
                ASSERT_NE(jobs.end(), it) << where;
                std::string text = it->second.substr(it->second.find(' ') + 1);
                EXPECT_TRUE(text == "killed [IDLE IDLE]" || text == "killed [IDLE RUNNING]") << where << ": " << text;
            }
        }
        // A child killed before its first report leaves the map empty, and rbegin() needs an
        // element; it gives the highest number reported.
        if (!phase.empty()) {
            EXPECT_GT(q.getNextID(), phase.rbegin()->first);
        }
    }
}

} // namespace
