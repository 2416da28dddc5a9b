// The reservation request's retries for a step the central manager does not
// know yet, on the daemon's classes in one process: the daemon object (never
// started) sends each request through its own queue to a fake central
// manager that always answers -15, and the waits between them go through
// the test's clock, which the test moves on as each one begins.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ScheddReportingDaemon.h"
#include "fwork/AllCommands.h"
#include "job/QvMakeReservationParms.h"
#include "support/ScratchDir.h"
#include "support/TestEnv.h"
#include "util/ReservationQueue.h"

using namespace qvharness;

namespace {

// The test's clock, installed before the daemon's first timer or file call.
TestEnv* clock_env = nullptr;

class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { clock_env = new TestEnv; }
};

const ::testing::Environment* const clock_environment =
    ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

}  // namespace

QV_REPORTING_DAEMON_ENVIRONMENT

namespace {

int requestsReceived(const FakePeer& peer) {
    int n = 0;
    for (const Received& r : peer.journal())
        if (!r.malformed && r.code == MakeReservationCmd) n++;
    return n;
}

TEST(ScheddReservationRetryTest, AStepTheCentralManagerNeverKnowsEndsWithMinusFifteen) {
    std::unique_ptr<FakePeer> cm = peerOn("hostB");
    cm->answer(MakeReservationCmd, FakePeer::Reply::ack(-15));
    ASSERT_TRUE(listen(*cm));
    ScratchDir spool;
    wm().reservationQueue = new ReservationQueue(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
    QvMakeReservationParms* request = new QvMakeReservationParms();
    request->get_ref("test");
    request->data_type = RESERVATION_BY_JOBSTEP;
    request->step_id = "hostA.5.0";
    request->owner = "nobody";

    std::atomic<int> rc{0};
    std::thread requester([&] { rc = wm().makeReservationCommand(request); });
    // The first request, then one after each wait of 0.5 s ... 9.5 s: each
    // wait is let pass once the daemon has begun it and the request before
    // it has been answered.
    const int RETRIES = 19;
    for (int i = 1; i <= RETRIES; i++) {
        if (!clock_env->waitForCalls("sleep", i, 20000)) {
            ADD_FAILURE() << "no wait " << i << "\n" << clock_env->journal().text();
            break;
        }
        EXPECT_EQ(i, requestsReceived(*cm)) << i;
        clock_env->advance(500 * i);
    }
    requester.join();

    EXPECT_EQ(-15, rc.load());
    EXPECT_EQ(RETRIES + 1, requestsReceived(*cm));
    std::vector<std::string> waits = clock_env->journal().whats("sleep");
    ASSERT_EQ((size_t)RETRIES, waits.size());
    for (int i = 1; i <= RETRIES; i++) EXPECT_EQ(std::to_string(500 * i), waits[i - 1]) << i;
    request->rel_ref("test");
    delete wm().reservationQueue;
    wm().reservationQueue = nullptr;
}

}  // namespace
