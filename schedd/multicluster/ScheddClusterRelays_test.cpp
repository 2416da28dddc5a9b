// What crosses clusters through a real Quivr_schedd of cluster north on
// hostA: south's inbound daemon (hostC) is a fake peer, hostD is south's
// outbound host, hostB a machine of north, hostE on no list. What the
// daemon takes from whom; the mail it sends here, the mail it sends on to
// south, and its administrators' mail when south cannot be reached; the
// results it relays to a waiting command of north.
#include <string>
#include <vector>

#include "MailSink.h"
#include "job/ClusterInfo.h"
#include "job/SubmitReturnData.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"

namespace qvharness {
namespace {

const int SOUTH_SCHEDD_PORT = SCHEDD_PORT;

Body mailBody(const std::vector<std::string>& strings) {
    Body body;
    for (const std::string& s : strings) body.str(s);
    return body;
}

// The XDR strings of a journalled body, in order.
std::vector<std::string> bodyStrings(const std::vector<unsigned>& words) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < words.size()) {
        size_t length = words[i++];
        if (length > (words.size() - i) * 4) break;
        std::string s;
        for (size_t b = 0; b < length; b++) s += (char)((words[i + b / 4] >> (24 - 8 * (b % 4))) & 0xff);
        i += (length + 3) / 4;
        out.push_back(s);
    }
    return out;
}

class ScheddClusterRelaysTest : public ScheddDaemonTest {
protected:
    ScheddClusterRelaysTest() : ScheddDaemonTest(5), sink(QV_MAIL_CAPTURE, tree.root() + "/mail"), south(block, "hostC") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "north");
        config.set("QUIVR_ADMIN", "qvadmin");
        config.set("MAIL_PROGRAM", sink.program());
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostC", "outbound_hosts = hostD"});
        south.answer(RemoteMailCmd, FakePeer::Reply::ack(1));
    }

    // One transaction from `from` as `who`: its acknowledgement, or NO_ACK.
    int send(const char* from, int code, const Body& body, Who who = DAEMON_USER) {
        int ack = FakePeer::NO_ACK;
        runAs(who, [&] {
            FakePeer peer(block, from);
            if (peer.connect(address(), SCHEDD_PORT) && peer.send(code, body)) ack = peer.ack();
        });
        return ack;
    }

    MailSink sink;
    FakePeer south;
};

// 139 only from a job-queue daemon host of a configured cluster, with a
// daemon's credential; the mail goes to the user here, an unreadable
// subject arriving empty.
TEST_F(ScheddClusterRelaysTest, RemoteMailIsTakenOnlyFromTheClustersDaemons) {
    ASSERT_TRUE(sink.ok());
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct Case {
        const char* from;
        Who who;
        const char* subject;  // the mail's subject and body tag
        bool taken;
    } cases[] = {
        {"hostB", DAEMON_USER, "from a machine of north", false},
        {"hostE", DAEMON_USER, "from a host on no list", false},
        {"hostD", ORDINARY_USER, "with a user's credential", false},
        {"hostD", DAEMON_USER, "from south's outbound daemon", true},
        {"hostC", DAEMON_USER, "from south's inbound daemon", true},
    };
    size_t taken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        int ack = send(c.from, RemoteMailCmd, mailBody({"north", "alice", "hostA", c.subject, c.subject}), c.who);
        EXPECT_EQ(c.taken ? 1 : (int)FakePeer::NO_ACK, ack) << log.text();
        if (c.taken) taken++;
    }
    // The subject's length says more bytes than follow: read as empty.
    Body broken = mailBody({"north", "bob", "hostA"});
    broken.u32(0x7ffffff0);
    EXPECT_EQ(1, send("hostD", RemoteMailCmd, broken));
    taken++;

    ASSERT_TRUE(sink.waitForMessages(taken, 20000)) << log.text();
    std::vector<MailSink::Message> mails = sink.messages();
    ASSERT_EQ(taken, mails.size());
    std::vector<std::string> subjects;
    for (const MailSink::Message& m : mails) {
        subjects.push_back(m.header("Subject"));
        std::string to = m.recipients().empty() ? "" : m.recipients()[0];
        EXPECT_EQ(m.header("Subject").empty() ? "bob@hostA" : "alice@hostA", to) << m.text;
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ((std::vector<std::string>{"", "from south's inbound daemon", "from south's outbound daemon"}), subjects);
    EXPECT_GE(log.find("RemoteMailInboundTransaction: Error routing subject"), 0) << log.text();
}

