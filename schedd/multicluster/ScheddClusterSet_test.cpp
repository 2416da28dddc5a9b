// Clusters north and south, each in a network namespace of its own, with a
// real Quivr_schedd on each one's daemon host (northA, southA): which
// hosts of the other cluster each daemon admits and as what, results
// relayed to a command waiting on north, and mail that crosses through
// both daemons.
#include <fcntl.h>
#include <libgen.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ClusterSetDaemons.h"
#include "ObjectWords.h"
#include "ReturnDataListener.h"
#include "ScheddRemoteJobs.h"
#include "WholeFile.h"
#include "fwork/HostMap.h"
#include "util/JobQueue.h"
#include "SendersByUser.h"
#include "Waiting.h"
#include "fwork/RouteWord.h"
#include "job/SubmitReturnData.h"

namespace qvharness {
namespace {

Body mailBody(const std::vector<std::string>& strings) {
    Body body;
    for (const std::string& s : strings) body.str(s);
    return body;
}

class ScheddClusterSetTest : public ClusterSetDaemons {
protected:
    // `send` as `who`.
    int sendAs(Who who, const std::string& host, const std::string& cluster, int code, const Body& body) {
        int ack = FakePeer::NO_ACK;
        set.run(set.clusterOf(host), [&] {
            runAs(who, [&] {
                FakePeer peer(host, set.address(host));
                if (peer.connect(set.address(cluster + "A"), SCHEDD_STREAM_PORT) && peer.send(code, body))
                    ack = peer.ack();
            });
        });
        return ack;
    }
};

// North's daemon admits south's daemon host as a host of south (a
// transaction only another cluster's daemon may send is taken, one only a
// machine of north may send is not), its own machine northC as a machine
// of north, and refuses a south host on no list and a host both clusters
// name with the machine policy's line.
TEST_F(ScheddClusterSetTest, EachDaemonAdmitsTheOtherClustersHostsByTheirLists) {
    // southB is south's central manager; north's stanza names it too.
    set.setLists("north", {{"northA"}, {"northA"}, {"northB", "southB"}, {}});
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    LogWatch& log = side("north").log;
    // Read before the log opens: on its standard error.
    EXPECT_GE(LogWatch(side("north").errors).find("host southB is named by clusters north and south"), 0)
        << LogWatch(side("north").errors).text();
    std::vector<std::string> mail = {"south", "carol", "southC", "subject", "message"};
    struct Case {
        const char* what;
        const char* from;
        int code;
        int ack;
        std::string refused;  // the policy's line, when the connection is refused
    } cases[] = {
        {"south's daemon host as a daemon of south", "southA", RemoteMailCmd, 1, ""},
        {"south's daemon host is no machine of north", "southA", ForwardMailCmd, FakePeer::NO_ACK, ""},
        {"northC as a machine of north", "northC", ForwardMailCmd, 1, ""},
        {"northC is no daemon of a cluster", "northC", RemoteMailCmd, FakePeer::NO_ACK, ""},
        {"a south host on no list", "southC", RemoteMailCmd, FakePeer::NO_ACK,
         "from " + set.address("southC") + " refused: that address is no machine of this cluster"},
        {"a host both clusters name", "southB", RemoteMailCmd, FakePeer::NO_ACK,
         "from " + set.address("southB") + " refused: that address is no machine of this cluster"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.ack, send(c.from, "north", c.code, mailBody(mail))) << log.text();
        if (!c.refused.empty()) {
            EXPECT_TRUE(log.waitForLine(c.refused, 10000)) << log.text();
        }
    }
}

// A result from south's daemon for a command of north (a SubmitReturnData).
Body resultBody(const std::string& dest, int port, int cmd, int flags, const std::string& schedd_host, int rc) {
    SubmitReturnData* data = new SubmitReturnData(CMD_FROM_REMOTE_SCHEDD);
    data->get_ref("test");
    data->return_code = rc;
    data->dest_host_name = dest.c_str();
    data->socket_port = port;
    data->data_type = FINAL_DATA;
    data->cmd = cmd;
    data->flags = flags;
    data->messages(string("Job southA.3 has been submitted to cluster \"south\"\n"));
    data->job_id = "southA.3";
    data->schedd_host = schedd_host.c_str();
    Body body;
    body.object(*data, QV_PROTOCOL_VERSION, routeWord(QV_XactSchedd, QV_XactSchedd, RemoteReturnCmd));
    data->rel_ref("test");
    return body;
}

// 136 from south's daemon host reaches the command waiting on northC
// through north's daemon; a destination outside north is dropped with the
// line; a user's credential and a host on no list are refused. The final
// result of a move has north's daemon send 144 with the return code to the
// job's daemon host of north, never to a host outside north.
TEST_F(ScheddClusterSetTest, ResultsFromSouthReachTheCommandWaitingOnNorth) {
    const int COMMAND_PORT = 24089;
    ReturnDataListener command(set, "northC");
    ASSERT_TRUE(command.listen(COMMAND_PORT));
    FakePeer job_schedd("northC", set.address("northC"));
    job_schedd.answer(RemoveMovedJobCmd, FakePeer::Reply::ack(1));
    bool listening = false;
    ASSERT_TRUE(set.run("north", [&] { listening = job_schedd.listen(SCHEDD_STREAM_PORT); }));
    ASSERT_TRUE(listening);
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    LogWatch& log = side("north").log;

    Body submitted = resultBody("northC", COMMAND_PORT, JobNewCmd, 0, "northC", 0);
    EXPECT_EQ((int)FakePeer::NO_ACK, sendAs(ORDINARY_USER, "southA", "north", RemoteReturnCmd, submitted));
    EXPECT_EQ((int)FakePeer::NO_ACK, send("southC", "north", RemoteReturnCmd, submitted));
    EXPECT_EQ(1, send("southA", "north", RemoteReturnCmd,
                      resultBody("southC", COMMAND_PORT, JobNewCmd, 0, "northC", 0)));
    EXPECT_TRUE(log.waitForLine("Could not obtain machine object for host southC", 10000)) << log.text();
    EXPECT_EQ(1, send("southA", "north", RemoteReturnCmd, submitted));
    ASSERT_TRUE(command.waitForRecords(1, 20000)) << log.text();
    // A move whose job's daemon host is outside north: the command hears,
    // no daemon is told.
    EXPECT_EQ(1, send("southA", "north", RemoteReturnCmd,
                      resultBody("northC", COMMAND_PORT, MoveJobCmd, 1, "southA", 3)));
    ASSERT_TRUE(command.waitForRecords(2, 20000)) << log.text();
    EXPECT_TRUE(log.waitForLine("Could not obtain machine object for host southA", 10000)) << log.text();
    EXPECT_EQ(1, send("southA", "north", RemoteReturnCmd,
                      resultBody("northC", COMMAND_PORT, MoveJobCmd, 1, "northC", 7)));
    ASSERT_TRUE(command.waitForRecords(3, 20000)) << log.text();

    std::vector<ReturnDataSeen> got = command.records();
    ASSERT_EQ(3u, got.size());
    int moves = 0;
    for (const ReturnDataSeen& r : got) {
        EXPECT_TRUE(r.ok);
        EXPECT_EQ("northA", r.from);
        EXPECT_EQ(CMD_FROM_REMOTE_SCHEDD, r.source);
        EXPECT_EQ(FINAL_DATA, r.kind);
        EXPECT_TRUE(r.submit);
        EXPECT_EQ("southA.3", r.job_id);
        EXPECT_EQ("Job southA.3 has been submitted to cluster \"south\"\n", r.messages);
        moves += r.command == MoveJobCmd;
    }
    EXPECT_EQ(2, moves);
    EXPECT_EQ(JobNewCmd, got[0].command);
    EXPECT_EQ(0, got[0].flags);

    auto removals = [&] {
        std::vector<Received> seen;
        for (const Received& r : job_schedd.journal())
            if (!r.malformed && r.code == RemoveMovedJobCmd) seen.push_back(r);
        return seen;
    };
    ASSERT_TRUE(waitUntil([&] { return !removals().empty(); }, 20000)) << log.text();
    std::vector<Received> told = removals();
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(set.address("northA"), told[0].from);
    EXPECT_TRUE(carriesText(told[0].body, "southA.3"));
    EXPECT_EQ(7, told[0].bodyInt(told[0].body.size() - 1));
}

// Mail from a machine of north for a user of south goes through both
// daemons (149 to north's, 139 from it to south's) to the user there; a
// subject that cannot be read arrives empty; a user's credential is
// refused.
TEST_F(ScheddClusterSetTest, MailCrossesThroughBothDaemons) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startSchedd("south"));
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    MailSink& south_mail = side("south").sink;
    // As a starter of north sends it.
    EXPECT_EQ(1, send("northC", "north", ForwardMailCmd,
                      mailBody({"south", "carol", "southC", "job northA.4", "The step has ended."})));
    ASSERT_TRUE(south_mail.waitForMessages(1, 30000)) << side("north").log.text() << side("south").log.text();
    // Played by north's daemon host: a subject whose length claims more
    // bytes than follow, and a user's credential.
    Body broken = mailBody({"south", "dave", "southC"});
    broken.u32(0x7ffffff0);
    EXPECT_EQ(1, send("northA", "south", RemoteMailCmd, broken));
    EXPECT_EQ((int)FakePeer::NO_ACK, sendAs(ORDINARY_USER, "northA", "south", RemoteMailCmd,
                                            mailBody({"south", "erin", "southC", "as a user", "as a user"})));
    ASSERT_TRUE(south_mail.waitForMessages(2, 20000)) << side("south").log.text();
    std::vector<MailSink::Message> mails = south_mail.messages();
    ASSERT_EQ(2u, mails.size()) << side("south").log.text();
    for (const MailSink::Message& m : mails) {
        bool carol = !m.recipients().empty() && m.recipients()[0] == "carol@southC";
        SCOPED_TRACE(m.text);
        if (carol) {
            EXPECT_EQ("job northA.4", m.header("Subject"));
            EXPECT_NE(std::string::npos, m.body().find("The step has ended."));
        } else {
            EXPECT_EQ(std::vector<std::string>{"dave@southC"}, m.recipients());
            EXPECT_EQ("", m.header("Subject"));
        }
    }
    EXPECT_TRUE(side("north").sink.messages().empty());
}

