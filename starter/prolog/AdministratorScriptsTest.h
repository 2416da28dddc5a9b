// The fixture of the tests that run prologs and epilogs as real scripts:
// run as root, the administrator is "daemon" (in its home) and the owner
// "nobody"; the scripts go in a scratch folder everyone may write.
#ifndef QV_STARTER_ADMINISTRATOR_SCRIPTS_TEST_H
#define QV_STARTER_ADMINISTRATOR_SCRIPTS_TEST_H

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "StarterInProcess.h"
#include "config/AdminIdentity.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvStanza.h"
#include "config/StanzaTree.h"
#include "control/StartdRecorder.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"

// Replaces process-wide settings the starter reads with test values, and afterwards puts the
// administrator's name and home back and drops the cluster and the printer. A test calls configure
// after SetUp to install a cluster built from name and value pairs, for instance with paths that
// script returned. Log text goes to capture, where a test can look for the point a run reached.
class AdministratorScriptsTest : public ::testing::Test {
protected:
    AdministratorScriptsTest(const char* step_id, DebugFlags flags) : step_id(step_id), flags(flags) {}

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the scripts take other identities as root";
        ASSERT_TRUE(nobodyIds(uid, gid));
        struct passwd* daemon = getpwnam("daemon");
        if (daemon == nullptr) GTEST_SKIP() << "no daemon user";
        saved_admin = VarrowUidName;
        saved_home = VarrowHome;
        // TearDown runs even after a skipped SetUp; while this is false it must not write the
        // empty saved strings back.
        saved = true;
        VarrowUidName = "daemon";
        VarrowHome = daemon->pw_dir;
        admin_uid = (int)daemon->pw_uid;
        Starter::step_id = step_id;
        // -1 stands for no exit yet, so a test can tell an exit with 0 from none.
        testStarter().exited = -1;
        enqueued::sent.clear();
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
        capture = new CapturePrinter();
        Printer::setDefPrinter(new QvPrinter(capture, flags));
        // Scripts running as daemon or nobody create files here; chmod, unlike a creation mode, is
        // not cut by the umask.
        ASSERT_EQ(0, chmod(dir.root().c_str(), 0777));
    }
    void TearDown() override {
        QvConfig::set_this_cluster(nullptr);
        Printer::setDefPrinter(nullptr);
        if (saved) {
            VarrowUidName = saved_admin;
            VarrowHome = saved_home;
        }
    }
    // A cluster with the given settings.
    void configure(const std::vector<std::pair<const char*, std::string>>& values) {
        Stanza read;
        read.kind = StanzaCluster;
        read.values["CLUSTER_NAME"].value = "here";
        // A name given twice keeps its last value, and a CLUSTER_NAME among the values replaces
        // "here".
        for (const auto& v : values) read.values[v.first].value = v.second.c_str();
        QvCluster* cluster = new QvCluster();
        cluster->initialize(read);
        QvConfig::set_this_cluster(cluster);
    }
    // An executable script of `body` ("" : no script, the empty path).
    std::string script(const std::string& name, const std::string& body) {
        if (body.empty()) return "";
        std::string path = dir.root() + "/" + name;
        // The temporary stream closes at the end of this statement; a script still open for
        // writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        EXPECT_EQ(0, chmod(path.c_str(), 0755));
        return path;
    }

    const char* step_id;
    DebugFlags flags;
    int uid = -1, gid = -1, admin_uid = -1;
    string saved_admin, saved_home;
    bool saved = false;
    ScratchDir dir;
    CapturePrinter* capture = nullptr;
};

#endif
