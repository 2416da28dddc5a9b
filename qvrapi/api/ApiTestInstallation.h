// The fixture of the query interface's tests: a private installation on the
// test's loopback block (published in the test process's own IPC
// namespace; as root, else skipped) whose resource manager list is hostA.
// The test process itself is the command, playing hostC: open() makes its
// API process from the installation. A test sets what it needs before
// publish(); startResourceManager() runs Quivr_resource_mgr on hostA with
// its master played by a fake peer; heardFrom() has a host's start daemon
// and job-queue daemon report to it with the harness's coders.
#ifndef QV_QVRAPI_API_API_TEST_INSTALLATION_H
#define QV_QVRAPI_API_API_TEST_INSTALLATION_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ApiQuery.h"
#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "MachineRecord.h"
#include "StartdReportRecord.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "support/PrivateIpc.h"
#include "support/WaitUntil.h"
#include "util/QvError.h"

namespace qvharness {

const int API_RESMGR_PORT = 9618;

class ApiTestInstallation : public ::testing::Test {
protected:
    ApiTestInstallation()
        : block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), 4), segments(block, config), resmgr_log(tree.log() + "/resmgr.log"),
          master(block, "hostA") {
        config.set("RESOURCE_MGR_LIST", "hostA");
        config.set("RESOURCE_MGR_LOG", resmgr_log.path);
        config.set("RESOURCE_MGR_DEBUG", "D_ALWAYS D_FULLDEBUG");
        config.set("SPOOL", tree.spool());
        config.set("QUIVR_ADMIN", "root");
        config.set("QUEUE_RETRY_DELAY", "20");
        config.set("QUEUE_RETRY_MAX_DELAY", "200");
        master.answer(RESDnotifyCmd, FakePeer::Reply::none());
    }

    void SetUp() override {
        QV_NEED_PRIVATE_IPC();
        ASSERT_TRUE(tree.ok());
    }

    void TearDown() override {
        QvError* e = nullptr;
        if (handle != nullptr) qvr_free_resmgr(&handle, &e);
        delete e;
    }

    // Publishes the installation and points this process at `host`.
    void publish(const std::string& host = "hostC") {
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
        setenv("QUIVR_CONFIG", config.masterFile(host).c_str(), 1);
    }

    // publish() and the handle; a failure is the test's.
    void open() {
        ASSERT_NO_FATAL_FAILURE(publish());
        QvError* e = nullptr;
        ASSERT_EQ(0, qvr_init_resmgr(QVR_API_VERSION, &handle, &e)) << qvr_error(e);
        ASSERT_NE(nullptr, handle);
    }

    void startResourceManager() {
        ASSERT_TRUE(master.listen(9616));
        resmgr = programs.start({QV_RESOURCE_MGR}, ProgramOptions{"", tree.log() + "/resmgr.err",
                                                                 {segments.environment("hostA")}});
        ASSERT_GT(resmgr, 0);
        ASSERT_TRUE(waitForPort(block.addressOf("hostA"), API_RESMGR_PORT, 20000)) << resmgr_log.text();
    }

    // `host`'s start daemon reports `startd`; with `schedd`, its job-queue
    // daemon reports that first, and the start daemon's record carries the
    // same values.
    void heardFrom(const std::string& host, Report startd, const ScheddReport* schedd = nullptr) {
        startd.schedd = schedd;
        Header h;
        h.destination = QV_XactResd;
        FakePeer peer(block, host);
        ASSERT_TRUE(peer.connect(block.addressOf("hostA"), API_RESMGR_PORT));
        if (schedd != nullptr) {
            ASSERT_TRUE(peer.send(ScheddInfoTransaction, Body().opaque(machineRecord(host, *schedd)), h));
        }
        ASSERT_TRUE(peer.send(StartdInfoTransaction, Body().opaque(startdRecord(host, startd)), h));
        ASSERT_TRUE(peer.sendEndOfTransmission());
        ASSERT_TRUE(peer.closedByPeer(10000));
    }

    struct Result {
        int rc = -2;
        std::vector<void*> objects;
        std::string error;
    };
    // Sets a query of `type` with `filters` and runs it; the query stays
    // on the handle (in *kept when asked).
    Result query(int type, const std::vector<QvrFilter>& filters = {}, int source = QVR_QUERY_RESOURCE_MANAGER,
                 const char* host = nullptr, QvrQuery** kept = nullptr) {
        Result r;
        QvrQuery* q = nullptr;
        QvError* e = nullptr;
        r.rc = qvr_query_set(handle, &q, type, (int)filters.size(), filters.data(), &e);
        if (r.rc == 0) {
            void** objects = nullptr;
            r.rc = qvr_query_get_data(handle, q, source, host, &objects, &e);
            for (int i = 0; objects != nullptr && objects[i] != nullptr; i++) r.objects.push_back(objects[i]);
        }
        if (e != nullptr) r.error = qvr_error(e);
        delete e;
        if (kept != nullptr) *kept = q;
        return r;
    }

    int intOf(void* object, int id) {
        int value = -12345;
        QvError* e = nullptr;
        EXPECT_EQ(0, qvr_get_data(handle, object, id, &value, &e)) << id << ": " << qvr_error(e);
        delete e;
        return value;
    }
    long long int64Of(void* object, int id) {
        long long value = -12345;
        QvError* e = nullptr;
        EXPECT_EQ(0, qvr_get_data(handle, object, id, &value, &e)) << id << ": " << qvr_error(e);
        delete e;
        return value;
    }
    std::string textOf(void* object, int id) {
        char* value = nullptr;
        QvError* e = nullptr;
        EXPECT_EQ(0, qvr_get_data(handle, object, id, &value, &e)) << id << ": " << qvr_error(e);
        delete e;
        std::string text = value != nullptr ? value : "(null)";
        free(value);
        return text;
    }

    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
    LogWatch resmgr_log;
    FakePeer master;
    ChildPrograms programs;  // the daemons end before the rest goes
    pid_t resmgr = -1;
    QvrHandle* handle = nullptr;
};

// A filter over `texts` (kept alive by the caller's vector of strings).
struct FilterTexts {
    explicit FilterTexts(std::vector<std::string> list) : texts(std::move(list)) {}
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    QvrFilter filter(int type) {
        pointers.clear();
        for (std::string& t : texts) pointers.push_back(&t[0]);
        pointers.push_back(nullptr);
        return QvrFilter{type, pointers.data()};
    }
};

}  // namespace qvharness

#endif
