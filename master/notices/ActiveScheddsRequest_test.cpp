// The master's requests for the active job-queue daemon hosts (14) on the
// in-process master with the test's clock, a peer playing the resource
// manager: when they go, and what the answers leave in the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActiveSchedds.h"
#include "FakePeer.h"
#include "ManagerRoleFixture.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"
#include "sdo/Element.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

const int RESMGR_PORT = 9618;

// The resource manager's answer: each name a string element, then the
// ending integer.
FakePeer::Reply hostsAnswer(const std::vector<std::string>& names) {
    return FakePeer::Reply::custom([names](QvStream& stream, const Received&) {
        for (const std::string& n : names) {
            Element* e = Element::allocate_string(n.c_str());
            bool ok = stream.route(e);
            e->deallocate();
            if (!ok) return false;
        }
        Element* end = Element::allocate_int(0);
        bool ok = stream.route(end);
        end->deallocate();
        return ok && stream.endofrecord(TRUE);
    });
}

std::string activeHosts() {
    Vector<string>* names = Master::theMaster->getActiveSchedds();
    std::string text;
    for (int i = 0; i < names->size(); i++) text += (i ? " " : "") + std::string((*names)[i].c_str());
    delete names;
    return text;
}

class ScheddHostRequestTest : public ManagerRoleTest {};

TEST_F(ScheddHostRequestTest, TheIntervalDoublesAndOnlyKnownHostsAreKept) {
    config.set("RESOURCE_MGR_LIST", "hostB");
    config.set("RESOURCE_MANAGER_STREAM_PORT", std::to_string(RESMGR_PORT));
    FakePeer resmgr(block, "hostB");
    // The second answer names no machine of this master's.
    resmgr.answer(GetActiveScheddsCmd, {hostsAnswer({"hostA", "hostUnknown1", "hostC"}),
                                        hostsAnswer({"hostUnknown2"})});
    ASSERT_TRUE(resmgr.listen(RESMGR_PORT));
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().installHostMap();
    SimpleVector<QvMachine*> none(0, 5);
    master().setActiveSchedds(none);
    auto requests = [&] {
        int n = 0;
        for (const Received& r : resmgr.journal()) n += r.code == GetActiveScheddsCmd;
        return n;
    };
    ScheddHostTimer& timer = master().theScheddHostTimer;
    timer.update_interval(5000);
    int interval = 5000;
    for (int k = 1; k <= 9; k++) {
        // Nothing before the period is over; one request when it is.
        advanceSeconds(interval / 1000 - 1);
        EXPECT_EQ(k - 1, requests()) << "period " << k;
        advanceSeconds(1);
        ASSERT_TRUE(waitUntil([&] { return requests() == k; }, 20000)) << "period " << k;
        if (k == 1) {
            ASSERT_TRUE(waitUntil([&] { return activeHosts() == "hostA hostC"; }, 20000)) << activeHosts();
        }
        interval = interval * 2 > 600000 ? 600000 : interval * 2;
        EXPECT_EQ(interval, timer.getInterval()) << "period " << k;
    }
    // Answers naming no known host left the list as it was.
    EXPECT_EQ("hostA hostC", activeHosts());
    timer.update_interval(0);
}

struct RereadCase {
    const char* name;
    const char* cm_list;
    const char* resd_list;
    int interval;  // after the reread
};

class ScheddHostRereadTest : public ManagerRoleTest, public ::testing::WithParamInterface<RereadCase> {};

// A reread starts the requests again at 5 s while this master holds the
// resource manager role, and stops them without it, even on the active
// central manager.
TEST_P(ScheddHostRereadTest, TheRoleDecidesTheInterval) {
    const RereadCase& c = GetParam();
    config.set("CENTRAL_MANAGER_LIST", c.cm_list);
    config.set("RESOURCE_MGR_LIST", c.resd_list);
    ASSERT_NO_FATAL_FAILURE(readAs("hostA"));
    master().theScheddHostTimer.update_interval(80000);
    underReadLock([&] { master().reconfigCmd(); });
    EXPECT_EQ(c.interval, master().theScheddHostTimer.getInterval());
    master().theScheddHostTimer.update_interval(0);
}

INSTANTIATE_TEST_SUITE_P(Rereads, ScheddHostRereadTest,
                         ::testing::Values(RereadCase{"TheActiveResourceManager", "hostB", "hostA", 5000},
                                           RereadCase{"TheActiveCentralManagerOnly", "hostA", "hostB", 0}),
                         [](const ::testing::TestParamInfo<RereadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
