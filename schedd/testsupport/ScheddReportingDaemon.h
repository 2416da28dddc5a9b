// What the in-process tests of the daemon's outbound transactions share:
// one daemon object for the program (never started) whose central manager
// is hostB on the loopback block's port, a step filed in its trees, and
// fake peers listening on the block.
#ifndef QV_SCHEDD_SCHEDD_REPORTING_DAEMON_H
#define QV_SCHEDD_SCHEDD_REPORTING_DAEMON_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "ScheddStep.h"
#include "ScheddTestJobs.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "config/QvMachine.h"
#include "fwork/CMStreamQueue.h"
#include "support/WaitUntil.h"

namespace qvharness {

const char* const OWN = "_Quiverstak_scheduler_ID_";

// The daemon of the program, its central manager hostB on the block's port.
class ReportingDaemon : public WmDaemon {
public:
    explicit ReportingDaemon(int port) : WmDaemon(1), cm_port(port) {}
    int negotiatorPort() override { return cm_port; }
    int collectorPort() override { return cm_port; }

private:
    int cm_port;
};

class DaemonEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        block = new LoopbackBlock("ScheddStepReports");
        block->addHost("hostA");
        block->addHost("hostB");
        block->addHost("hostC");
        ASSERT_EQ(0, HostMap::theHostMap().parse(block->hostMapText().c_str(), "test"));
        daemon = new ReportingDaemon(block->port());
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
        daemon->setCentralManagerHost("hostB");
        daemon->init_queues();
        MachineQueue::setRetryDelays(20, 100);
    }
    // The block's claim goes; the daemon object lives to the program's end.
    void TearDown() override {
        delete block;
        block = nullptr;
    }
    static LoopbackBlock* block;
    static ReportingDaemon* daemon;
};
// Each test program defines them and adds the environment:
//     QV_REPORTING_DAEMON_ENVIRONMENT
#define QV_REPORTING_DAEMON_ENVIRONMENT                                        \
    qvharness::LoopbackBlock* qvharness::DaemonEnvironment::block = nullptr;  \
    qvharness::ReportingDaemon* qvharness::DaemonEnvironment::daemon = nullptr; \
    static const ::testing::Environment* const daemon_environment =           \
        ::testing::AddGlobalTestEnvironment(new qvharness::DaemonEnvironment);

inline WmDaemon& wm() { return *DaemonEnvironment::daemon; }
inline LoopbackBlock& block() { return *DaemonEnvironment::block; }
inline Machine* centralManager() { return Machine::get_machine("hostB"); }

// A filed job "reports.<number>" of one step in `state`, dispatched at
// `dispatched`; the test unfiles it.
class FiledStep {
public:
    // `machine`: the one machine the step runs on (null: none).
    FiledStep(int number, Step::state_code state, const char* scheduler = OWN,
              const char* machine = nullptr) {
        job = static_cast<WmJob*>(Job::allocate());
        job->get_ref("test");
        job->host("reports");
        job->number(number);
        job->id(("reports." + std::to_string(number)).c_str());
        job->schedulerId(scheduler);
        job->step_type = Job::BATCH;
        WmStep* step = static_cast<WmStep*>(Step::allocate());
        id = "reports." + std::to_string(number) + ".0";
        step->id(id.c_str());
        step->state(state);
        step->dispatchTime(1234567);
        if (machine != nullptr) {
            QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(machine));
            MachineStatusSet::cursor_t c = nullptr;
            step->machineStatus().insert_last(*m, c);
            step->machineStatus().attribute(*m, c)->state(Status::STATE_RUNNING);
        }
        job->addStep(step);
        step->job(job);
        // Filed as a recovery files it, so that a step in an end state does
        // not end its job under the test, which unfiles the job itself.
        EXPECT_EQ(0, wm().insertJob(job, 1));
        ss = wm().findStep(string(id.c_str()), "test");
        EXPECT_NE(nullptr, ss);
    }
    ~FiledStep() {
        if (ss != nullptr) ss->rel_stepRef("test");
        unfileJob(wm(), job);
        job->rel_ref("test");
    }
    WmJob* job;
    ScheddStep* ss;
    std::string id;
};

// A fake peer playing `host` on the block's port; the test scripts it,
// then has it listen().
inline std::unique_ptr<FakePeer> peerOn(const char* host) {
    return std::unique_ptr<FakePeer>(new FakePeer(block(), host));
}
inline bool listen(FakePeer& peer) { return peer.listen(block().port()); }

// The first transaction of `code` the peer received within `ms`.
inline bool firstOf(const FakePeer& peer, int code, Received& out, int ms = 10000) {
    return waitUntil(
        [&] {
            for (const Received& r : peer.journal())
                if (!r.malformed && r.code == code) {
                    out = r;
                    return true;
                }
            return false;
        },
        ms);
}

inline int countOf(const FakePeer& peer, int code) {
    int n = 0;
    for (const Received& r : peer.journal()) n += !r.malformed && r.code == code;
    return n;
}

}  // namespace qvharness

#endif
