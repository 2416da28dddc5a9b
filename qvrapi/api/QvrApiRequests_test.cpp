// The query interface against a fake resource manager (a listening fake
// peer on hostA that journals each request): what each query type and
// filter set puts in the request, which filters a type refuses, failover
// along RESOURCE_MGR_LIST, replies that cannot be used, and the lifetimes
// of handles, queries and their objects.
#include <chrono>
#include <cstring>

#include "ApiTestInstallation.h"
#include "ObjectWords.h"
#include "api/ApiProcess.h"
#include "api/QrmStat.h"
#include "api/ResourceManagerApiProcess.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/MungeCredential.h"
#include "fwork/QvStream.h"
#include "job/JobSummary.h"
#include "job/QueryFlags.h"
#include "job/QueryParms.h"
#include "sdo/Element.h"

namespace qvharness {
namespace {

// Writes the ending integer and ends the record.
bool writeEnding(QvStream& s, int value = 1) {
    Element* ending = Element::allocate_int(value);
    bool ok = ending->route(s) != 0;
    ending->deallocate();
    return ok && s.endofrecord(TRUE);
}

// An empty answer in the form of each code: the machine router's two
// counts first for 32 and 230.
FakePeer::Reply emptyAnswer(int code) {
    return FakePeer::Reply::custom([code](QvStream& s, const Received&) {
        int none = 0;
        if ((code == QueryMachinesCmd || code == QueryMachineGroupCmd) && !(s.route(none) && s.route(none)))
            return false;
        return writeEnding(s);
    });
}

// Summary rows named `names`, then the ending integer.
FakePeer::Reply summaryRows(std::vector<std::string> names) {
    return FakePeer::Reply::custom([names](QvStream& s, const Received&) {
        for (const std::string& name : names) {
            JobSummary* row = new JobSummary(string(name.c_str()));
            row->get_ref("test");
            row->running = 3;
            bool ok = row->route(s) != 0;
            row->rel_ref("test");
            if (!ok) return false;
        }
        return writeEnding(s);
    });
}

QueryParms* requestOf(const Received& r) {
    QueryParms* parms = new QueryParms();
    parms->get_ref("test");
    bool ok = readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        Element* into = parms;
        return Element::route_decode(s, into) != 0;
    });
    EXPECT_TRUE(ok) << "the request decodes as QueryParms";
    return parms;
}

std::vector<std::string> texts(Vector<string>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
    return out;
}

class QvrApiRequestsTest : public ApiTestInstallation {
protected:
    QvrApiRequestsTest() : rm(block, "hostA") {}

    // The fake resource manager answers every query code empty.
    void serveEmpty() {
        for (int code : {QueryRegionsCmd, QueryJobsCmd, QueryMachinesCmd, QueryClustersCmd, QueryMachineGroupCmd,
                         QueryJobQueueSummaryCmd})
            rm.answer(code, emptyAnswer(code));
        ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
    }

    // What the fake took for requests (the ends of transmission left out).
    std::vector<Received> requests() {
        std::vector<Received> got;
        for (const Received& r : rm.journal())
            if (!r.endOfTransmission()) got.push_back(r);
        return got;
    }

    std::string currentHost() {
        return ResourceManagerApiProcess::theResourceManagerApiProcess->currentResourceManagerHost().c_str();
    }

    FakePeer rm;
};

