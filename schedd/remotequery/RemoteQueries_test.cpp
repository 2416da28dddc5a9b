// The queries a command of north asks of south, run in one process by
// south's inbound daemon (the daemon object of ScheddReportingDaemon.h on
// hostA): south's central manager hostB is a fake peer that answers each
// query code as the case scripts it, and north's outbound daemon hostC is
// a fake peer that takes the replies relayed home (136). Each query ends
// with one final reply there, decoded here as the command would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ObjectListQueries.h"
#include "ObjectWords.h"
#include "QueryClassesCmdOutboundTransaction.h"
#include "QueryHxCmdOutboundTransaction.h"
#include "QueryMClusterCmdOutboundTransaction.h"
#include "ScheddReportingDaemon.h"
#include "StepClusterView.h"
#include "TestTree.h"
#include "config/AdminIdentity.h"
#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "job/RemoteCmdParms.h"
#include "support/ConfigFixtures.h"
#include "support/SignalThreadEnvironment.h"

QV_REPORTING_DAEMON_ENVIRONMENT

using namespace qvharness;

namespace {

const int SCHEDD_STREAM_PORT = 9605;
const int COMMAND_PORT = 7777;

const char* const STANZAS =
    "hostA: type = machine\n"
    "   gateway = true\n"
    "small: type = class\n"
    "large: type = class\n"
    "south: type = multicluster\n"
    "   inbound_hosts = hostA\n"
    "   outbound_hosts = hostA\n"
    "   central_manager_hosts = hostB\n"
    "north: type = multicluster\n"
    "   inbound_hosts = hostC\n"
    "   outbound_hosts = hostC\n";

// A query of the command on hostN of north, relayed by north's outbound
// daemon hostC to this inbound daemon; `host` names one host of south.
QueryParms* remoteQuery(int orig_cmd, const char* host = "") {
    QueryParms* parms = new QueryParms();
    RemoteCmdParms* route = new RemoteCmdParms();
    route->orig_cluster = "north";
    route->remote_cluster = "south";
    route->orig_user_name = "alice";
    route->orig_host_name = "hostN";
    route->local_outbound_schedd = "hostC";
    route->remote_inbound_schedd = "hostA";
    route->socket_port = COMMAND_PORT;
    route->orig_cmd = orig_cmd;
    route->hostlist_hostname = host;
    parms->remoteCmdParms(route);
    return parms;
}

// An answer of the central manager: whatever `write` routes, then the end
// of the record. False (`write` failed) hangs up.
FakePeer::Reply answer(std::function<bool(QvStream&)> write) {
    return FakePeer::Reply::custom([write](QvStream& stream, const Received&) {
        stream.encode();
        return write(stream) && stream.endofrecord(TRUE);
    });
}

bool routeObject(QvStream& s, Element* e) {
    bool ok = s.route(e);
    Element::discard(e);
    return ok;
}
// The integer element that ends an answer of objects.
bool endOfObjects(QvStream& s) { return routeObject(s, Element::allocate_int(3)); }

QvStanza* stanza(QvStanza* made, const char* name) {
    made->setName(name);
    return made;
}
JobSummary* summary(const char* name) { return new JobSummary(string(name)); }
Job* job(const char* id) {
    Job* j = Job::allocate();
    j->id(id);
    return j;
}

// A machine group of south with members hostA and hostC, as the central
// manager writes a group with its members' data.
struct Member : QvMachine {
    int enableRoute() override { return 1; }
};
bool routeGroupWithMembers(QvStream& s) {
    QvMachineGroup* group = new QvMachineGroup();
    group->get_ref("test");
    group->setName("rack1");
    std::vector<Member*> members;
    for (const char* name : {"hostA", "hostC"}) {
        Member* m = new Member;
        m->get_ref("test");
        m->setName(name);
        group->add_member_machine(m);
        members.push_back(m);
    }
    int word = s.routeFlag();
    s.routeFlag(routeWord(QV_XactCM, QV_XactSchedd, ForwardStartdInfoTransaction));
    Element* e = group;
    bool ok = s.route(e);
    s.routeFlag(word);
    for (Member* m : members) {
        group->remove_member_machine(m);
        m->rel_ref("test");
    }
    group->rel_ref("test");
    return ok;
}

std::vector<std::string> names(Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}
template <class T>
std::vector<std::string> stanzaNames(const QvCountedList<T>& list) {
    std::vector<std::string> out;
    for (T* o : list.entries()) out.push_back(o->getName().c_str());
    return out;
}

class RemoteQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string settings = "ADMIN_FILE = Quivr_admin\nCLUSTER_NAME = south\nMULTICLUSTER_ENABLED = true\n"
                               "BIN = " + dir.path("bin") + "\n";
        ReadResult r = readWritten(dir, settings, STANZAS);
        ASSERT_TRUE(r.config != nullptr) << r.errors;
        ASSERT_EQ(1, QvConfig::load(*r.config));
        ASSERT_NO_FATAL_FAILURE(openHome());
    }
    // North's outbound daemon, listening afresh with an empty journal.
    void openHome() {
        home.reset();
        home.reset(new FakePeer(block(), "hostC"));
        home->answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
        ASSERT_TRUE(home->listen(SCHEDD_STREAM_PORT));
    }
    void TearDown() override { QvConfig::initialize(); }

    // The replies that reached north's outbound daemon, decoded, once
    // `count` have come (or the wait ran out).
    std::vector<ReturnData*> replies(size_t count) {
        auto relayed = [&] {
            std::vector<Received> got;
            for (const Received& r : home->journal())
                if (!r.malformed && r.code == RemoteReturnCmd) got.push_back(r);
            return got;
        };
        waitUntil([&] { return relayed().size() >= count; }, 30000);
        std::vector<ReturnData*> out;
        for (const Received& r : relayed()) {
            Element* e = nullptr;
            readWords(r.body, 0, 230, [&](QvStream& s) { return Element::route_decode(s, e) != 0; });
            ReturnData* data = dynamic_cast<ReturnData*>(e);
            if (data == nullptr) {
                Element::discard(e);
                continue;
            }
            data->get_ref("test");
            held.push_back(data);
            out.push_back(data);
        }
        return out;
    }
    // The one reply of a query; null (with a failure) for none or more.
    template <class R>
    R* onlyReply() {
        std::vector<ReturnData*> got = replies(1);
        EXPECT_EQ(1u, got.size());
        if (got.size() != 1) return nullptr;
        R* reply = dynamic_cast<R*>(got[0]);
        EXPECT_NE(nullptr, reply) << "a reply of type " << got[0]->sub_type();
        if (reply != nullptr) {
            EXPECT_EQ(FINAL_DATA, reply->data_type);
            EXPECT_EQ("hostN", std::string(reply->dest_host_name.c_str()));
            EXPECT_EQ(COMMAND_PORT, reply->socket_port);
        }
        return reply;
    }
    ~RemoteQueriesTest() override {
        for (ReturnData* d : held) d->rel_ref("test");
    }

    ScratchDir dir;
    std::unique_ptr<FakePeer> home;
    std::vector<ReturnData*> held;
};

