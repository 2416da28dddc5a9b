// A real Quivr_schedd on hostA as cluster south's inbound daemon; north's
// outbound daemon hostC is a fake peer that sends 142 and takes the results
// back (136), hostD is north's central manager (no outbound host), hostB
// south's central manager (a fake peer journaling 38, 39, 40 and 35, and a
// machine without a job-queue daemon), hostE south's job-queue daemon
// owning the checkpointed steps. Without a user-mapping exit the record's
// user acts as the user of that name here.
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RemoteCmdTestRecords.h"
#include "ScheddDaemonTest.h"
#include "job/CancelParms.h"
#include "job/CkptParms.h"
#include "job/PrioParms.h"
#include "job/QvHoldParms.h"
#include "job/QvModifyParms.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "ObjectWords.h"

namespace qvharness {
namespace {

// The smallest int, so it cannot be mistaken for a return code a row expects, such as -9, -3, 0 or
// 1.
const int NONE = INT_MIN;

// The central manager's refusal of a modify: ack 1, then the error record,
// whose error texts a central manager before version 150 does not send.
FakePeer::Reply modifyRefused(bool texts) {
    // `texts` is captured by value because the reply is written long after this function has
    // returned. The ack is a record of its own; the second record holds the list of acks, the
    // steps and, last, the optional texts, so leaving them out shortens the record without moving
    // the other fields.
    return FakePeer::Reply::custom([texts](QvStream& s, const Received&) {
        int ack = 1;
        Vector<int> acks;
        acks.insert(-2);
        Vector<string> steps;
        steps.insert(string("hostE.4.0"));
        Vector<string> errors;
        errors.insert(string("step hostE.4.0 is running"));
        return s.route(ack) && s.endofrecord(TRUE) && QvIntegerVectorCoding<int>::put(acks, s) &&
               QvStringVectorCoding::put(steps, s) && (!texts || QvStringVectorCoding::put(errors, s)) &&
               s.endofrecord(TRUE);
    });
}

// A query's answer as south's central manager or a job-queue daemon writes
// it: the jobs named, then the integer element that ends the objects.
FakePeer::Reply jobsAnswer(std::vector<std::string> ids) {
    // With no ids the answer is just the closing integer element, which makes a valid reply with
    // nothing in it. The ids are copied into the lambda, since one reply object may serve after
    // the caller's list is gone.
    return FakePeer::Reply::custom([ids](QvStream& s, const Received&) {
        s.encode();
        for (const std::string& id : ids) {
            Job* job = Job::allocate();
            job->id(id.c_str());
            Element* e = job;
            bool ok = s.route(e);
            // Discarded before `ok` is tested, so a failed write does not leave the job behind.
            Element::discard(e);
            if (!ok) return false;
        }
        Element* end = Element::allocate_int(3);
        bool ok = s.route(end);
        Element::discard(end);
        return ok && s.endofrecord(TRUE);
    });
}

// The ids of a jobs reply; empty for a reply of another kind.
std::vector<std::string> jobIds(ReturnData* reply) {
    // A reply of another type also gives an empty list, which lets the table compare ids on each
    // row that names a reply type: rows without jobs expect {} and get it.
    std::vector<std::string> ids;
    if (QJobReturnData* jobs = dynamic_cast<QJobReturnData*>(reply))
        for (int i = 0; i < jobs->job_list.size(); i++) ids.push_back(jobs->job_list.at(i)->id().c_str());
    return ids;
}

class ScheddRemoteCmdInboundTest : public ScheddDaemonTest {
protected:
    // Builds two clusters out of five hosts. South's machine list holds hostA, hostB and hostE,
    // while hostC and hostD appear only in north's stanza, so a lookup limited to this cluster
    // must fail for them. hostB is listed but runs no job-queue daemon, which gives a second way
    // for a named host to be refused. North's inbound and outbound host is hostC alone, so hostD
    // can play a sender that belongs to the right cluster but lacks the role.
    ScheddRemoteCmdInboundTest() : ScheddDaemonTest(5), north(block, "hostC"), owner(block, "hostE") {
        config.setMachines({"hostA", "hostB", "hostE"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.setMachineLines("hostB", {"schedd_runs_here = false"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "south");
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostC", "outbound_hosts = hostC",
                                   "central_manager_hosts = hostD"});
        north.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
        owner.answer(CkptOrderCmd, FakePeer::Reply::ack(0));
        for (int code : {PrioCmd, RemoveCmd, HoldCmd}) negotiator.answer(code, FakePeer::Reply::ack(0));
        // These three replies belong to the three modify rows of the table, in order: taken,
        // refused with texts, refused without. Moving or adding a modify row means changing this
        // list as well.
        negotiator.answer(JobModifyCmd, std::vector<FakePeer::Reply>{FakePeer::Reply::ack(0), modifyRefused(true),
                                                                 modifyRefused(false)});
    }

    // One 142 from `from`: its ack, or NO_ACK.
    int send(const char* from, CmdParms& parms, int version = QV_PROTOCOL_VERSION) {
        // Each call uses a new peer, so the daemon sees a fresh connection from the given host and
        // decides by that host alone who is sending.
        FakePeer peer(block, from);
        Header header;
        // Lets a test speak as a daemon of another version, such as 149.
        header.version = version;
        if (!peer.connect(address(), SCHEDD_PORT) ||
            !peer.send(ScheddRemoteCmd, recordBody(parms, ScheddRemoteCmd), header))
            return FakePeer::NO_ACK;
        return peer.ack();
    }

    FakePeer north;
    FakePeer owner;
};

// The uid is copied out at once because getpwnam returns static storage that the next call may
// overwrite. An unknown name gives -1, which turns negative once cast to int.
uid_t uidOf(const char* name) {
    struct passwd* pw = getpwnam(name);
    return pw ? pw->pw_uid : (uid_t)-1;
}

// Each kind of request as one table: what reaches south's central manager
// or the owning daemon, as whom, and the result the waiting command gets
// through north's outbound daemon.
TEST_F(ScheddRemoteCmdInboundTest, RequestsReachThisClusterAsItsOwnUsers) {
    // Both peers listen before the daemon starts, so its first order or result already finds an
    // open port.
    ASSERT_TRUE(north.listen(SCHEDD_PORT));
    ASSERT_TRUE(owner.listen(SCHEDD_PORT));
    // A failed ASSERT inside startServing leaves only that helper; this wrapper makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(startServing());
    const int nobody = (int)uidOf("nobody");
    // Stops here if the system has no user nobody. The table would otherwise fail row by row with
    // misleading texts.
    ASSERT_GE(nobody, 0);

    struct Case {
        const char* what;
        const char* from;
        const char* cluster;  // the record's origin
        const char* user;     // the record's user, with uid 4321
        std::function<Record<CmdParms>()> make;
        int ack;
        // Query rows keep 0 here even when the query is passed on. They are checked by their reply
        // and by the journal counts after the loop.
        int forwarded;  // the code at the central manager or the owner; 0: nothing
        int rc;         // the result's return code; NONE: no result
        const char* text;
        int cm_version = 0;  // the version the daemon last saw from its central manager; 0: as it is
        int reply_type = 0;  // the result's kind; 0: any
        std::vector<std::string> jobs = {};  // a jobs reply's ids
        int mclusters = 0;                   // a multicluster reply's clusters
    };
    // The makers fill a record of the concrete type and then hand it over as Record<CmdParms>, so
    // makers of different kinds fit the one std::function in the table.
    auto prio = [] { Record<PrioParms> p = newRecord<PrioParms>(); p->priority = 7; p->job_list.insert(string("hostE.4")); return Record<CmdParms>(p.release()); };
    auto cancel = [](std::vector<std::string> users) {
        // The names are copied into the maker, which runs later in the loop, when the braced list
        // from the table row no longer exists.
        return [users] {
            Record<CancelParms> p = newRecord<CancelParms>();
            for (const std::string& u : users) p->user_list.insert(string(u.c_str()));
            p->host_list.insert(string("hostE"));
            return Record<CmdParms>(p.release());
        };
    };
    auto hold = [] { Record<QvHoldParms> p = newRecord<QvHoldParms>(); p->user_list.insert(string("nobody")); p->job_list.insert(string("hostE.4")); return Record<CmdParms>(p.release()); };
    auto modify = [] { Record<QvModifyParms> p = newRecord<QvModifyParms>(); p->cmd = 77; return Record<CmdParms>(p.release()); };
    auto ckpt = [](const char* host, CkptParms::wait_option wait) {
        // The route is built here because the wanted host lives in it. Its port 0 is a
        // placeholder: the loop sets the row's port, origin and outbound daemon afterwards.
        return [host, wait] {
            Record<CkptParms> p = newRecord<CkptParms>();
            p->step_id = "hostE.4.0";
            p->wait_option_value = wait;
            Record<CmdParms> c(p.release());
            routeRecord(*c, "north", "south", "hostD", 0, "nobody", 4321);
            c->remoteCmdParms()->hostlist_hostname = host;
            return c;
        };
    };
    auto hostQuery = [](int orig_cmd, const char* host, int flags = 0, const char* job = "") {
        return [orig_cmd, host, flags, job] {
            Record<QueryParms> p = newRecord<QueryParms>();
            p->flag = flags;
            // Without this test a query for no particular job would carry one empty identifier
            // instead of an empty list.
            if (*job != '\0') p->job_list.insert(string(job));
            Record<CmdParms> c(p.release());
            routeRecord(*c, "north", "south", "hostD", 0, "nobody", 4321);
            c->remoteCmdParms()->orig_cmd = orig_cmd;
            c->remoteCmdParms()->hostlist_hostname = host;
            return c;
        };
    };
    const char* sentToCm = "The remote command has been sent to the central manager in cluster south.";
    // Row order matters. The modify rows use up a fixed list of replies, a version set by one row
    // stays in force for those after it, and the waiting checkpoint is the eleventh row, which is
    // why the check after the loop looks at port 7011. A new row belongs at the end, or those
    // places must be adapted. The refusals cover each stage: sender, user, named host and unknown
    // query kind.
    Case cases[] = {
        {"priority", "hostC", "north", "nobody", prio, 0, PrioCmd, 1, sentToCm},
        {"cancel with a user list", "hostC", "north", "nobody", cancel({"nobody", "daemon"}), 0, RemoveCmd, 1, sentToCm},
        {"cancel with an empty user list", "hostC", "north", "nobody", cancel({}), 0, RemoveCmd, 1, sentToCm},
        {"hold", "hostC", "north", "nobody", hold, 0, HoldCmd, 1, sentToCm},
        {"a user south does not know", "hostC", "north", "nosuchuser110", prio, -1, 0, -9, "2539-847"},
        {"root of north", "hostC", "north", "root", cancel({}), -1, 0, -9, "2539-847 The mapped user name root"},
        {"modify taken", "hostC", "north", "nobody", modify, 0, JobModifyCmd, 0, sentToCm},
        {"modify refused", "hostC", "north", "nobody", modify, 0, JobModifyCmd, -2, "", QV_PROTOCOL_VERSION},
        {"modify refused by a central manager of version 149", "hostC", "north", "nobody", modify, 0, JobModifyCmd,
         -2, "", 149},
        {"checkpoint without waiting", "hostC", "north", "nobody", ckpt("hostE", CkptParms::NO_WAIT), 0, CkptOrderCmd,
         0, "has been sent to the Schedd in cluster south"},
        {"checkpoint that waits", "hostC", "north", "nobody", ckpt("hostE", CkptParms::WAIT), 0, CkptOrderCmd, NONE, ""},
        {"checkpoint on a host without a job-queue daemon", "hostC", "north", "nobody", ckpt("hostB", CkptParms::NO_WAIT),
         0, 0, -9, "2539-846"},
        {"checkpoint on a host of north", "hostC", "north", "nobody", ckpt("hostD", CkptParms::NO_WAIT), 0, 0, -9,
         "2539-846"},
        {"job query on a host of north", "hostC", "north", "nobody", hostQuery(QueryJobsCmd, "hostD"), 0, 0, -3,
         "Host hostD could not be found in cluster south."},
        {"multicluster query on a host without a job-queue daemon", "hostC", "north", "nobody",
         hostQuery(QueryMClusterCmd, "hostB"), 0, 0, -3, "Host hostB could not be found in cluster south."},
        {"from a host of north that is no outbound host", "hostD", "north", "nobody", prio, 2, 0, NONE, ""},
        {"claiming another cluster", "hostC", "east", "nobody", prio, 2, 0, NONE, ""},
        {"clusters query", "hostC", "north", "nobody", hostQuery(QueryClustersCmd, ""), 0, 0, 0, "", 0,
         QV_QclusterReturnDataType},
        {"machines query", "hostC", "north", "nobody", hostQuery(QueryMachinesCmd, ""), 0, 0, 0, "", 0,
         QV_QmachineReturnDataType},
        {"jobs query to the central manager", "hostC", "north", "nobody", hostQuery(QueryJobsCmd, ""), 0, 0, 0, "", 0,
         QV_QJobReturnDataType, {"hostE.3"}},
        {"jobs query to a named job-queue daemon", "hostC", "north", "nobody", hostQuery(QueryJobsCmd, "hostE"), 0, 0,
         0, "", 0, QV_QJobReturnDataType, {"hostE.4", "hostE.5"}},
        {"multicluster query naming no job-queue daemon", "hostC", "north", "nobody",
         hostQuery(QueryMClusterCmd, "hostD"), 0, 0, -3, "Host hostD could not be found in cluster south.", 0,
         QV_QMclusterReturnDataType},
        {"machine groups query", "hostC", "north", "nobody", hostQuery(QueryMachineGroupCmd, ""), 0, 0, 0, "", 0,
         QV_QmachinegroupReturnDataType},
        {"job queue summary query", "hostC", "north", "nobody", hostQuery(QueryJobQueueSummaryCmd, ""), 0, 0, 0, "", 0,
         QV_QJobQueueSummaryReturnDataType},
        {"hx query with no hx data", "hostC", "north", "nobody", hostQuery(QueryHxCmd, ""), 0, 0, -6,
         "no hx data returned", 0, QV_QhxReturnDataType},
        {"multicluster query to a daemon with multicluster off", "hostC", "north", "nobody",
         hostQuery(QueryMClusterCmd, "hostE"), 0, 0, 0, "", 0, QV_QMclusterReturnDataType},
        {"multicluster query answered by this daemon", "hostC", "north", "nobody", hostQuery(QueryMClusterCmd, ""), 0,
         0, 0, "", 0, QV_QMclusterReturnDataType, {}, 2},
        {"job listing with an identifier that is an option", "hostC", "north", "nobody",
         hostQuery(QueryJobsCmd, "", QUERY_LOCAL, "-x"), 0, 0, EINVAL, "2539-833"},
        {"a query of no kind", "hostC", "north", "nobody", hostQuery(QueryClassesCmd + 1000, ""), -1, 0, NONE, ""},
    };
    // South's central manager answers the clusters and machines queries
    // with no objects, the jobs query with one job; the named daemon with two.
    for (int code : {QueryClustersCmd, QueryMachinesCmd}) negotiator.answer(code, jobsAnswer({}));
    // The two daemons answer the same code with different ids, so the reply shows which of them
    // was asked: hostE.3 comes from the central manager, hostE.4 and hostE.5 from hostE.
    negotiator.answer(QueryJobsCmd, jobsAnswer({"hostE.3"}));
    owner.answer(QueryJobsCmd, jobsAnswer({"hostE.4", "hostE.5"}));
    for (int code : {QueryMachineGroupCmd, QueryJobQueueSummaryCmd}) negotiator.answer(code, jobsAnswer({}));
    // No hx data, and multicluster off: the count 0, then an empty record.
    FakePeer::Reply none = FakePeer::Reply::custom([](QvStream& s, const Received&) {
        // Two records: the count, then one with nothing in it. The hx row expects -6 from this and
        // the multicluster row 0, so the meaning of an empty answer depends on the kind of query.
        int count = 0;
        s.encode();
        return s.route(count) && s.endofrecord(TRUE) && s.endofrecord(TRUE);
    });
    negotiator.answer(QueryHxCmd, none);
    owner.answer(QueryMClusterCmd, none);
    // Each row gets its own port, 7001 for the first, and results are picked out by it. A late
    // result of one row is therefore not taken for that of the next.
    int port = 7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port++;
        // Taken before the request is sent, so that the waits below look for growth and not for
        // entries left by earlier rows.
        size_t cm_before = negotiator.journal().size();
        size_t owner_before = journalOf(owner, CkptOrderCmd).size();
        if (c.cm_version != 0) {
            // Any transaction from the central manager's host tells its version.
            Record<CmdParms> probe = prio();
            routeRecord(*probe, "north", "south", "hostD", 0, "nobody", 4321, "hostC");
            // The probe comes from hostB, which is no outbound host of north. It is refused with 2
            // and forwards nothing, yet its header has already told the daemon which version hostB
            // speaks.
            ASSERT_EQ(2, send("hostB", *probe, c.cm_version));
        }
        Record<CmdParms> parms = c.make();
        RemoteCmdParms* route = parms->remoteCmdParms();
        // Priority, cancel, hold and modify records arrive here without a route and get one now.
        // Checkpoints and queries bring their own, so the assignments below set the row's values
        // for both sorts.
        if (route == nullptr) routeRecord(*parms, c.cluster, "south", "hostD", port, c.user, 4321, "hostC");
        route = parms->remoteCmdParms();
        route->orig_cluster = c.cluster;
        route->socket_port = port;
        route->local_outbound_schedd = "hostC";
        // The uid 4321 is sent with each user, so a forwarded record that carries south's uid for
        // nobody proves that the id was replaced and not passed along.
        parms->user_name = c.user;
        parms->user_id = 4321;
        EXPECT_EQ(c.ack, send(c.from, *parms)) << log.text();

        if (c.rc != NONE) {
            // The ack comes back on the connection of the request, but the result travels
            // separately to hostC, so it has to be waited for.
            ASSERT_TRUE(waitUntil([&] { return !resultsFor(north, port).empty(); }, 20000)) << log.text();
            std::vector<Record<ReturnData>> results = resultsFor(north, port);
            ASSERT_EQ(1u, results.size());
            EXPECT_EQ(c.rc, results[0]->return_code) << results[0]->messages().c_str();
            // Only rows that name a reply type compare its contents. The multicluster row answered
            // by hostA expects 2, one for each cluster stanza in the configuration; the others
            // expect 0.
            if (c.reply_type != 0) {
                EXPECT_EQ(c.reply_type, results[0]->sub_type());
                EXPECT_EQ(c.jobs, jobIds(results[0].get()));
                if (QMclusterReturnData* m = dynamic_cast<QMclusterReturnData*>(results[0].get())) {
                    EXPECT_EQ(c.mclusters, m->mcluster_list.size());
                }
            }
            // The result is delivered to hostC but addressed to hostD, the host the route was
            // built with, where the command is waiting.
            EXPECT_EQ("hostD", std::string(results[0]->dest_host_name.c_str()));
            // An empty text is found at position 0, so rows with "" do not check the message.
            EXPECT_NE(std::string::npos, std::string(results[0]->messages().c_str()).find(c.text))
                << results[0]->messages().c_str();
            // Only the two refused modifies expect -2. Their reply must carry the central
            // manager's lists unchanged: one ack and one step.
            if (c.rc == -2) {
                ModifyReturnData* refused = dynamic_cast<ModifyReturnData*>(results[0].get());
                ASSERT_NE(nullptr, refused);
                ASSERT_EQ(1, refused->ack_list.size());
                EXPECT_EQ(-2, refused->ack_list[0]);
                ASSERT_EQ(1, refused->step_id_list.size());
                EXPECT_EQ("hostE.4.0", std::string(refused->step_id_list[0].c_str()));
                // The texts depend on the version the probe announced: one with the current
                // protocol version, none with 149. The size is asserted first because the next
                // check indexes the list.
                ASSERT_EQ(c.cm_version >= 150 ? 1 : 0, refused->error_msg_list.size());
                if (c.cm_version >= 150) {
                    EXPECT_EQ("step hostE.4.0 is running", std::string(refused->error_msg_list[0].c_str()));
                }
            }
        }
        if (c.forwarded == CkptOrderCmd) {
            // Two rows send a checkpoint order, so the count must exceed the one taken before this
            // row; otherwise the second could pass on the first one's order.
            ASSERT_TRUE(waitUntil([&] { return journalOf(owner, CkptOrderCmd).size() > owner_before; }, 20000));
            Record<CkptParms> order = journalled<CkptParms>(journalOf(owner, CkptOrderCmd).back());
            ASSERT_TRUE(order);
            EXPECT_EQ("nobody", std::string(order->user_name.c_str()));
            EXPECT_EQ(nobody, order->user_id);
            // The inbound daemon has put its own host into the route, which the sender left unset.
            EXPECT_EQ("hostA", std::string(order->remoteCmdParms()->remote_inbound_schedd.c_str()));
        } else if (c.forwarded != 0) {
            // For the second cancel the first condition is already true from the row before. The
            // growth of the whole journal is what makes the wait last until the new order has
            // arrived.
            ASSERT_TRUE(waitUntil([&] { return journalOf(negotiator, c.forwarded).size() > 0 &&
                                               negotiator.journal().size() > cm_before; }, 20000));
            Record<CmdParms> got = journalled<CmdParms>(journalOf(negotiator, c.forwarded).back());
            ASSERT_TRUE(got);
            EXPECT_EQ("nobody", std::string(got->user_name.c_str()));
            EXPECT_EQ(nobody, got->user_id);
            // The modify row sends 77 and finds 77 again, while the other orders carry the code
            // they were forwarded under.
            if (c.forwarded == JobModifyCmd) EXPECT_EQ(77, got->cmd);  // as it came
            else EXPECT_EQ(c.forwarded, got->cmd);
            if (CancelParms* cp = dynamic_cast<CancelParms*>(got.get())) {
                // Two names must arrive as two and an empty list as empty, so the mapping neither
                // drops names nor adds the issuing user.
                EXPECT_EQ(cp->user_list.size(), static_cast<CancelParms*>(parms.get())->user_list.size());
                ASSERT_EQ(1, cp->host_list.size());
                EXPECT_EQ("hostE", std::string(cp->host_list[0].c_str()));
            }
        }
    }
    // Nothing reached the central manager for the refused requests: one of
    // each forwarded kind, two modifies.
    EXPECT_EQ(1u, journalOf(negotiator, PrioCmd).size());
    // The two cancels are the row with names and the row with an empty list; root's cancel ended
    // at the user mapping.
    EXPECT_EQ(2u, journalOf(negotiator, RemoveCmd).size());
    EXPECT_EQ(1u, journalOf(negotiator, HoldCmd).size());
    // One modify that is taken and two that are refused. A refusal comes from the central manager
    // itself, so the order has reached it.
    EXPECT_EQ(3u, journalOf(negotiator, JobModifyCmd).size());
    // Both checkpoints naming hostE, with and without waiting. Those naming hostB and hostD found
    // no job-queue daemon and were answered by hostA.
    EXPECT_EQ(2u, journalOf(owner, CkptOrderCmd).size());
    // Each query asked once, where its row sends it.
    for (int code : {QueryClustersCmd, QueryMachinesCmd, QueryJobsCmd, QueryMachineGroupCmd, QueryJobQueueSummaryCmd,
                     QueryHxCmd})
        EXPECT_EQ(1u, journalOf(negotiator, code).size()) << code;
    // The job query naming hostE is the only one hostE sees: the one for hostD is refused, and the
    // local listing is answered by hostA.
    EXPECT_EQ(1u, journalOf(owner, QueryJobsCmd).size());
    EXPECT_EQ(1u, journalOf(owner, QueryMClusterCmd).size());
    // Multicluster queries go to a job-queue daemon or are answered here, and never pass through
    // the central manager.
    EXPECT_EQ(0u, journalOf(negotiator, QueryMClusterCmd).size());
    // Looked at last, after the later rows have run, so a result that was sent by mistake has had
    // time to arrive.
    EXPECT_TRUE(resultsFor(north, 7011).empty());  // the checkpoint that waits
    EXPECT_GE(log.find("(MUSTER) ScheddRemoteCmdInbound: This machine hostA is not configured to receive remote "
                       "command from cluster east"), 0) << log.text();
}

// With a user-mapping exit on south: the issuing user and the names of a
// user list are mapped, the mapped user must be a user of south other than
// root, and a failing exit ends the request with a result and ack -1.
class ScheddRemoteCmdMapperTest : public ScheddRemoteCmdInboundTest {
protected:
    void SetUp() override {
        ScheddRemoteCmdInboundTest::SetUp();
        // Opens the test's directory to other users, so that a process running as one of them can
        // reach the script inside.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        std::string mapper = tree.root() + "/mapper";
        std::ofstream out(mapper);
        // The exit gets the user's name as its first argument and prints the mapped name. alice
        // becomes nobody, rooty becomes root to test the refusal after a successful mapping, bad
        // fails with 255, and other names, such as carol, come back as they were.
        out << "#!/bin/sh\n"
            << "case \"$1\" in\n"
            << "alice) echo nobody;;\n"
            << "rooty) echo root;;\n"
            << "bad) exit 255;;\n"
            << "*) echo \"$1\";;\n"
            << "esac\n";
        // Closing writes out what is still buffered; without it the exit could run a script that
        // is cut short.
        out.close();
        ASSERT_EQ(0, chmod(mapper.c_str(), 0755));
        // Set before the test calls startServing, so the daemon starts with the exit in place.
        config.set("CLUSTER_USER_MAPPER", mapper);
    }
};

TEST_F(ScheddRemoteCmdMapperTest, UsersAreMappedByTheExit) {
    ASSERT_TRUE(north.listen(SCHEDD_PORT));
    // No row here sends a checkpoint or names a host, so hostE does not need to listen.
    ASSERT_NO_FATAL_FAILURE(startServing());
    const int nobody = (int)uidOf("nobody");
    struct Case {
        const char* what;
        const char* user;
        std::vector<std::string> list;  // the cancel's user list
        int ack;
        // In the first row alice becomes nobody and carol stays carol, which also shows that list
        // names are not looked up as users. In the last row alice and carol map well, but bad
        // fails, so the whole request is refused.
        std::vector<std::string> forwarded;  // the list at the central manager; empty: nothing forwarded
        const char* text;                    // in the one result
    } cases[] = {
        {"mapped with its list", "alice", {"alice", "carol"}, 0, {"nobody", "carol"}, "sent to the central manager"},
        {"mapped to root", "rooty", {}, -1, {}, "2539-847 The mapped user name root is not a valid user in cluster south"},
        {"the exit fails", "bad", {}, -1, {}, "2539-832 The user mapper program"},
        {"the exit fails for the list", "alice", {"carol", "bad"}, -1, {}, "2539-848 The user list mapper failed in cluster south."},
    };
    int port = 8000;
    size_t forwarded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port++;
        Record<CancelParms> parms = newRecord<CancelParms>();
        for (const std::string& u : c.list) parms->user_list.insert(string(u.c_str()));
        routeRecord(*parms, "north", "south", "hostD", port, c.user, 4321, "hostC");
        EXPECT_EQ(c.ack, send("hostC", *parms)) << log.text();
        // Both taken and refused requests end in a result, so the wait applies to each row.
        ASSERT_TRUE(waitUntil([&] { return !resultsFor(north, port).empty(); }, 20000)) << log.text();
        std::vector<Record<ReturnData>> results = resultsFor(north, port);
        ASSERT_EQ(1u, results.size());
        EXPECT_NE(std::string::npos, std::string(results[0]->messages().c_str()).find(c.text))
            << results[0]->messages().c_str();
        if (!c.forwarded.empty()) {
            forwarded++;
            // The counter grows only for rows that expect forwarding, so an exact match also shows
            // that no refused cancel has slipped in before this one.
            ASSERT_TRUE(waitUntil([&] { return journalOf(negotiator, RemoveCmd).size() == forwarded; }, 20000));
            Record<CancelParms> got = journalled<CancelParms>(journalOf(negotiator, RemoveCmd).back());
            ASSERT_TRUE(got);
            EXPECT_EQ("nobody", std::string(got->user_name.c_str()));
            EXPECT_EQ(nobody, got->user_id);
            std::vector<std::string> list;
            for (int i = 0; i < got->user_list.size(); i++) list.push_back(got->user_list[i].c_str());
            // Compares whole lists, so order and number of the names count as well as the names
            // themselves.
            EXPECT_EQ(c.forwarded, list);
        }
    }
    // Covers the refused rows that follow the last forwarded one: the count must still be 1.
    EXPECT_EQ(forwarded, journalOf(negotiator, RemoveCmd).size());
}

}  // namespace
}  // namespace qvharness
