// Quivr_master itself, configured from files, taking a configurator's
// configuration services over loopback: statistics (13) and raw buffers
// (79) answer -1 and the reply credential, and 224 is taken without a
// reply (a master configured from files keeps no registry); an ordinary
// user is refused by class.
#include <gtest/gtest.h>

#include <string>

#include "FakePeer.h"
#include "MasterRunTest.h"
#include "SendersByUser.h"
#include "fwork/AllCommands.h"

namespace qvharness {
namespace {

const int NO_REPLY = FakePeer::NO_ACK;
const char* const WRONG_CLASS = "refused: it takes a";

// One request and its expected outcome. reply is NO_REPLY where nothing may come back; a refusal
// and a served deregistration both look like that to the sender, so the log lines have to tell
// them apart.
struct ServiceCase {
    const char* name;
    int code;
    Who who;
    int reply;
    const char* line;  // logged once the service has run
    const char* not_logged;
};

class MasterConfigServiceTest : public MasterRunTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(MasterConfigServiceTest, AFilesConfiguredMasterAnswers) {
    const ServiceCase& c = GetParam();
    config.set("QUIVR_ADMIN", ADMINISTRATOR_NAME);
    pid_t pid = startServing();
    int reply = NO_REPLY;
    // An ASSERT that fails in here leaves only the lambda: reply then keeps NO_REPLY and the
    // checks below still run.
    runAs(c.who, [&] {
        FakePeer sender(block, "hostA");
        // A case that expects silence waits out the whole timeout, so it gets 1 second; an
        // expected reply may take up to 10.
        sender.setTimeout(c.reply == NO_REPLY ? 1000 : 10000);
        ASSERT_TRUE(sender.connect(address(), MASTER_STREAM_PORT));
        ASSERT_TRUE(sender.send(c.code));
        reply = sender.ack();
        sender.sendEndOfTransmission();
    });
    EXPECT_EQ(c.reply, reply) << log.text();
    // Waiting for the expected line first keeps the count below from passing merely because the
    // master has not got to the request yet.
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
    if (c.not_logged) {
        EXPECT_EQ(0, log.count(c.not_logged)) << log.text();
    }
    ASSERT_TRUE(programs.signal(pid, SIGTERM));
    EXPECT_EQ(0, programs.wait(pid, 20000)) << allText();
}

// Each service is asked for by a daemon, which is served, and by an ordinary user, who is refused
// before the command body logs its line. The administrator is refused the statistics as well:
// being one does not make the sender a daemon.
INSTANTIATE_TEST_SUITE_P(
    Services, MasterConfigServiceTest,
    ::testing::Values(
        ServiceCase{"Statistics", ConfigStatsCmd, DAEMON_USER, -1,
                    "Quiverstack is not configured to use a database.", "QvConfigDBStats"},
        ServiceCase{"RawBuffers", RawCfgCmd, DAEMON_USER, -1,
                    "Quiverstack is not configured to use a database.", "could not be registered"},
        ServiceCase{"Deregistration", DeregisterHostCmd, DAEMON_USER, NO_REPLY,
                    "@@@ DeregisterHostCmd from", "could not be removed"},
        ServiceCase{"StatisticsFromAUser", ConfigStatsCmd, ORDINARY_USER, NO_REPLY, WRONG_CLASS,
                    "not configured to use a database"},
        ServiceCase{"RawBuffersFromAUser", RawCfgCmd, ORDINARY_USER, NO_REPLY, WRONG_CLASS,
                    "not configured to use a database"},
        ServiceCase{"DeregistrationFromAUser", DeregisterHostCmd, ORDINARY_USER, NO_REPLY, WRONG_CLASS,
                    "@@@ DeregisterHostCmd"},
        ServiceCase{"StatisticsFromTheAdministrator", ConfigStatsCmd, ADMINISTRATOR, NO_REPLY,
                    WRONG_CLASS, "not configured to use a database"}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness
