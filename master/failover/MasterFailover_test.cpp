// Real masters of one central manager list failing over: the active one's
// master killed, the next listed one takes over and the one behind it
// follows; the active alternate that rereads gives the role up and tells
// the machine ahead of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "FakePeer.h"
#include "MasterCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/DaemonNames.h"
#include "support/WaitUntil.h"

namespace qvharness {
namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}
// The part of `text` after its first `from` bytes.
std::string after(const std::string& text, size_t from) { return from < text.size() ? text.substr(from) : ""; }

const char* const CHECKING = "Checking for heartbeat.";

class MasterFailoverTest : public MasterCluster {
protected:
    bool cmStarted(const std::string& host) {
        return journalOf(host, cmName).find("start pid") != std::string::npos;
    }
    bool becameActive(const std::string& host) {
        return logText(host).find("Alternate central manager " + host + " will become an active central manager") !=
               std::string::npos;
    }
    bool recoveryMailed() {
        for (const MailSink::Message& m : sink.messages())
            if (m.body().find("Central manager recovery took place") != std::string::npos) return true;
        return false;
    }
};

TEST_F(MasterFailoverTest, TheNextListedMasterTakesOverAndTheOneBehindFollows) {
    startMaster("hostA");
    ASSERT_TRUE(waitUntil([&] { return cmStarted("hostA"); }, 20000)) << text("hostA");
    startMaster("hostB");
    startMaster("hostC");
    // hostA's heartbeats reach both stand-by masters.
    for (const char* host : {"hostB", "hostC"})
        ASSERT_TRUE(waitUntil([&] { return logText(host).find("Received heartbeat from machine = hostA") != std::string::npos; },
                              20000))
            << logText(host);
    EXPECT_FALSE(cmStarted("hostB"));
    EXPECT_FALSE(cmStarted("hostC"));

    size_t b_mark = logText("hostB").size(), c_mark = logText("hostC").size();
    kill("hostA");
    ASSERT_TRUE(waitUntil([&] { return cmStarted("hostB"); }, 30000)) << after(logText("hostB"), b_mark);
    std::string b_log = after(logText("hostB"), b_mark);
    // Within two checks of the silence.
    size_t becomes = b_log.find("Alternate central manager hostB will become an active central manager");
    ASSERT_NE(std::string::npos, becomes) << b_log;
    EXPECT_LE(count(b_log.substr(0, becomes), CHECKING), 2) << b_log;
    EXPECT_NE(std::string::npos, b_log.find("NOT receiving heartbeat from central manager hostA"));
    EXPECT_EQ("hostB", recordedCM("hostB"));
    EXPECT_TRUE(waitUntil([&] { return recoveryMailed(); }, 20000));

    // hostC moved its belief to hostB, hears its heartbeats and stays on
    // stand-by through three more checks.
    ASSERT_TRUE(waitUntil([&] { return count(after(logText("hostC"), c_mark), "Received heartbeat from machine = hostB") > 0; },
                          20000))
        << after(logText("hostC"), c_mark);
    size_t c_heard = logText("hostC").size();
    ASSERT_TRUE(waitUntil([&] { return count(after(logText("hostC"), c_heard), CHECKING) >= 3; }, 30000))
        << after(logText("hostC"), c_mark);
    std::string c_log = after(logText("hostC"), c_mark);
    EXPECT_EQ(1, count(c_log, "NOT receiving heartbeat from central manager hostA")) << c_log;
    EXPECT_EQ(0, count(c_log, "NOT receiving heartbeat from central manager hostB")) << c_log;
    EXPECT_FALSE(becameActive("hostC"));
    EXPECT_FALSE(cmStarted("hostC"));

    // hostB stopped too: hostC takes over at its next check.
    c_mark = logText("hostC").size();
    kill("hostB");
    ASSERT_TRUE(waitUntil([&] { return cmStarted("hostC"); }, 30000)) << after(logText("hostC"), c_mark);
    c_log = after(logText("hostC"), c_mark);
    size_t takes = c_log.find("Alternate central manager hostC will become an active central manager");
    ASSERT_NE(std::string::npos, takes) << c_log;
    EXPECT_NE(std::string::npos, c_log.find("NOT receiving heartbeat from central manager hostB"));
    EXPECT_LE(count(c_log.substr(0, takes), CHECKING), 2) << c_log;
    EXPECT_EQ("hostC", recordedCM("hostC"));
}

class RetiringTest : public MasterCluster {
protected:
    RetiringTest() : MasterCluster({"hostA", "hostB", "hostC"}) {}
};