// Each kind whose answer is a run of objects ended by an integer element:
// only the objects of the kind reach the reply; the clusters carry the
// central manager this daemon uses, the groups of the machine query their
// members; an answer with no objects is a reply with empty lists.
TEST_F(RemoteQueriesTest, EachObjectQueryRepliesWithTheObjectsOfItsKind) {
    struct Case {
        const char* what;
        int code;
        std::function<OutboundTransAction*()> make;
        std::function<bool(QvStream&)> objects;
        std::function<void(ReturnData*)> check;
    } cases[] = {
        {"clusters", QueryClustersCmd, [] { return new QueryClustersCmdOutboundTransaction(remoteQuery(18)); },
         [](QvStream& s) { return routeObject(s, stanza(new QvCluster, "south")) && routeObject(s, summary("x")); },
         [](ReturnData* r) {
             QclusterReturnData* c = dynamic_cast<QclusterReturnData*>(r);
             ASSERT_NE(nullptr, c);
             ASSERT_EQ(1, c->cluster_list.size());
             EXPECT_EQ("south", std::string(c->cluster_list.at(0)->getName().c_str()));
             EXPECT_EQ("hostB", std::string(c->cluster_list.at(0)->values["CENTRAL_MANAGER_LIST"].value.c_str()));
         }},
        {"machines", QueryMachinesCmd, [] { return new QueryMachinesCmdOutboundTransaction(remoteQuery(32)); },
         [](QvStream& s) { return routeObject(s, summary("ignored")) && routeGroupWithMembers(s); },
         [](ReturnData* r) {
             QmachineReturnData* m = dynamic_cast<QmachineReturnData*>(r);
             ASSERT_NE(nullptr, m);
             EXPECT_EQ(std::vector<std::string>{"rack1"}, stanzaNames(m->machine_group_list));
             std::vector<std::string> hosts;
             for (int i = 0; i < m->machine_list.hostCount(); i++)
                 hosts.push_back(m->machine_list.host(i)->getName().c_str());
             EXPECT_EQ((std::vector<std::string>{"hostA", "hostC"}), hosts);
         }},
        {"machine groups", QueryMachineGroupCmd,
         [] { return new QueryMachineGroupCmdOutboundTransaction(remoteQuery(230)); },
         [](QvStream& s) {
             return routeObject(s, stanza(new QvMachineGroup, "rack1")) && routeObject(s, summary("ignored")) &&
                    routeObject(s, stanza(new QvMachineGroup, "rack2"));
         },
         [](ReturnData* r) {
             QmachinegroupReturnData* g = dynamic_cast<QmachinegroupReturnData*>(r);
             ASSERT_NE(nullptr, g);
             EXPECT_EQ((std::vector<std::string>{"rack1", "rack2"}), stanzaNames(g->machine_group_list));
         }},
        {"job queue summary", QueryJobQueueSummaryCmd,
         [] { return new QueryJobQueueSummaryCmdOutboundTransaction(remoteQuery(231)); },
         [](QvStream& s) {
             return routeObject(s, summary("alice")) && routeObject(s, stanza(new QvCluster, "ignored")) &&
                    routeObject(s, summary("bob"));
         },
         [](ReturnData* r) {
             QJobQueueSummaryReturnData* q = dynamic_cast<QJobQueueSummaryReturnData*>(r);
             ASSERT_NE(nullptr, q);
             ASSERT_EQ(2, q->job_summary_list.size());
             EXPECT_EQ("alice", std::string(q->job_summary_list.at(0)->name.c_str()));
             EXPECT_EQ("bob", std::string(q->job_summary_list.at(1)->name.c_str()));
         }},
        {"jobs", QueryJobsCmd, [] { return new QueryRemoteJobOutboundTransaction(remoteQuery(31)); },
         [](QvStream& s) { return routeObject(s, job("hostA.3")) && routeObject(s, job("hostA.4")); },
         [](ReturnData* r) {
             QJobReturnData* j = dynamic_cast<QJobReturnData*>(r);
             ASSERT_NE(nullptr, j);
             EXPECT_EQ(QueryJobsCmd, j->cmd);
             ASSERT_EQ(2, j->job_list.size());
             EXPECT_EQ("hostA.4", std::string(j->job_list.at(1)->id().c_str()));
         }},
        {"no objects", QueryMachinesCmd, [] { return new QueryMachinesCmdOutboundTransaction(remoteQuery(32)); },
         [](QvStream&) { return true; },
         [](ReturnData* r) {
             QmachineReturnData* m = dynamic_cast<QmachineReturnData*>(r);
             ASSERT_NE(nullptr, m);
             EXPECT_EQ(0, m->machine_group_list.size());
             EXPECT_EQ(0, m->machine_list.hostCount());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(openHome());
        std::function<bool(QvStream&)> objects = c.objects;
        FakePeer cm(block(), "hostB");
        cm.answer(c.code, answer([objects](QvStream& s) { return objects(s) && endOfObjects(s); }));
        ASSERT_TRUE(cm.listen(block().port()));
        ASSERT_TRUE(wm().queueNegotiator(c.make()));
        ReturnData* reply = onlyReply<ReturnData>();
        ASSERT_NE(nullptr, reply);
        EXPECT_EQ(0, reply->return_code) << reply->messages().c_str();
        c.check(reply);
        EXPECT_EQ(1, countOf(cm, c.code));
    }
}

// An answer whose record never ends: the objects and the integer element
// in a fragment that is not the record's last, then the connection closed.
FakePeer::Reply unfinished(std::function<bool(QvStream&)> write) {
    return FakePeer::Reply::custom([write](QvStream& stream, const Received&) {
        std::vector<unsigned> words = objectWords(230, 0, write);
        std::vector<unsigned char> bytes;
        auto put = [&](unsigned w) {
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((unsigned char)(w >> shift));
        };
        put((unsigned)(4 * words.size()));  // no last-fragment bit
        for (unsigned w : words) put(w);
        (void)!::write(stream.get_fd(), bytes.data(), bytes.size());
        return false;
    });
}

// A finish of the answer's record that fails after the reply went counts
// as a failed attempt: the query is asked again and a second reply follows.
TEST_F(RemoteQueriesTest, AnAnswerWhoseRecordDoesNotEndIsAskedAgain) {
    auto groups = [](QvStream& s) { return routeObject(s, stanza(new QvMachineGroup, "rack1")) && endOfObjects(s); };
    FakePeer cm(block(), "hostB");
    cm.answer(QueryMachineGroupCmd, std::vector<FakePeer::Reply>{unfinished(groups), answer(groups)});
    ASSERT_TRUE(cm.listen(block().port()));
    ASSERT_TRUE(wm().queueNegotiator(new QueryMachineGroupCmdOutboundTransaction(remoteQuery(230))));
    std::vector<ReturnData*> got = replies(2);
    ASSERT_EQ(2u, got.size());
    for (ReturnData* r : got) {
        QmachinegroupReturnData* g = dynamic_cast<QmachinegroupReturnData*>(r);
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(0, g->return_code);
        EXPECT_EQ(std::vector<std::string>{"rack1"}, stanzaNames(g->machine_group_list));
    }
    EXPECT_EQ(2, countOf(cm, QueryMachineGroupCmd));
}

// The classes: the four vectors of the central manager, then south's
// class stanzas.
TEST_F(RemoteQueriesTest, ClassesCarryTheFourVectorsAndThisClustersClasses) {
    FakePeer cm(block(), "hostB");
    cm.answer(QueryClassesCmd, answer([](QvStream& s) {
                  Vector<string> classes;
                  classes.insert(string("small"));
                  classes.insert(string("large"));
                  Vector<int> maximum, free, constraints;
                  for (int v : {4, 8}) maximum.insert(v);
                  for (int v : {1, 2}) free.insert(v);
                  for (int v : {0, 0}) constraints.insert(v);
                  return s.route(classes) && s.route(maximum) && s.route(free) && s.route(constraints);
              }));
    ASSERT_TRUE(cm.listen(block().port()));
    ASSERT_TRUE(wm().queueNegotiator(new QueryClassesCmdOutboundTransaction(remoteQuery(119))));
    QclassReturnData* reply = onlyReply<QclassReturnData>();
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(0, reply->return_code);
    EXPECT_EQ((std::vector<std::string>{"small", "large"}), names(reply->class_names));
    ASSERT_EQ(2, reply->maximum_slots.size());
    EXPECT_EQ(8, reply->maximum_slots[1]);
    EXPECT_EQ(2, reply->free_slots[1]);
    std::vector<std::string> configured = names(reply->config_class_names);
    EXPECT_NE(configured.end(), std::find(configured.begin(), configured.end(), "small"));
    EXPECT_NE(configured.end(), std::find(configured.begin(), configured.end(), "large"));
    EXPECT_EQ((int)configured.size(), reply->config_class_records.size());
}

// The supercomputer data: a count of 0 is -6 "no hx data returned"; a count
// of 1 its one machine.
TEST_F(RemoteQueriesTest, SupercomputerDataIsOneMachineOrNone) {
    struct Case {
        int count;
        int rc;
        const char* message;
        const char* machine;
    } cases[] = {{0, -6, "no hx data returned", ""}, {1, 0, "", "hx1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_NO_FATAL_FAILURE(openHome());
        FakePeer cm(block(), "hostB");
        int count = c.count;
        cm.answer(QueryHxCmd, answer([count](QvStream& s) {
                      if (!s.route(const_cast<int&>(count)) || !s.endofrecord(TRUE)) return false;
                      if (count == 0) return true;
                      HxMachine* m = new HxMachine();
                      m->name = "hx1";
                      return routeObject(s, m);
                  }));
        ASSERT_TRUE(cm.listen(block().port()));
        ASSERT_TRUE(wm().queueNegotiator(new QueryHxCmdOutboundTransaction(remoteQuery(150))));
        QhxReturnData* reply = onlyReply<QhxReturnData>();
        ASSERT_NE(nullptr, reply);
        EXPECT_EQ(c.rc, reply->return_code);
        EXPECT_EQ(c.message, std::string(reply->messages().c_str()));
        ASSERT_EQ(1, reply->hx_list.size());
        EXPECT_EQ(c.machine, std::string(reply->hx_list.at(0)->name.c_str()));
    }
}

// The multicluster query to a job-queue daemon of south (hostB here): a
// negative count is -5 with 2539-856 at once; a daemon at version 131
// sends no version line; a daemon with multicluster off answers 0 and an
// empty second record.
TEST_F(RemoteQueriesTest, MulticlusterAnswersByCountAndVersion) {
    struct Case {
        const char* what;
        int count;
        int version;  // the answering daemon's
        int rc;
        int attempts;
        const char* version_line;
        const char* message;
    } cases[] = {
        {"two clusters", 2, 230, 0, 1, "1.0  Release  today  6.1  230\n", ""},
        {"version 131", 1, 131, 0, 1, "", ""},
        {"multicluster off", 0, 230, 0, 1, "", ""},
        {"a bad count", -1, 230, -5, 1, "", "2539-856"},
    };
    Machine* daemon = Machine::get_machine("hostB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(openHome());
        daemon->setLastKnownVersion(c.version);
        FakePeer peer(block(), "hostB");
        int count = c.count, version = c.version;
        std::string line = c.version_line;
        peer.answer(QueryMClusterCmd, answer([count, version, line](QvStream& s) {
                        if (!s.route(const_cast<int&>(count)) || !s.endofrecord(TRUE)) return false;
                        for (int i = 0; i < count; i++)
                            if (!routeObject(s, stanza(new QvMCluster, i == 0 ? "south" : "east"))) return false;
                        string text = line.c_str();
                        return count <= 0 || version <= 131 || s.route(text);
                    }));
        ASSERT_TRUE(peer.listen(SCHEDD_STREAM_PORT));
        QvMachine* target = dynamic_cast<QvMachine*>(daemon);
        ASSERT_NE(nullptr, target);
        target->queueSchedd(new QueryMClusterCmdOutboundTransaction(remoteQuery(141)));
        QMclusterReturnData* reply = onlyReply<QMclusterReturnData>();
        ASSERT_NE(nullptr, reply);
        EXPECT_EQ(c.rc, reply->return_code);
        EXPECT_EQ(std::max(c.count, 0), reply->mcluster_list.size());
        EXPECT_EQ(c.version_line, std::string(reply->gw_schedd_version.c_str()));
        EXPECT_NE(std::string::npos, std::string(reply->messages().c_str()).find(c.message));
        EXPECT_EQ(c.attempts, countOf(peer, QueryMClusterCmd));
    }
    daemon->setLastKnownVersion(230);
}

// A central manager that fails every attempt: six attempts (four for the
// jobs), then one final reply with every attempt's text and the giving
// up with its count; -9, but the code of the last attempt for the jobs and
// the classes, whose final word is a command result.
TEST_F(RemoteQueriesTest, EveryAttemptFailedEndsWithOneFinalReply) {
    struct Case {
        const char* what;
        int code;
        std::function<OutboundTransAction*()> make;
        FakePeer::Reply reply;
        int attempts;
        int rc;
        int reply_type;
        int texts;  // "Will Retry" texts in the messages
        const char* giving_up;
    } cases[] = {
        {"machines, no answer", QueryMachinesCmd,
         [] { return new QueryMachinesCmdOutboundTransaction(remoteQuery(32)); }, FakePeer::Reply::hangUp(), 6, -5,
         QV_QmachineReturnDataType, 6, "to the central manager 6 times. Giving up."},
        {"clusters, objects that cannot be read", QueryClustersCmd,
         [] { return new QueryClustersCmdOutboundTransaction(remoteQuery(18)); },
         answer([](QvStream& s) {
             int unknown = 9999;
             return s.route(unknown);
         }),
         6, -5, QV_QclusterReturnDataType, 6, "to the central manager 6 times. Giving up."},
        {"classes", QueryClassesCmd, [] { return new QueryClassesCmdOutboundTransaction(remoteQuery(119)); },
         FakePeer::Reply::hangUp(), 6, -5, QV_ReturnDataType, 6, "to the central manager 6 times. Giving up."},
        {"jobs", QueryJobsCmd, [] { return new QueryRemoteJobOutboundTransaction(remoteQuery(31)); },
         FakePeer::Reply::hangUp(), 4, -5, QV_QJobReturnDataType, 0, "to the Schedd or CM 4 times. Giving up."},
        // No attempt reaches a peer: no attempt sets a code.
        {"job queue summary, nobody listening", QueryJobQueueSummaryCmd,
         [] { return new QueryJobQueueSummaryCmdOutboundTransaction(remoteQuery(231)); }, FakePeer::Reply::none(), 0,
         -9, QV_QJobQueueSummaryReturnDataType, 0, "to the central manager 6 times. Giving up."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(openHome());
        FakePeer cm(block(), "hostB");
        cm.answer(c.code, c.reply);
        if (c.attempts > 0) {
            ASSERT_TRUE(cm.listen(block().port()));
        }
        ASSERT_TRUE(wm().queueNegotiator(c.make()));
        std::vector<ReturnData*> got = replies(1);
        ASSERT_EQ(1u, got.size());
        ReturnData* reply = got[0];
        EXPECT_EQ(c.reply_type, reply->sub_type());
        EXPECT_EQ(c.rc, reply->return_code);
        EXPECT_EQ(FINAL_DATA, reply->data_type);
        std::string messages = reply->messages().c_str();
        size_t texts = 0;
        for (size_t at = messages.find("Will retry."); at != std::string::npos; at = messages.find("Will retry.", at + 1))
            texts++;
        for (size_t at = messages.find("Will Retry."); at != std::string::npos; at = messages.find("Will Retry.", at + 1))
            texts++;
        EXPECT_EQ((size_t)c.texts, texts) << messages;
        EXPECT_NE(std::string::npos, messages.find(c.giving_up)) << messages;
        if (c.texts > 0) {
            EXPECT_EQ(0u, messages.find("[hostN]->[north:hostC]->[south:hostA]: 2539-")) << messages;
        }
        EXPECT_EQ(c.attempts, countOf(cm, c.code));
    }
}

// A job query answered by listing: this installation's job query command
// (a script here that writes down its arguments and exits 3) with each
// identifier as one argument; its output then its error text, result 0.
// An identifier that is no job or step identifier refuses the run; a
// missing program is not accessible.
TEST_F(RemoteQueriesTest, JobQueryCommandGetsEachIdentifierAsOneArgument) {
    if (getuid() != 0) GTEST_SKIP() << "runs the command as root";
    std::string args = dir.path("arguments");
    mkdir(dir.path("bin").c_str(), 0755);
    std::string script = dir.write("bin/qvrqueue", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + args +
                                                       "; done\necho listed\necho complained >&2\nexit 3\n");
    chmod(script.c_str(), 0755);
    // The administrator the command runs as: root, whom this test runs as.
    string saved_admin = VarrowUidName;
    VarrowUidName = "root";
    string message;
    EXPECT_EQ(0, wm().qvqsProcess({string("north1.3.0"), string("north1.4")}, string("north"), message));
    EXPECT_EQ("listed\ncomplained\n", std::string(message.c_str()));
    EXPECT_EQ("north1.3.0\nnorth1.4\n", ScratchDir::readText(args));

    for (const char* refused : {"-x", "a b", "north1", "north1.x"}) {
        SCOPED_TRACE(refused);
        string text;
        EXPECT_NE(0, wm().qvqsProcess({string("north1.4"), string(refused)}, string("north"), text));
        EXPECT_NE(std::string::npos, std::string(text.c_str()).find("2539-833")) << text.c_str();
        EXPECT_NE(std::string::npos, std::string(text.c_str()).find(refused)) << text.c_str();
    }
    EXPECT_EQ("north1.3.0\nnorth1.4\n", ScratchDir::readText(args)) << "no refused run started";

    unlink(script.c_str());
    string missing;
    EXPECT_EQ(-1, wm().qvqsProcess({string("north1.4")}, string("north"), missing));
    EXPECT_NE(std::string::npos, std::string(missing.c_str()).find("2539-834")) << missing.c_str();
    VarrowUidName = saved_admin;
}

// The jobs for another cluster's central manager: only a job whose first
// step is a scale-across step with a part on that cluster, followed by the
// part's job map (41503 and its bytes) and an absent credential map (0);
// for a cluster no step names, nothing at all.
TEST_F(RemoteQueriesTest, ScaleAcrossJobsAreSentWithTheirClustersMaps) {
    FiledStep across(71, Step::STATE_RUNNING), plain(72, Step::STATE_RUNNING), other(73, Step::STATE_RUNNING);
    // 71 and 73 are scale-across steps; 73 has no part on north.
    for (FiledStep* f : {&across, &other}) {
        StepVars* vars = f->job->steps()->first()->stepVars();
        vars->flags(vars->flags() | StepVars::STEPVARS_FLAG_SCALE_ACROSS);
    }
    static char bytes[] = "jobmap!!";
    static datum map;
    map.dptr = bytes;
    map.dsize = 8;
    std::string part_of = across.job->steps()->first()->id().c_str();
    setStepClusterLookup([part_of](WmStep& step, const string& name, StepClusterView& view) {
        // The plain job's step would answer too: only the flag lets it ask.
        if (name != "north") return false;
        if (std::string(step.id().c_str()) != part_of && std::string(step.id().c_str()) != "reports.72.0")
            return false;
        view.machines = {string("hostA")};
        view.job_map = &map;
        return true;
    });
    auto sendFor = [](const char* cluster, int& count) {
        return objectWords(230, 0, [&](QvStream& s) {
            string name = cluster;
            count = wm().remoteSendAllJobs(s, name);
            return true;
        });
    };
    int count = -1;
    std::vector<unsigned> words = sendFor("north", count);
    EXPECT_EQ(1, count);
    EXPECT_TRUE(carriesText(words, "reports.71"));
    EXPECT_FALSE(carriesText(words, "reports.72"));
    EXPECT_FALSE(carriesText(words, "reports.73"));
    ASSERT_GE(words.size(), 5u);
    // The maps last: 41503, the datum's length and bytes, then 0.
    EXPECT_EQ(0u, words.back());
    EXPECT_EQ(41503u, words[words.size() - 5]);
    EXPECT_EQ(8u, words[words.size() - 4]);

    count = -1;
    EXPECT_TRUE(sendFor("east", count).empty());
    EXPECT_EQ(0, count);
    setStepClusterLookup(nullptr);
}

}  // namespace