// 149 only from a machine of north with a daemon's credential; it goes on
// to south's inbound daemon as 139 with the five strings.
TEST_F(ScheddClusterRelaysTest, ForwardedMailGoesOnToTheUsersCluster) {
    ASSERT_TRUE(south.listen(SOUTH_SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());
    std::vector<std::string> mail = {"south", "carol", "hostS", "job hostS.7", "The step has ended."};
    EXPECT_EQ((int)FakePeer::NO_ACK, send("hostD", ForwardMailCmd, mailBody(mail)));
    EXPECT_EQ((int)FakePeer::NO_ACK, send("hostB", ForwardMailCmd, mailBody(mail), ORDINARY_USER));
    EXPECT_EQ(1, send("hostB", ForwardMailCmd, mailBody(mail)));
    ASSERT_TRUE(south.waitForReceived(1, 20000)) << log.text();
    // The queue's end of transmission may be journaled too by now.
    std::vector<Received> got;
    for (const Received& r : south.journal())
        if (!r.endOfTransmission()) got.push_back(r);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(RemoteMailCmd, got[0].code);
    EXPECT_EQ("hostA", got[0].from);
    EXPECT_EQ(mail, bodyStrings(got[0].body));
}

// South cannot be reached: after the retries north's administrators get the
// mail, with the first 4095 characters of the message.
TEST_F(ScheddClusterRelaysTest, UnreachableClusterIsReportedToTheAdministrators) {
    ASSERT_TRUE(sink.ok());
    ASSERT_NO_FATAL_FAILURE(startServing());
    std::string message(5000, 'm');
    message[4094] = 'L';  // the last character kept
    EXPECT_EQ(1, send("hostB", ForwardMailCmd, mailBody({"south", "carol", "hostS", "job hostS.8", message})));
    ASSERT_TRUE(sink.waitForMessages(1, 30000)) << log.text();
    MailSink::Message mail = sink.messages()[0];
    EXPECT_EQ(std::vector<std::string>{"qvadmin"}, mail.recipients());
    EXPECT_EQ("An error occurred while trying to contact cluster south.", mail.header("Subject"));
    std::string body = mail.body();
    std::string head = "job hostS.8\nOriginal message:\n";
    ASSERT_EQ(0u, body.find(head)) << body.substr(0, 200);
    std::string kept = body.substr(head.size());
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    EXPECT_EQ(message.substr(0, 4095), kept);
    EXPECT_GE(log.find("Failed to send transaction to Schedd on hostC, 4 times."), 0) << log.text();
}

// A result from south's side for a command of north: the SubmitReturnData.
Body resultBody(const char* dest, int port, int cmd, int flags, const char* schedd_host) {
    SubmitReturnData* data = new SubmitReturnData(CMD_FROM_REMOTE_SCHEDD);
    data->get_ref("test");
    data->return_code = 0;
    data->dest_host_name = dest;
    data->socket_port = port;
    data->data_type = FINAL_DATA;
    data->cmd = cmd;
    data->flags = flags;
    data->messages(string("Job hostS.3 has been submitted to cluster \"north\"\n"));
    data->job_id = "hostS.3";
    data->schedd_host = schedd_host;
    Body body;
    body.object(*data, QV_PROTOCOL_VERSION, routeWord(QV_XactSchedd, QV_XactSchedd, RemoteReturnCmd));
    data->rel_ref("test");
    return body;
}

// 136 only from the clusters' job-queue daemons; the result reaches the
// waiting command on a machine of north and nowhere else, and the final
// result of a move has the job's daemon of north told (144 with the return
// code), never a host outside north.
TEST_F(ScheddClusterRelaysTest, ResultsReachOnlyTheCommandsAndDaemonsOfThisCluster) {
    const int COMMAND_PORT = block.port() + 7;
    FakePeer command(block, "hostB");
    command.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(command.listen(COMMAND_PORT));
    FakePeer jobSchedd(block, "hostB");
    jobSchedd.answer(RemoveMovedJobCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(jobSchedd.listen(SCHEDD_PORT));
    ASSERT_NO_FATAL_FAILURE(startServing());

    Body submitted = resultBody("hostB", COMMAND_PORT, JobNewCmd, 0, "hostB");
    EXPECT_EQ((int)FakePeer::NO_ACK, send("hostB", RemoteReturnCmd, submitted));
    EXPECT_EQ((int)FakePeer::NO_ACK, send("hostD", RemoteReturnCmd, submitted, ORDINARY_USER));
    EXPECT_EQ(1, send("hostD", RemoteReturnCmd, resultBody("hostE", COMMAND_PORT, JobNewCmd, 0, "hostB")));
    EXPECT_EQ(1, send("hostD", RemoteReturnCmd, resultBody("hostB", COMMAND_PORT, MoveJobCmd, 1, "hostE")));
    ASSERT_TRUE(log.waitForLine("Could not obtain machine object for host hostE", 10000)) << log.text();
    EXPECT_EQ(1, send("hostD", RemoteReturnCmd, submitted));
    EXPECT_EQ(1, send("hostC", RemoteReturnCmd, resultBody("hostB", COMMAND_PORT, MoveJobCmd, 1, "hostB")));

    // The move's result with schedd host hostE and the two from south's
    // daemons reach the command; only the last move tells hostB's daemon.
    auto transactions = [](const FakePeer& peer) {
        std::vector<Received> got;
        for (const Received& r : peer.journal())
            if (!r.endOfTransmission()) got.push_back(r);
        return got;
    };
    ASSERT_TRUE(waitUntil([&] { return transactions(command).size() >= 3; }, 20000)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return !transactions(jobSchedd).empty(); }, 20000)) << log.text();
    for (const Received& r : transactions(command)) {
        EXPECT_EQ(RemoteReturnCmd, r.code);
        EXPECT_EQ("hostA", r.from);
    }
    std::vector<Received> removals = transactions(jobSchedd);
    ASSERT_EQ(1u, removals.size());
    EXPECT_EQ(RemoveMovedJobCmd, removals[0].code);
    std::vector<std::string> id = bodyStrings(removals[0].body);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ("hostS.3", id[0]);
    EXPECT_EQ(0, removals[0].bodyInt(removals[0].body.size() - 1));
    EXPECT_EQ(3u, transactions(command).size());
}