TEST_F(QvrApiRequestsTest, EachQueryTypeAsksWithItsCodeFlagsAndLists) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(serveEmpty());
    FilterTexts hosts({"hostB", "others"}), users({"alice"}), jobs({"hostB.1"}), steps({"hostB.1.0"});
    const QvrFilter none{QVR_QUERY_MEDIUM, nullptr};
    struct Case {
        const char* name;
        int type;
        std::vector<QvrFilter> filters;
        int code;
        int flag;
        std::vector<std::string> hosts = {}, users = {}, jobs = {}, steps = {};
    } cases[] = {
        {"regions", QVR_REGIONS_QUERY, {}, QueryRegionsCmd, QUERY_ALL},
        {"all jobs", QVR_JOBS_QUERY, {}, QueryJobsCmd, QUERY_ALL},
        {"jobs by host and user, medium", QVR_JOBS_QUERY,
         {hosts.filter(QVR_QUERY_HOST), users.filter(QVR_QUERY_USER), none}, QueryJobsCmd,
         QUERY_HOST | QUERY_USER | QUERY_MEDIUM, {"hostB", "others"}, {"alice"}},
        {"medium without data", QVR_JOBS_QUERY, {none}, QueryJobsCmd, QUERY_MEDIUM},
        {"jobs and steps", QVR_JOBS_QUERY, {jobs.filter(QVR_QUERY_JOBID), steps.filter(QVR_QUERY_STEPID)},
         QueryJobsCmd, QUERY_JOBID | QUERY_STEPID, {}, {}, {"hostB.1"}, {"hostB.1.0"}},
        {"machines", QVR_MACHINES_QUERY, {}, QueryMachinesCmd, QUERY_ALL},
        {"machines of a host list", QVR_MACHINES_QUERY, {hosts.filter(QVR_QUERY_HOST)}, QueryMachinesCmd, QUERY_HOST,
         {"hostB", "others"}},
        {"across supernodes", QVR_ACROSS_SUPERNODE_QUERY, {}, QueryMachinesCmd, QUERY_ALL},
        {"supernodes", QVR_SUPERNODE_QUERY, {}, QueryMachinesCmd, QUERY_ALL},
        {"clusters", QVR_CLUSTER_QUERY, {}, QueryClustersCmd, QUERY_ALL},
        {"energy alone", QVR_CLUSTER_QUERY, {{QVR_QUERY_ENERGY, nullptr}}, QueryClustersCmd, QUERY_ENERGY},
        {"machine groups", QVR_MACHINE_GROUP_QUERY, {}, QueryMachineGroupCmd, QUERY_ALL},
        {"summary, whole queue", QVR_JOBQ_SUMMARY_QUERY, {}, QueryJobQueueSummaryCmd, QUERY_ALL},
        {"summary by user, without data", QVR_JOBQ_SUMMARY_QUERY, {{QVR_QUERY_USER, nullptr}},
         QueryJobQueueSummaryCmd, QUERY_USER},
        {"summary by class", QVR_JOBQ_SUMMARY_QUERY, {{QVR_QUERY_CLASS, nullptr}}, QueryJobQueueSummaryCmd,
         QUERY_CLASS},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = query(c.type, c.filters);
        EXPECT_EQ(0, r.rc) << r.error;
        EXPECT_TRUE(r.objects.empty());
        // Answered: the request is in the journal.
        std::vector<Received> got = requests();
        ASSERT_EQ(seen + 1, got.size());
        const Received& request = got[seen];
        seen = got.size();
        EXPECT_EQ(c.code, request.code);
        EXPECT_EQ(QV_XactAPI, request.origin);
        EXPECT_EQ(QV_XactResd, request.destination);
        EXPECT_GT(request.credential_bytes, 0u) << "a full credential";
        QueryParms* parms = requestOf(request);
        EXPECT_EQ(c.flag, parms->flag);
        EXPECT_EQ(c.hosts, texts(parms->host_list));
        EXPECT_EQ(c.users, texts(parms->user_list));
        EXPECT_EQ(c.jobs, texts(parms->job_list));
        EXPECT_EQ(c.steps, texts(parms->step_list));
        EXPECT_STREQ("root", parms->user_name.c_str()) << "the process's real user";
        EXPECT_EQ(0, parms->user_id);
        parms->rel_ref("test");
    }
}

TEST_F(QvrApiRequestsTest, AFilterTheQueryTypeDoesNotTakeIsRefusedNamingBoth) {
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        int type, filter;
        const char *type_name, *filter_name;
    } cases[] = {
        {QVR_REGIONS_QUERY, QVR_QUERY_HOST, "QVR_REGIONS_QUERY", "QVR_QUERY_HOST"},
        {QVR_MACHINES_QUERY, QVR_QUERY_USER, "QVR_MACHINES_QUERY", "QVR_QUERY_USER"},
        {QVR_CLUSTER_QUERY, QVR_QUERY_HOST, "QVR_CLUSTER_QUERY", "QVR_QUERY_HOST"},
        {QVR_JOBQ_SUMMARY_QUERY, QVR_QUERY_ENERGY, "QVR_JOBQ_SUMMARY_QUERY", "QVR_QUERY_ENERGY"},
        {QVR_SUPERNODE_QUERY, QVR_QUERY_HOST, "QVR_SUPERNODE_QUERY", "QVR_QUERY_HOST"},
        {QVR_QRMSTAT_QUERY, QVR_QUERY_JOBID, "QVR_QRMSTAT_QUERY", "QVR_QUERY_JOBID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_name);
        QvrFilter filter{c.filter, nullptr};
        QvrQuery* q = nullptr;
        QvError* e = nullptr;
        EXPECT_NE(0, qvr_query_set(handle, &q, c.type, 1, &filter, &e));
        EXPECT_EQ(nullptr, q);
        ASSERT_NE(nullptr, e);
        EXPECT_NE(nullptr, strstr(qvr_error(e), c.type_name)) << qvr_error(e);
        EXPECT_NE(nullptr, strstr(qvr_error(e), c.filter_name)) << qvr_error(e);
        delete e;
    }
    QvrQuery* q = nullptr;
    QvError* e = nullptr;
    EXPECT_NE(0, qvr_query_set(handle, &q, 11, 0, nullptr, &e)) << "an unknown type";
    delete e;
}