// With south's daemon stopped, mail for south is reported to north's
// administrators, with the first 4095 characters of the message.
TEST_F(ScheddClusterSetTest, UnreachableClusterIsReportedToTheAdministrators) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startSchedd("south"));
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    stopSchedd("south");
    std::string message(5000, 'm');
    message[4094] = 'L';  // the last character kept
    EXPECT_EQ(1, send("northC", "north", ForwardMailCmd,
                      mailBody({"south", "carol", "southC", "job northA.8", message})));
    MailSink& north_mail = side("north").sink;
    ASSERT_TRUE(north_mail.waitForMessages(1, 60000)) << side("north").log.text();
    MailSink::Message mail = north_mail.messages()[0];
    EXPECT_EQ(std::vector<std::string>{"qvadmin"}, mail.recipients());
    EXPECT_EQ("An error occurred while trying to contact cluster south.", mail.header("Subject"));
    std::string body = mail.body();
    std::string head = "job northA.8\nOriginal message:\n";
    ASSERT_EQ(0u, body.find(head)) << body.substr(0, 200);
    std::string kept = body.substr(head.size());
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    EXPECT_EQ(message.substr(0, 4095), kept);
    EXPECT_TRUE(side("south").sink.messages().empty());
}

// A job of nobody submitted on north from northC, run on south: stored in
// south's spool (Running on southC) before south's daemon starts, with its
// cluster information and one output file to go home. Both daemons run
// the real user proxy.
class ScheddOutputFilesHomeTest : public ScheddClusterSetTest {
protected:
    void SetUp() override {
        ScheddClusterSetTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        struct passwd* pw = getpwnam("nobody");
        if (pw == nullptr) GTEST_SKIP() << "needs the user nobody";
        nobody_uid = (int)pw->pw_uid;
        nobody_gid = (int)pw->pw_gid;
        // The proxies run as nobody: the folders must let nobody in.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0711));
        std::string proxy = QV_USERPROXY;
        std::string bin = dirname(&proxy[0]);
        for (const char* cluster : {"north", "south"}) {
            set.config(cluster).set("BIN", bin);
            ASSERT_EQ(0, chmod(set.directory(cluster).c_str(), 0711));
        }
        side("south").resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        for (const std::string& dir : {outputs(), home()}) {
            ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
            ASSERT_EQ(0, chown(dir.c_str(), nobody_uid, nobody_gid));
        }
        ASSERT_NO_FATAL_FAILURE(publish());
        HostMap::theHostMap().load(set.hostMapFile().c_str());
    }

