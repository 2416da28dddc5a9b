// The fake central manager's scheduler mode (qv_fake_managers --schedule):
// it keeps the steps of each job announced to it (7) in arrival order and
// starts them one at a time on its one machine. The start order (3: the
// step id, then the step as it was announced, dispatched now, with the
// machine in its machine-status set and its master task's instances on
// the machine, as a central manager sends back what the daemon gave it;
// a step announced without a master task gets one node whose master task
// has one instance) goes to the daemon that announced the job,
// from the central manager's address, once the step
// started before has left the machine: its completed (10) or removed (8)
// report came. After a rejected (11) or vacated (12) report that step goes
// back to the end of the order, as after a start order the daemon did not
// take (its answer other than 1, or none). Each start order's answer is
// journaled as a "start" line (FakeManagers.h).
#ifndef QV_TESTS_FAKES_FAKE_SCHEDULER_H
#define QV_TESTS_FAKES_FAKE_SCHEDULER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FakeRecord.h"

class Step;

namespace fakemanagers {

class FakeScheduler {
public:
    typedef std::function<void(const std::string& line)> Journal;

    // Plays the central manager on `address`; start orders go to the
    // announcing daemon's `daemon_port`, each for `machine`. `journal` is
    // called from the scheduler's thread.
    FakeScheduler(const std::string& address, int daemon_port, const std::string& machine, Journal journal);
    // Stops the thread (an order under way ends within its read bound).
    ~FakeScheduler();
    FakeScheduler(const FakeScheduler&) = delete;
    FakeScheduler& operator=(const FakeScheduler&) = delete;

    // A transaction the negotiator port received (its observer); returns
    // at once.
    void received(const qvharness::Received& r);

    // A step announced and not yet ended.
    struct Waiting {
        std::string id;  // "" for none
        std::shared_ptr<Step> step;  // as announced (one reference)
    };

private:
    void run();
    // Sends the start order of `step`; whether the daemon took it.
    bool start(const std::string& daemon, const Waiting& step);
    // The step dispatched now on the machine.
    void assign(const Waiting& waiting) const;

    const std::string address, machine;
    const int daemon_port;
    const Journal journal;
    std::mutex mtx;  // guards what follows
    std::condition_variable wake;
    std::deque<Waiting> order;  // the steps waiting for the machine
    Waiting running;            // the step on the machine, none when free
    std::string daemon;             // the announcing daemon's address
    bool stopping = false;
    std::thread worker;  // last: it starts once the rest is set
};

}  // namespace fakemanagers

#endif
