// The fixture of the manager role tests on the in-process master with the
// test's Env: each role's list set on the configuration, the configuration
// read as one host with the role timers stopped (a test runs their action
// by hand), and the clock moved only through the Env.
#ifndef QV_MASTER_ROLES_MANAGER_ROLE_FIXTURE_H
#define QV_MASTER_ROLES_MANAGER_ROLE_FIXTURE_H

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ManagerRole.h"
#include "MasterFixture.h"
#include "support/TestEnv.h"
#include "thread/SemaphoreConfig.h"
#include "util/ManagerRecordFiles.h"

namespace qvharness {

enum Role { CM_R, RESD_R, REGMGR_R };
const ManagerRole* const ROLES[] = {&CM_ROLE, &RESD_ROLE, &REGMGR_ROLE};
// The programs' settings of each role's daemon.
const char* const PROGRAMS[] = {"CENTRAL_MANAGER", "RESOURCE_MGR", "REGION_MGR"};
const char* const LISTS[] = {"CENTRAL_MANAGER_LIST", "RESOURCE_MGR_LIST", "REGION_MGR_LIST"};
const char* const RECORD_FILES[] = {"Quivr_CM", "Quivr_RESD", "Quivr_REGMGR"};
const int HEARTBEAT = 10;  // seconds
const int RETRIES = 3;     // the silence limit: 30 seconds

class ManagerRoleTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        chmod(tree.path("communication").c_str(), 0777);
        master().NotFlag = 0;
        master().terminateDaemons();
        // The timers were made on the system's Env: stopped, then set again
        // on the test's by the configuration.
        master().stopTimers();
        env.reset(new TestEnv());
        for (const char* kind : PROGRAMS) {
            config.set(kind, "/bin/true");
            config.set(std::string(kind) + "_LOG", tree.log() + "/" + kind + "Log");
        }
        config.set("FAILOVER_HEARTBEAT_INTERVAL", std::to_string(HEARTBEAT));
        config.set("FAILOVER_HEARTBEAT_RETRIES", std::to_string(RETRIES));
        config.set("RAS_LOG_DIRECTORY", tree.log());
        config.set("RESOURCE_MGR_LIST", "");
        config.set("CENTRAL_MANAGER_LIST", "");
        config.setMachines({"hostA", "hostB", "hostC"});
        master().oldest_RESD_version = -1;
    }
    void TearDown() override {
        if (env) {
            master().stopTimers();
            // The RAS timer runs while a role is taken part in; it too is on
            // the test's clock.
            master()._ras_timer.update_interval(0);
            for (IntervalTimer* timer : std::vector<IntervalTimer*>{
                     &master().theRestartTimer, &master().theCMRTimer, &master().theRESDRTimer,
                     &master().theRegMgrRTimer, &master().theScheddHostTimer, &master()._ras_timer})
                timer->wait_till_inactive();
            master().terminateDaemons();
            env.reset();
        }
        MasterFixture::TearDown();
    }

    // The role's list on the configuration: the cluster's, or the region
    // "east" of every machine for the region manager.
    void listFor(Role role, const std::string& names) {
        if (role != REGMGR_R) {
            config.set(LISTS[role], names);
            return;
        }
        for (const char* host : {"hostA", "hostB", "hostC"}) config.setMachineLines(host, {"region = east"});
        config.addStanza("east", {"type = region", "region_mgr_list = " + names});
    }
    // As hostA reads its configuration; the role timers then are stopped,
    // so that a test runs their action by hand.
    void readAs(const std::string& host, bool keep_timers = false) {
        ASSERT_NO_FATAL_FAILURE(readParameters(host));
        if (keep_timers) return;
        master().theCMRTimer.update_interval(0);
        master().theRESDRTimer.update_interval(0);
        master().theRegMgrRTimer.update_interval(0);
    }
    // With the configuration lock shared, as the timer and transaction
    // threads hold it.
    void underReadLock(const std::function<void()>& work) {
        SemaphoreConfig::lockConfigRead("ManagerRoleTest");
        work();
        SemaphoreConfig::unlockConfig("ManagerRoleTest");
    }
    void advanceSeconds(int s) { EXPECT_TRUE(env->advance((int64_t)s * 1000)); }
    time_t now() { return env->wallSeconds(); }

    std::vector<std::string> listNames(const ManagerRole& r) {
        std::vector<std::string> names;
        for (int i = 0; i < master().*r.count; i++) names.push_back((master().*r.list)[i].name.c_str());
        return names;
    }
    std::vector<int> entryStates(const ManagerRole& r) {
        std::vector<int> states;
        for (int i = 0; i < master().*r.count; i++) states.push_back((master().*r.list)[i].state);
        return states;
    }
    std::vector<TestEnv::Spawn> spawnsOf(const std::string& name) {
        std::vector<TestEnv::Spawn> found;
        for (const TestEnv::Spawn& s : env->spawns())
            if (!s.argv.empty() && s.argv[0] == name) found.push_back(s);
        return found;
    }
    std::string recordFile() { return tree.log() + "/" + CM_RECORD_FILE; }

    std::unique_ptr<TestEnv> env;
};

}  // namespace qvharness

#endif