    // Where the job writes on south, and where its files go on north.
    std::string outputs() { return set.directory("south") + "/outputs"; }
    std::string home() { return set.directory("north") + "/home"; }

    // Job southA.<number> (ScheddRemoteJobs.h) whose output file `from`
    // (written here as nobody) is to go to `to`.
    void storeRemoteJob(int number, const std::string& from, const std::string& to,
                        const char* submitting_user = "nobody") {
        std::string text = "output of job " + std::to_string(number) + "\n";
        std::string why;
        ASSERT_TRUE(writeWhole(from, text, &why)) << why;
        ASSERT_EQ(0, chown(from.c_str(), nobody_uid, nobody_gid));
        ASSERT_TRUE(qvharness::storeRemoteJob(set.directory("south") + "/spool", number, from, to, submitting_user,
                                              nobody_uid, nobody_gid, &why))
            << why;
    }

    void endStep(int number) { EXPECT_NE((int)FakePeer::NO_ACK, reportRemoteStepCompleted(set, number)); }

    // The ids of the jobs south's daemon keeps, once it has ended.
    std::vector<std::string> southJobs() {
        stopSchedd("south");
        static std::vector<std::string>* into = nullptr;
        std::vector<std::string> ids;
        into = &ids;
        {
            JobQueue store((set.directory("south") + "/spool").c_str(), O_RDWR, 0660, nullptr);
            store.scan([](Job* job) {
                into->push_back(job->id().c_str());
                return 0;
            });
        }
        into = nullptr;
        return ids;
    }