TEST_F(QvrApiRequestsTest, QueriesFailOverAlongTheResourceManagerListAndRecordTheHost) {
    config.set("RESOURCE_MGR_LIST", "hostB hostA");
    config.set("INBOUND_TRANSACTION_TIMEOUT", "2");
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(serveEmpty());
    EXPECT_EQ("hostB", currentHost()) << "the first listed before any query";
    Result r = query(QVR_MACHINES_QUERY);
    EXPECT_EQ(0, r.rc) << r.error;
    EXPECT_EQ("hostA", currentHost()) << "the host that answered";
    EXPECT_EQ(1u, requests().size());

    rm.stop();
    auto began = std::chrono::steady_clock::now();
    r = query(QVR_MACHINES_QUERY);
    EXPECT_EQ(QVR_API_COMM_ERROR, r.rc) << r.error;
    EXPECT_EQ("", r.error) << "no error object for no contact";
    EXPECT_EQ("hostA", currentHost()) << "the last one tried";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "no retry pause";
}

TEST_F(QvrApiRequestsTest, ACredentialThatCannotBeMadeIsAnErrorNamingTheCredentialDaemon) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The resource manager refuses a connection without a credential.
    rm.answer(QueryMachinesCmd, FakePeer::Reply::hangUp());
    ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
    MungeCredential::setSocket((tree.root() + "/no-munged-here").c_str());
    Result r = query(QVR_MACHINES_QUERY);
    MungeCredential::setSocket("");
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.error.find("credential daemon (munged)")) << r.error;
}

TEST_F(QvrApiRequestsTest, AResourceManagerThatNeverAnswersGivesNoContactAfterTheDeadline) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "1");
    ASSERT_NO_FATAL_FAILURE(open());
    rm.answer(QueryMachinesCmd, FakePeer::Reply::none());
    ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
    auto began = std::chrono::steady_clock::now();
    Result r = query(QVR_MACHINES_QUERY);
    EXPECT_EQ(QVR_API_COMM_ERROR, r.rc) << r.error;
    EXPECT_TRUE(r.objects.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(9)) << "the attempt's deadline, not the fake's";
}

