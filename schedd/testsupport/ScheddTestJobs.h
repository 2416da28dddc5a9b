// What the in-process tests of the job-queue daemon share: the daemon's
// machines by name, jobs made of the daemon's classes, and taking a job
// they filed back out again, through the daemon's own operations.
#ifndef QV_SCHEDD_SCHEDD_TEST_JOBS_H
#define QV_SCHEDD_SCHEDD_TEST_JOBS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MadeUpHosts.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"

// The machine of a name the test makes up, its address resolved on the
// spot from the process's loopback addresses, never by the network's.
inline ScheddMachine* machineNamed(const std::string& name) {
    EXPECT_TRUE(qvharness::mapMadeUpHost(name)) << name;
    ScheddMachine* m = dynamic_cast<ScheddMachine*>(Machine::get_machine(name.c_str()));
    if (m != nullptr) m->get_addr_info();
    return m;
}

// A job "<host>.<number>" of `steps` steps in `state`, each on `machines`
// with their statuses in `machine_state`.
inline WmJob* makeJob(const std::string& host, int number, int steps, Step::state_code state,
                      const std::vector<std::string>& machines = {},
                      Status::state_code machine_state = Status::STATE_IDLE, int repeat_step = -1) {
    WmJob* job = static_cast<WmJob*>(Job::allocate());
    job->get_ref("test");  // released by the test
    job->host(host.c_str());
    job->number(number);
    job->id((host + "." + std::to_string(number)).c_str());
    job->step_type = Job::BATCH;
    for (int i = 0; i < steps; i++) {
        WmStep* step = static_cast<WmStep*>(Step::allocate());
        int n = i == repeat_step ? 0 : i;
        step->id((host + "." + std::to_string(number) + "." + std::to_string(n)).c_str());
        step->state(state);
        for (const std::string& name : machines) {
            MachineStatusSet::cursor_t c = nullptr;
            EXPECT_TRUE(step->machineStatus().insert_last(*machineNamed(name), c)) << name;
            step->machineStatus().attribute(*machineNamed(name), c)->state(machine_state);
        }
        job->addStep(step);
        step->job(job);
    }
    return job;
}

// Counts each step out of its state and off its machines, then deletes the
// job from the trees. The caller keeps its own reference on the job.
inline void unfileJob(WmDaemon& daemon, WmJob* job) {
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        ScheddStep* ss = daemon.findStep(s->id(), "test");
        if (ss == nullptr) continue;
        ss->Lock("test");
        daemon.dequeueStep(ss);
        for (int i = 0; i < ss->machineCount(); i++) ss->dequeueStep(i);
        ss->UnLock("test");
        ss->rel_stepRef("test");
    }
    daemon.deleteJob(job);
}

#endif
