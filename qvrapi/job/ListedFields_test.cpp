// The fields the job listings and the starter read: each, set to a typical,
// an empty and an extreme value, survives a round trip under every route
// word a job travels with and at each coding version; a job stored before
// they existed reads back with each at its default.
#include <gtest/gtest.h>

#include <string>

#include "harness/ListedJobFields.h"
#include "JobRoundTrip.h"
#include "support/ObjectCoding.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "OlderStoredJob.h"
#include "../util/store/StoreCoding.h"
#include "util/JobQueue.h"

using qvharness::ListedField;
using qvharness::ListedValue;
using qvharness::listedJobFields;

namespace {

// Returns the job holding one reference labelled "test", which each test drops with
// rel_ref("test"). The steps get the ids host-a.9.0 and host-a.9.1 and are otherwise left at their
// defaults, so a test can use this job as its picture of an untouched one.
Job* twoStepJob() {
    Job* j = Job::allocate();
    j->get_ref("test");
    j->host("host-a");
    j->number(9);
    j->id("host-a.9");
    for (int i = 0; i < 2; i++) {
        Step* s = Step::allocate();
        s->id(string(("host-a.9." + std::to_string(i)).c_str()));
        s->number(i);
        j->addStep(s);
    }
    return j;
}

// The name only labels a failure; the word goes unchanged to both encodeJob and decodeJob.
struct Route {
    const char* name;
    int word;
};
// The history word is the value for which Step::contextLockSkipped leaves the step lock alone, so
// this entry also takes the unlocked path through the coding.
const Route kRoutes[] = {
    {"arrival", routeWord(QV_XactCommand, QV_XactSchedd, JobArrivedCmd)},
    {"job store", JobQueue::kRouteWord},
    {"history", 0x27000000},
    {"job-queue daemon's query reply", 0x2100001f},
    {"step to a starter", 0x25000058},
    {"event to the resource manager", routeWord(QV_XactSchedd, QV_XactResd, RmApiEventCmd)},
    {"resource manager's query reply", routeWord(QV_XactResd, QV_XactCommand, QueryJobsCmd)},
};
// 99 and 200 are fixed numbers, so they stay under test when QV_PROTOCOL_VERSION moves on.
const int kVersions[] = {99, 200, QV_PROTOCOL_VERSION};
const ListedValue kValues[] = {ListedValue::TYPICAL, ListedValue::EMPTY, ListedValue::EXTREME};
// Whatever is neither TYPICAL nor EMPTY reads "extreme", so a further ListedValue needs a branch
// here.
const char* valueName(ListedValue v) {
    return v == ListedValue::TYPICAL ? "typical" : v == ListedValue::EMPTY ? "empty" : "extreme";
}

}  // namespace

// Seven routes at three versions make 21 round trips for a value, and three values make 63 for a
// field. Each value starts from a new job, so nothing set earlier can hide a loss.
TEST(ListedFieldsTest, EachFieldRoundTripsUnderEveryRouteWordAndVersion) {
    Job* plain = twoStepJob();
    for (const ListedField& field : listedJobFields()) {
        const std::string unset = field.read(*plain);
        for (ListedValue value : kValues) {
            Job* j = twoStepJob();
            field.set(*j, value);
            const std::string want = field.read(*j);
            // A value equal to the default would pass the round trip even if the field were never
            // coded. EMPTY is exempt because for some fields it may be the default.
            if (value != ListedValue::EMPTY) {
                EXPECT_NE(unset, want) << field.name << ": the value must differ from the default";
            }
            for (const Route& route : kRoutes) {
                for (int version : kVersions) {
                    SCOPED_TRACE(testing::Message() << field.name << ", " << valueName(value) << ", " << route.name
                                                    << ", version " << version);
                    Bytes bytes = encodeJob(*j, version, route.word);
                    Job* back = decodeJob(bytes, version, route.word);
                    // Fatal, unlike the EXPECT checks, because the next lines dereference the
                    // decoded job.
                    ASSERT_NE(nullptr, back);
                    EXPECT_EQ(want, field.read(*back));
                    // Encoding the decoded job again compares everything the route carries, not
                    // just the field under test.
                    EXPECT_EQ(bytes, encodeJob(*back, version, route.word));
                    back->rel_ref("test");
                }
            }
            j->rel_ref("test");
        }
    }
    plain->rel_ref("test");
}