// Replies a hostile or broken peer may send: each gives its result, no
// objects, and the process stays whole.
TEST_F(QvrApiRequestsTest, HostileRepliesGiveAClearResultAndNoObject) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "2");
    ASSERT_NO_FATAL_FAILURE(open());
    typedef std::function<bool(QvStream&)> Writer;
    auto machine = [](QvStream& s, const char* name) {
        QvMachine m;
        m.setName(name);
        return m.route(s) != 0;
    };
    struct Case {
        const char* name;
        int type;
        Writer write;
        const char* why;  // in the error
    } cases[] = {
        {"a count of 2^31", QVR_MACHINES_QUERY,
         [](QvStream& s) {
             unsigned huge = 0x80000000u;
             int none = 0;
             return s.route(none) && s.route(huge) && s.endofrecord(TRUE);
         },
         "announced"},
        {"a count of 2^31 - 1", QVR_MACHINES_QUERY,
         [](QvStream& s) {
             int huge = 0x7fffffff;
             return s.route(huge) && s.endofrecord(TRUE);
         },
         "announced"},
        {"a record cut after its first machine", QVR_MACHINES_QUERY,
         [&](QvStream& s) {
             int none = 0, two = 2;
             return s.route(none) && s.route(two) && machine(s, "hostB") && s.endofrecord(TRUE);
         },
         "cut short"},
        {"a machine group where a machine belongs", QVR_MACHINES_QUERY,
         [](QvStream& s) {
             int none = 0, one = 1;
             QvMachineGroup group;
             group.setName("rack9");
             return s.route(none) && s.route(one) && group.route(s) && writeEnding(s);
         },
         "another kind"},
        {"a machine where a summary row belongs", QVR_JOBQ_SUMMARY_QUERY,
         [&](QvStream& s) { return machine(s, "hostB") && writeEnding(s); }, "where a job summary belongs"},
        {"no ending integer", QVR_JOBQ_SUMMARY_QUERY,
         [](QvStream& s) {
             JobSummary row;
             return row.route(s) && s.endofrecord(TRUE);
         },
         "cut short"},
        {"a reply that never ends", QVR_JOBQ_SUMMARY_QUERY,
         [](QvStream& s) {
             // Rows enough to fill the send buffer, then nothing more: the
             // reader waits inside the record until its deadline.
             for (int i = 0; i < 2000; i++) {
                 JobSummary row(string("user"));
                 if (!row.route(s)) return false;
             }
             s.decode();
             int never = 0;
             s.route(never);  // ends when the reader gives up
             return false;
         },
         "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer hostile(block, "hostA");
        Writer write = c.write;
        for (int code : {QueryMachinesCmd, QueryJobQueueSummaryCmd})
            hostile.answer(code, FakePeer::Reply::custom([write](QvStream& s, const Received&) { return write(s); }));
        ASSERT_TRUE(hostile.listen(API_RESMGR_PORT));
        Result r = query(c.type);
        EXPECT_EQ(-1, r.rc);
        EXPECT_TRUE(r.objects.empty());
        EXPECT_NE(std::string::npos, r.error.find("Quivr_resource_mgr daemon on host hostA")) << r.error;
        EXPECT_NE(std::string::npos, r.error.find(c.why)) << r.error;
    }
}

TEST_F(QvrApiRequestsTest, AnEarlierQuerysObjectsOutliveALaterOneAndFreedOnesAreRefused) {
    ASSERT_NO_FATAL_FAILURE(open());
    rm.answer(QueryJobQueueSummaryCmd, {summaryRows({"alice", "bob"}), summaryRows({"carol"})});
    ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
    QvrQuery *first = nullptr, *second = nullptr;
    Result a = query(QVR_JOBQ_SUMMARY_QUERY, {}, QVR_QUERY_RESOURCE_MANAGER, nullptr, &first);
    ASSERT_EQ(0, a.rc) << a.error;
    ASSERT_EQ(2u, a.objects.size());
    Result b = query(QVR_JOBQ_SUMMARY_QUERY, {}, QVR_QUERY_RESOURCE_MANAGER, nullptr, &second);
    ASSERT_EQ(0, b.rc) << b.error;
    ASSERT_EQ(1u, b.objects.size());
    QvError* e = nullptr;
    ASSERT_EQ(0, qvr_query_free_data(handle, &second, &e));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ("alice", textOf(a.objects[0], QVR_JobSummaryName));
    EXPECT_EQ("bob", textOf(a.objects[1], QVR_JobSummaryName));
    EXPECT_EQ(3, intOf(a.objects[1], QVR_JobSummaryRunningCount));

    struct Refused {
        const char* name;
        void* object;
        int id;
    } refused[] = {
        {"an object of a freed query", b.objects[0], QVR_JobSummaryName},
        {"an unknown id", a.objects[0], 4999},
        {"an id of another object kind", a.objects[0], QVR_MachineScheddState},
        {"no object at all", &e, QVR_JobSummaryName},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        int out = 77;
        EXPECT_NE(0, qvr_get_data(handle, r.object, r.id, &out, &e));
        EXPECT_EQ(77, out) << "out is left as it was";
        ASSERT_NE(nullptr, e);
        delete e;
        e = nullptr;
    }
    QvrQuery* freed = first;
    ASSERT_EQ(0, qvr_query_free_data(handle, &first, &e));
    void** objects = nullptr;
    EXPECT_NE(0, qvr_query_get_data(handle, freed, QVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &e));
    delete e;
    e = nullptr;
    EXPECT_NE(0, qvr_query_free_data(handle, &freed, &e)) << "freed twice";
    delete e;
    e = nullptr;
    QvrHandle* closed = handle;
    ASSERT_EQ(0, qvr_free_resmgr(&handle, &e));
    EXPECT_EQ(nullptr, handle);
    QvrQuery* q = nullptr;
    EXPECT_NE(0, qvr_query_set(closed, &q, QVR_MACHINES_QUERY, 0, nullptr, &e)) << "a freed handle";
    delete e;
}