    static const MailSink::Message* mailWithSubject(const std::vector<MailSink::Message>& mails,
                                                    const std::string& subject) {
        for (const MailSink::Message& m : mails)
            if (m.header("Subject") == subject) return &m;
        return nullptr;
    }

    int nobody_uid = -1;
    int nobody_gid = -1;
};

// The job's end on south sends its output file home: written on north as
// nobody, the success mailed to the user through north; a file the proxy
// cannot write is mailed by north with the proxy's text, nothing written;
// a job whose cluster information names root as its submitting user (its
// credential nobody's) is refused before any file, south mailing why
// through north. Each way the job is gone on south.
TEST_F(ScheddOutputFilesHomeTest, AJobsOutputFilesGoHomeAndTheJobEndsOnSouth) {
    std::string copied = home() + "/job5.out";
    std::string unwritable = home() + "/no-such-folder/job6.out";
    ASSERT_NO_FATAL_FAILURE(storeRemoteJob(5, outputs() + "/job5.out", copied));
    ASSERT_NO_FATAL_FAILURE(storeRemoteJob(6, outputs() + "/job6.out", unwritable));
    std::string as_root = home() + "/job8.out";
    ASSERT_NO_FATAL_FAILURE(storeRemoteJob(8, outputs() + "/job8.out", as_root, "root"));
    ASSERT_NO_FATAL_FAILURE(startSchedd("north"));
    ASSERT_NO_FATAL_FAILURE(startSchedd("south"));
    LogWatch& south_log = side("south").log;
    LogWatch& north_log = side("north").log;
    ASSERT_TRUE(south_log.waitForLine("Setting job key range", 20000)) << south_log.text();
    ASSERT_NO_FATAL_FAILURE(endStep(5));
    ASSERT_NO_FATAL_FAILURE(endStep(6));
    ASSERT_NO_FATAL_FAILURE(endStep(8));

    // Each step's end is mailed home too (a job without a name: no subject).
    MailSink& north_mail = side("north").sink;
    std::vector<MailSink::Message> mails;
    ASSERT_TRUE(waitUntil(
        [&] {
            mails = north_mail.messages();
            return mailWithSubject(mails, "southA.5") != nullptr && mailWithSubject(mails, "southA.6") != nullptr &&
                   mailWithSubject(mails, "southA.8") != nullptr;
        },
        60000, 50))
        << south_log.text() << north_log.text();
    const MailSink::Message* success = mailWithSubject(mails, "southA.5");
    ASSERT_NE(nullptr, success) << north_log.text();
    EXPECT_EQ(std::vector<std::string>{"nobody@northC"}, success->recipients());
    EXPECT_NE(std::string::npos, success->body().find("The output files for job southA.5 have been successfully "
                                                      "copied from cluster south to cluster north Schedd northA."))
        << success->body();
    struct stat st;
    ASSERT_EQ(0, stat(copied.c_str(), &st)) << north_log.text();
    EXPECT_EQ(nobody_uid, (int)st.st_uid);
    EXPECT_EQ("output of job 5\n", readWhole(copied));

    const MailSink::Message* failure = mailWithSubject(mails, "southA.6");
    ASSERT_NE(nullptr, failure) << north_log.text();
    EXPECT_EQ(std::vector<std::string>{"nobody@northC"}, failure->recipients());
    EXPECT_EQ(std::string::npos, failure->body().find("successfully")) << failure->body();
    EXPECT_NE(0, stat(unwritable.c_str(), &st));

    const MailSink::Message* refused = mailWithSubject(mails, "southA.8");
    ASSERT_NE(nullptr, refused);
    EXPECT_EQ(std::vector<std::string>{"root@northC"}, refused->recipients());
    EXPECT_NE(std::string::npos, refused->body().find("All output files for job southA.8 have not been copied from "
                                                      "cluster south to cluster north Schedd northA."))
        << refused->body();
    EXPECT_NE(0, stat(as_root.c_str(), &st));
    EXPECT_GE(north_log.find("submitting user root of job southA.8 is root"), 0) << north_log.text();

    for (const char* id : {"southA.5", "southA.6", "southA.8"})
        EXPECT_TRUE(south_log.waitForLine(std::string("TERMINATE_JOB: Job ") + id + " is terminating.", 20000))
            << south_log.text();
    EXPECT_TRUE(side("south").sink.messages().empty());

    EXPECT_EQ(std::vector<std::string>{}, southJobs()) << south_log.text();
}

