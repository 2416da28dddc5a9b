// Job arrival in one process, on a stream pair, for what no peer can bring
// about: the job's first step gone from the step tree between the job's
// filing and the arrival's lookup. The daemon object is never started; its
// spool is a scratch folder and credentials are off (the stream is a
// socket pair of this process).
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "FakeRecord.h"
#include "FakeSubmitter.h"
#include "JobArrivedInboundTransaction.h"
#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/SecurityCredentials.h"
#include "job/Job.h"
#include "support/ScratchDir.h"
#include "support/StreamPair.h"
#include "support/WaitUntil.h"
#include "thread/Thread.h"
#include "util/JobQueue.h"

namespace {

const char* ARRIVAL = "void WmDaemon::jobArrivedFromSubmit(QvStream&)";

// Arrival's own lookup of the first step finds nothing; every other lookup
// finds the tree's.
class LosingDaemon : public WmDaemon {
public:
    LosingDaemon() : WmDaemon(1) {}
    string spoolDirectory() override { return string(spool.c_str()); }
    string myHostName() override { return string("hostA"); }
    ScheddStep* doFindStep(const string& id, const char* label) override {
        if (label != nullptr && strcmp(label, ARRIVAL) == 0) return nullptr;
        return WmDaemon::doFindStep(id, label);
    }
    std::string spool = "/nonexistent";
};

void storeError(const char*) {}

struct Arrival {
    LosingDaemon* daemon;
    QvStream* stream;
    std::atomic<bool> done{false};
};

// The handler's run on a framework thread, as the command driver makes it:
// the transaction is the thread's while it runs.
void arrive(void* arg) {
    Arrival* a = static_cast<Arrival*>(arg);
    JobArrivedInboundTransaction* command = new JobArrivedInboundTransaction(*a->stream, nullptr);
    TransAction* previous = Thread::getThread()->setTransaction(command);
    a->daemon->jobArrivedFromSubmit(*a->stream);
    Thread::getThread()->restoreTransaction(previous);
    delete command;
    a->done.store(true);
}

TEST(ScheddArrivalParts, AFirstStepMissingAfterFilingGetsASecondAcknowledgementZero) {
    ScratchDir dir;
    LosingDaemon daemon;
    daemon.spool = dir.root();
    daemon.jobQueue = new JobQueue(dir.root().c_str(), O_RDWR | O_CREAT, 0660, storeError);
    SecurityCredentials::enable(false);
    int number = daemon.createCluster();
    ASSERT_GT(number, 0);
    struct passwd* me = getpwuid(getuid());
    ASSERT_NE(nullptr, me);
    Job* job = qvharness::newSubmittedJob("hostA", number, me->pw_name, (int)getuid(), 1);

    // The submitter's records, all written before the daemon reads.
    int route = QV_XactCommand << 28 | QV_XactSchedd << 24 | JobArrivedCmd;
    StreamPair streams;
    streams.server->routeFlag(route);
    streams.client->routeFlag(route);
    std::vector<qvharness::Body> records = {
        qvharness::Body().object(*job, QV_PROTOCOL_VERSION, route),
        qvharness::Body().netFile("#!/bin/sh\n"), qvharness::Body().i32(1),
        qvharness::Body().netFile("# @ queue\n"), qvharness::Body().i32(0)};
    for (const qvharness::Body& record : records) {
        ASSERT_TRUE(record.encode(*streams.client));
        ASSERT_TRUE(streams.client->endofrecord(TRUE));
    }
    job->rel_ref("newSubmittedJob");

    Arrival arrival{&daemon, streams.server.get()};
    ASSERT_GE(Thread::start(arrive, &arrival, Thread::NO_CONFIG_LOCK_AT_STARTUP, "arrival"), 0);
    ASSERT_TRUE(qvharness::waitUntil([&] { return arrival.done.load(); }, 10000));

    streams.client->decode();
    int first = -1, second = -1;
    ASSERT_TRUE(streams.client->route(first) && streams.client->skiprecord());
    ASSERT_TRUE(streams.client->route(second));
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, second) << "never 1";
    // The job is ended: out of the trees and the store, its files gone.
    EXPECT_EQ(0, daemon.jobCount());
    EXPECT_EQ(0, daemon.stepCount());
    EXPECT_EQ(0, daemon.jobQueue->scan([](Job* stored) {
        stored->rel_ref("scan");
        return 0;
    }));
    glob_t found;
    EXPECT_NE(0, glob((dir.root() + "/job*").c_str(), 0, nullptr, &found));
    globfree(&found);
    SecurityCredentials::enable(true);
    delete daemon.jobQueue;
    daemon.jobQueue = nullptr;
}

}  // namespace