TEST_F(QvrApiRequestsTest, TheSourceMustFitTheQueryType) {
    ASSERT_NO_FATAL_FAILURE(open());
    FilterTexts steps({"hostB.1.0"});
    struct Case {
        const char* name;
        int type;
        int source;
        const char* host;
    } cases[] = {
        {"statistics from the resource manager", QVR_QRMSTAT_QUERY, QVR_QUERY_RESOURCE_MANAGER, nullptr},
        {"machines from a start daemon", QVR_MACHINES_QUERY, QVR_QUERY_STARTD, "hostB"},
        {"statistics without a host", QVR_QRMSTAT_QUERY, QVR_QUERY_STARTD, nullptr},
        {"an unknown source", QVR_MACHINES_QUERY, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QvrFilter> filters;
        if (c.type == QVR_QRMSTAT_QUERY) filters.push_back(steps.filter(QVR_QUERY_STEPID));
        Result r = query(c.type, filters, c.source, c.host);
        EXPECT_EQ(-1, r.rc);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST_F(QvrApiRequestsTest, AStartDaemonThatClosesAtOnceOrIsAwayGivesNoContact) {
    ASSERT_NO_FATAL_FAILURE(open());
    FakePeer startd(block, "hostB");
    startd.answer(QrmStatCmd, FakePeer::Reply::hangUp());
    ASSERT_TRUE(startd.listen(9611));
    FilterTexts steps({"hostB.1.0"});
    for (const char* host : {"hostB", "hostD"}) {
        SCOPED_TRACE(host);
        Result r = query(QVR_QRMSTAT_QUERY, {steps.filter(QVR_QUERY_STEPID)}, QVR_QUERY_STARTD, host);
        EXPECT_EQ(QVR_API_COMM_ERROR, r.rc) << r.error;
        EXPECT_TRUE(r.objects.empty());
    }
    ASSERT_EQ(1u, startd.receivedCount());
    std::vector<std::string> asked;
    EXPECT_TRUE(readWords(startd.journal()[0].body, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        std::vector<string> list;
        if (!QrmStat::routeSteps(s, list)) return false;
        for (const string& step : list) asked.push_back(step.c_str());
        return true;
    }));
    EXPECT_EQ(std::vector<std::string>{"hostB.1.0"}, asked);
}

TEST_F(QvrApiRequestsTest, TheProcessHasOneApiObjectWhicheverCallMakesIt) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ApiProcess* made = nullptr;
    try {
        made = ApiProcess::create(1);
    } catch (QvError* e) {
        FAIL() << qvr_error(e);
    }
    ASSERT_NE(nullptr, made);
    EXPECT_TRUE(made->hasConfiguration());
    EXPECT_EQ(made, ApiProcess::create(1));
    QvError* e = nullptr;
    ASSERT_EQ(0, qvr_init_resmgr(QVR_API_VERSION, &handle, &e)) << qvr_error(e);
    EXPECT_EQ(made, ResourceManagerApiProcess::theResourceManagerApiProcess);
    EXPECT_NE(nullptr, QvConfig::this_cluster);
}

TEST_F(QvrApiRequestsTest, OpeningTakesOnlyVersion410) {
    ASSERT_NO_FATAL_FAILURE(publish());
    QvError* e = nullptr;
    EXPECT_NE(0, qvr_init_resmgr(409, &handle, &e));
    EXPECT_EQ(nullptr, handle);
    ASSERT_NE(nullptr, e);
    EXPECT_NE(nullptr, strstr(qvr_error(e), "409")) << qvr_error(e);
    delete e;
}

TEST_F(QvrApiRequestsTest, WithoutAConfigurationTheHandleOpensWithNone) {
    setenv("QUIVR_CONFIG", (tree.root() + "/no-such-master-file").c_str(), 1);
    QvError* e = nullptr;
    ASSERT_EQ(0, qvr_init_resmgr(QVR_API_VERSION, &handle, &e)) << qvr_error(e);
    EXPECT_EQ(nullptr, QvConfig::this_cluster);
    EXPECT_FALSE(ResourceManagerApiProcess::theResourceManagerApiProcess->hasConfiguration());
    Result r = query(QVR_MACHINES_QUERY);
    EXPECT_EQ(-1, r.rc);
    EXPECT_NE(std::string::npos, r.error.find("configuration")) << r.error;
}

}  // namespace
}  // namespace qvharness