// North cannot be reached: after six attempts on its daemon the "failed to
// connect" mail, which north cannot take either, reaches south's
// administrators as the contact-error mail; the job is gone on south.
TEST_F(ScheddOutputFilesHomeTest, AnUnreachableHomeIsReportedToSouthsAdministrators) {
    ASSERT_NO_FATAL_FAILURE(storeRemoteJob(7, outputs() + "/job7.out", home() + "/job7.out"));
    ASSERT_NO_FATAL_FAILURE(startSchedd("south"));
    LogWatch& south_log = side("south").log;
    ASSERT_TRUE(south_log.waitForLine("Setting job key range", 20000)) << south_log.text();
    ASSERT_NO_FATAL_FAILURE(endStep(7));
    // The step's end mail for the user fails the same way first.
    MailSink& south_mail = side("south").sink;
    const std::string failed =
        "The transaction to copy output files for job southA.7 failed to connect to a remote Schedd for cluster north.";
    std::vector<MailSink::Message> mails;
    auto reported = [&]() -> const MailSink::Message* {
        for (const MailSink::Message& m : mails)
            if (m.body().find(failed) != std::string::npos) return &m;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            mails = south_mail.messages();
            return reported() != nullptr;
        },
        60000, 50))
        << south_log.text();
    const MailSink::Message& mail = *reported();
    EXPECT_EQ(std::vector<std::string>{"qvadmin"}, mail.recipients());
    EXPECT_EQ("An error occurred while trying to contact cluster north.", mail.header("Subject"));
    EXPECT_EQ(0u, mail.body().find("southA.7\nOriginal message:\n")) << mail.body();
    EXPECT_GE(south_log.find("Failed to send transction for job southA.7 to Schedd on northA, 6 times."), 0)
        << south_log.text();
    EXPECT_TRUE(south_log.waitForLine("TERMINATE_JOB: Job southA.7 is terminating.", 20000)) << south_log.text();
    EXPECT_EQ(std::vector<std::string>{}, southJobs()) << south_log.text();
}

}  // namespace
}  // namespace qvharness