TEST_F(RetiringTest, TheActiveAlternateThatRereadsGivesTheRoleUpAndTellsThePrimary) {
    // hostA is played by a peer that only listens: it sends no heartbeat,
    // so hostB takes over once the silence limit has passed.
    FakePeer primary(block, "hostA");
    ASSERT_TRUE(primary.listen(MASTER_STREAM_PORT));
    // hostC is played by a peer that takes the heartbeats of hostB.
    FakePeer behind(block, "hostC");
    ASSERT_TRUE(behind.listenDatagrams(MASTER_DGRAM_PORT));
    startMaster("hostB");
    ASSERT_TRUE(waitUntil([&] { return journalOf("hostB", cmName).find("start pid") != std::string::npos; }, 30000))
        << logText("hostB");
    EXPECT_EQ(0u, primary.receivedCount());
    ASSERT_TRUE(behind.waitForReceived(1, 20000)) << logText("hostB");
    Received beat = behind.journal()[0];
    EXPECT_EQ(CMheartbeatCmd, beat.code);
    EXPECT_EQ("hostB", beat.from);
    EXPECT_EQ(-1, beat.connection);
    EXPECT_GT(beat.credential_bytes, 0u);
    EXPECT_TRUE(beat.body.empty());

    ASSERT_TRUE(programs.signal(pids["hostB"], SIGHUP));
    ASSERT_TRUE(primary.waitForReceived(1, 20000)) << logText("hostB");
    Received retiring = primary.journal()[0];
    EXPECT_EQ(CMretiringCmd, retiring.code);
    EXPECT_EQ("hostB", retiring.from);
    EXPECT_EQ(9, retiring.origin);
    EXPECT_TRUE(retiring.body.empty());
    std::string b_log = logText("hostB");
    EXPECT_NE(std::string::npos, b_log.find("Alternate central manager hostB will return to stand-by state"));
    // The daemon was stopped.
    EXPECT_TRUE(waitUntil([&] { return journalOf("hostB", cmName).find("signal 15") != std::string::npos; }, 20000))
        << journalOf("hostB", cmName);

    // Back on stand-by, hostB hears hostA's heartbeats only when they carry
    // a credential: a datagram without one gets nowhere.
    const std::string heard = "Received heartbeat from machine = hostA";
    Header bare;
    bare.credential_mode = Header::NONE;
    ASSERT_TRUE(primary.sendDatagram(block.addressOf("hostB"), MASTER_DGRAM_PORT, CMheartbeatCmd, Body(), bare));
    ASSERT_TRUE(primary.sendDatagram(block.addressOf("hostB"), MASTER_DGRAM_PORT, CMheartbeatCmd));
    ASSERT_TRUE(waitUntil([&] { return count(logText("hostB"), heard) > 0; }, 20000)) << logText("hostB");
    EXPECT_EQ(1, count(logText("hostB"), heard));
}

class TimeoutReportTest : public MasterCluster {
protected:
    bool becameActive(const std::string& host) {
        return logText(host).find("Alternate central manager " + host + " will become an active") != std::string::npos;
    }
};

TEST_F(TimeoutReportTest, AStandByAsksEveryMasterOnItsOwnDaemonsReportOnly) {
    // hostA is played by a peer: it keeps hostB on stand-by with a
    // heartbeat and takes the requests.
    FakePeer primary(block, "hostA");
    ASSERT_TRUE(primary.listen(MASTER_STREAM_PORT));
    startMaster("hostB");
    std::string b = block.addressOf("hostB");
    ASSERT_TRUE(primary.sendDatagram(b, MASTER_DGRAM_PORT, CMheartbeatCmd));

    // A report from another machine is refused: once its connection has
    // ended, nothing of it has run.
    FakePeer other(block, "hostC");
    ASSERT_TRUE(other.connect(b, MASTER_STREAM_PORT));
    ASSERT_TRUE(other.send(CMtimeoutCmd, Body().str("hostA")));
    ASSERT_TRUE(other.sendEndOfTransmission());
    ASSERT_TRUE(other.closedByPeer(20000));
    const std::string received = "CMtimeoutCommand::do_command: Received CMtimeout from machine";
    EXPECT_EQ(0, count(logText("hostB"), received)) << logText("hostB");

    // The job-queue daemon of hostB reports hostA silent: hostB asks every
    // listed master, itself included.
    FakePeer local(block, "hostB");
    ASSERT_TRUE(local.connect(b, MASTER_STREAM_PORT));
    ASSERT_TRUE(local.send(CMtimeoutCmd, Body().str("hostA")));
    ASSERT_TRUE(primary.waitForReceived(1, 20000)) << logText("hostB");
    Received request = primary.journal()[0];
    EXPECT_EQ(CMrequestCmd, request.code);
    EXPECT_EQ("hostB", request.from);
    EXPECT_TRUE(request.body.empty());
    std::string log = logText("hostB");
    EXPECT_EQ(1, count(log, received + " = hostB")) << log;
    EXPECT_EQ(1, count(log, "Sending CM_REQUEST to 3 potential central managers")) << log;
    for (const char* host : {"hostA", "hostB", "hostC"})
        EXPECT_EQ(1, count(log, std::string("Sending central manager request to ") + host)) << log;
    EXPECT_FALSE(becameActive("hostB"));
}

}  // namespace
}  // namespace qvharness