// Every field together: one setting does not disturb another.
TEST(ListedFieldsTest, AllFieldsTogetherRoundTrip) {
    Job* j = twoStepJob();
    qvharness::setListedFields(*j, ListedValue::TYPICAL);
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        // One version is enough here, since the test above covers the fields version by version.
        Job* back = decodeJob(encodeJob(*j, QV_PROTOCOL_VERSION, route.word), QV_PROTOCOL_VERSION, route.word);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(qvharness::listedFieldsText(*j), qvharness::listedFieldsText(*back));
        back->rel_ref("test");
    }
    j->rel_ref("test");
}

TEST(ListedFieldsTest, DefaultsOfANewStep) {
    Job* j = twoStepJob();
    Step* s = j->steps()->first();
    StepVars* v = s->stepVars();
    for (StepVars::limit_t which : StepVars::processLimits) {
        // A process limit's enum value is also its resource number, so reordering one without the
        // other fails here.
        EXPECT_EQ(which, v->limit(which).resource);
        EXPECT_EQ(-1, v->limit(which).hard);
        EXPECT_EQ(-1, v->limit(which).soft);
    }
    EXPECT_EQ(QvLimit::LIMIT_TASK_CPU, v->limit(StepVars::TASK_CPU_LIMIT).resource);
    EXPECT_STREQ("task CPU", v->limit(StepVars::TASK_CPU_LIMIT).name.c_str());
    EXPECT_STREQ("checkpoint time", v->limit(StepVars::CKPT_TIME_LIMIT).name.c_str());
    EXPECT_EQ(Step::SMT_AS_IS, s->smtRequired());
    EXPECT_EQ(RSetReq::RSET_NONE, s->rsetReq().rsetType());
    EXPECT_EQ(StepVars::QV_LARGE_PAGE_NONE, v->largePage());
    EXPECT_EQ(0u, s->adapterReqs().size());
    EXPECT_EQ(0, j->completionDate());
    j->rel_ref("test");
}

TEST(ListedFieldsTest, AdapterRequirementFormat) {
    AdapterReq r;
    r.name("sn_all");
    r.protocol("MPI");
    r.subsystem(AdapterReq::US);
    r.sharing(AdapterReq::NOT_SHARED);
    r.instances(2);
    // The rcxtblocks part is left out until a count has been set, as the second expected text
    // shows.
    EXPECT_STREQ("(sn_all,MPI,not_shared,US,instances=2)", r.format().c_str());
    r.rcxtBlocks(4);
    // 7 stands for a number outside the known sharing values: format must print UNKNOWN for it and
    // still print the remaining parts.
    r.sharing((AdapterReq::sharing_t)7);
    EXPECT_STREQ("(sn_all,MPI,UNKNOWN,US,instances=2,rcxtblocks=4)", r.format().c_str());
}

TEST(ListedFieldsTest, AJobStoredBeforeThemReadsBackWithTheirDefaults) {
    std::string payload;
    // Two hex digits make one byte, so "4a" becomes 74. Testing both characters stops the loop at
    // the terminator and ignores a lone last digit.
    for (const char* at = kOlderStoredJobHex; at[0] != 0 && at[1] != 0; at += 2)
        payload += (char)std::stoi(std::string(at, 2), nullptr, 16);
    Element* e = nullptr;
    ASSERT_TRUE(decodeFromStore(payload.data(), payload.size(), JobQueue::kRouteWord, e));
    Job* stored = dynamic_cast<Job*>(e);
    ASSERT_NE(nullptr, stored);
    // The tests release a job from decodeJob without taking a reference first; this one comes
    // straight from the store decoder, so the test takes its own.
    stored->get_ref("test");
    // These checks show that the payload was really read, since a blank job would also report
    // defaults for the listed fields.
    EXPECT_STREQ("host-a.9", stored->id().c_str());
    ASSERT_EQ(2, stored->steps()->size());
    Step* s = stored->steps()->first();
    EXPECT_STREQ("host-a.9.0", s->id().c_str());
    EXPECT_STREQ("small", s->stepVars()->jobClass().c_str());
    EXPECT_EQ(1500, s->stepVars()->wallClockLimit().hard);
    EXPECT_EQ(1, s->nodes().size());

    Job* fresh = twoStepJob();
    EXPECT_EQ(qvharness::listedFieldsText(*fresh), qvharness::listedFieldsText(*stored));
    fresh->rel_ref("test");
    stored->rel_ref("test");
}