// A job of south's copy coming home with its output files: the job, with
// cluster information naming `cluster` and `user` when `cluster` is given.
Body copyBody(const char* cluster, const char* user) {
    Job* job = Job::allocate();
    job->get_ref("test");
    job->id("hostS.5");
    job->submitHost("hostA");
    if (cluster != nullptr) {
        ClusterInfo* info = new ClusterInfo();
        info->submittingCluster(cluster);
        info->submittingUser(user);
        job->clusterInfo(info);
    }
    Body body;
    body.object(*job, QV_PROTOCOL_VERSION, routeWord(QV_XactSchedd, QV_XactSchedd, CopyOutputFilesCmd));
    job->rel_ref("test");
    return body;
}

// The receiver of a job's output files as a table: only south's daemons,
// only for a job submitted on north by a user north knows who is not root;
// the acknowledgements the sender reads (a job without output files has
// nothing to copy and is answered 1 twice).
TEST_F(ScheddClusterRelaysTest, OutputFilesAreTakenOnlyForThisClustersUsers) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct Case {
        const char* what;
        const char* from;
        const char* cluster;  // null: no cluster information
        const char* user;
        std::vector<int> acks;  // empty: refused before any
        const char* logged;
    } cases[] = {
        {"no cluster information", "hostD", nullptr, nullptr, {2}, "An invalid remote job, hostS.5"},
        {"another submitting cluster", "hostD", "south", "nobody", {0}, "submitted on cluster south"},
        {"submitted by root", "hostD", "north", "root", {0}, "submitting user root of job hostS.5 is root"},
        {"a user north does not know", "hostD", "north", "nosuchuser89", {0}, "nosuchuser89 of job hostS.5 is not known"},
        {"from a machine of north", "hostB", "north", "nobody", {}, nullptr},
        {"nothing to copy", "hostD", "north", "nobody", {1, 1}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> acks;
        FakePeer peer(block, c.from);
        if (peer.connect(address(), SCHEDD_PORT) && peer.send(CopyOutputFilesCmd, copyBody(c.cluster, c.user)))
            for (size_t i = 0; i < 2; i++) {
                int ack = peer.ack();
                if (ack == (int)FakePeer::NO_ACK) break;
                acks.push_back(ack);
                if (ack != 1) break;
            }
        EXPECT_EQ(c.acks, acks) << log.text();
        if (c.logged) {
            EXPECT_TRUE(log.waitForLine(c.logged, 10000)) << log.text();
        }
    }
}

}  // namespace
}  // namespace qvharness
