// The fixture of the adapter status table's tests in one process: the
// region manager's classes on the test's loopback block, its own machine
// (hostA) given four interfaces by the test's interface source: .1/25 and
// .129/25 of the block and 10.9.0.1 and 10.9.0.2 on 10.9.0.0/16. The start
// daemons (hostC, hostD) send their adapter lists through the local
// transaction of 120 and hear their heartbeat maps as FakeRegionStartds on
// their STARTD_STREAM_PORT. Every test starts from an empty table.
#ifndef QV_REGMGR_REG_MGR_ADAPTER_TEST_H
#define QV_REGMGR_REG_MGR_ADAPTER_TEST_H

#include <gtest/gtest.h>
#include <net/if.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeRegionStartds.h"
#include "RegMgrAdapter.h"
#include "RegMgrInProcessTest.h"
#include "RegMgrMachine.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "SubnetText.h"
#include "config/QvAdapterConfig.h"
#include "config/QvAdapterHeartbeat.h"
#include "thread/LockTrace.h"

namespace qvharness {

class RegMgrAdapterTest : public RegMgrInProcessTest {
protected:
    RegMgrAdapterTest() : startds(block, "hostA", 9680) {
        std::string p = block.prefix();
        std::shared_ptr<std::atomic<bool>> up = eth1_up;
        QvAdapterConfig::installSource([p, up](std::vector<QvAdapterConfig::Interface>& out) {
            auto add = [&](const char* name, const std::string& address, const char* mask) {
                QvAdapterConfig::Interface i;
                i.name = name;
                i.flags = strcmp(name, "eth1") == 0 && !up->load() ? IFF_UP : IFF_UP | IFF_RUNNING;
                i.family = AF_INET;
                i.address = address.c_str();
                i.netmask = mask;
                out.push_back(i);
            };
            add("eth0", p + "1", "255.255.255.128");
            add("eth1", p + "129", "255.255.255.128");
            add("eth2", "10.9.0.1", "255.255.0.0");
            add("eth3", "10.9.0.2", "255.255.0.0");
            return true;
        });
    }
    void SetUp() override {
        RegMgrInProcessTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        regmgr().stopStartdTimers();
        for (const char* host : {"hostA", "hostB", "hostC", "hostD"}) leaveMonitoring(host);
        regmgr()._regionMachineNames.resize(0);
    }
    void TearDown() override {
        QvAdapterConfig::installSource(nullptr);
        RegMgrInProcessTest::TearDown();
    }

    std::string at(int host) const { return block.prefix() + std::to_string(host); }

    static RegMgrMachine* record(const char* host) { return dynamic_cast<RegMgrMachine*>(Machine::get_machine(host)); }

    // `host`'s 120 applied as its local transaction applies it.
    static int sendAdapters(const char* host, const std::vector<ReportedAdapter>& adapters) {
        std::vector<unsigned char> bytes = FakeRegionStartds::adapterList(host, adapters);
        datum* data = new datum;
        data->dsize = (int)bytes.size();
        data->dptr = (char*)malloc(bytes.size());
        memcpy(data->dptr, bytes.data(), bytes.size());
        SendAllAdaptersLocalTransaction t(record(host), data);
        t.do_command();
        return t.getStatus();
    }
    // 201: the machine's records out under its lock.
    static void leaveMonitoring(const char* host) {
        RegMgrMachine* m = record(host);
        m->lockMachine("test");
        RegMgrAdapter::removeAllAdaptersOfMachine(m);
        m->unlockMachine("test");
        regmgr().removeRegionMachine(string(host));
    }
    // What the status tick does to a silent interface: down, counted so.
    // False when the table has no such record.
    static bool goesDown(const std::string& address) {
        RegMgrDaemon::AdapterStatusPath& table = regmgr().adapterStatusTable();
        SEM_READ_LOCK(table.lock, "test");
        RegMgrAdapter* a = table.do_find(const_cast<char*>(address.c_str()));
        if (a != nullptr) {
            a->lock->p();
            unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
            if (a->subnet(AfInet, in))
                regmgr().interfaceStatusChangeOnSubnet(in, a->adapterHeartbeatStatusValue(), HB_DOWN, AfInet);
            a->setAdapterHeartbeatStatusValue(HB_DOWN);
            a->lock->v();
            a->rel_ref("test");
        }
        SEM_UNLOCK(table.lock, "test");
        return a != nullptr;
    }

    struct Watched {
        std::string address, adapter, machine;
        HeartbeatStatus_t status;
        long last;
        int missed;
        std::string subnet;
        bool operator==(const Watched& o) const {
            return address == o.address && adapter == o.adapter && machine == o.machine && status == o.status;
        }
    };
    // The table's records in table order.
    static std::vector<Watched> table() {
        std::vector<Watched> out;
        RegMgrDaemon::AdapterStatusPath& t = regmgr().adapterStatusTable();
        SEM_READ_LOCK(t.lock, "test");
        BT_Path::Levels stack(0, 5);
        for (RegMgrAdapter* a = t.Path.locate_first(stack); a != nullptr; a = t.Path.locate_next(stack)) {
            a->lock->pr();
            unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
            std::string subnet = a->subnet(AfInet, in) ? subnetText(in, AfInet).c_str() : "";
            out.push_back({a->interfaceAddress(AfInet).c_str(), a->adapterName().c_str(),
                           a->machine() != nullptr ? a->machine()->getName().c_str() : "",
                           a->adapterHeartbeatStatusValue(), a->lastHeartbeatTime(), a->getMissedCount(), subnet});
            a->lock->v();
        }
        SEM_UNLOCK(t.lock, "test");
        return out;
    }

    // Counts per subnet: unknown, up, down, total.
    typedef std::map<std::string, std::vector<int>> Counts;
    // What the trackers hold, those left empty included.
    static Counts trackerCounts(std::map<std::string, bool>* up = nullptr) {
        Counts out;
        for (const RegMgrDaemon::SubnetTracker& t : regmgr().subnetTrackers()) {
            out[t._subnetId.c_str()] = {t._unknownInterfaces, t._upInterfaces, t._downInterfaces, t._totalInterfaces};
            if (up != nullptr) (*up)[t._subnetId.c_str()] = t._subnetUP;
        }
        return out;
    }
    // What the records' statuses say, for the subnets of `trackers`.
    static Counts statusCounts(const Counts& trackers) {
        Counts out;
        for (const auto& t : trackers) out[t.first] = {0, 0, 0, 0};
        for (const Watched& w : table()) {
            std::vector<int>& c = out[w.subnet];
            if (c.empty()) c = {0, 0, 0, 0};
            if (w.status == HB_UNKNOWN) c[0]++;
            if (w.status == HB_UP) c[1]++;
            if (w.status == HB_DOWN) c[2]++;
            c[3]++;
        }
        return out;
    }

    static ReportedAdapter plain(const char* name, const std::string& address, const char* mask = "255.255.255.128") {
        return ReportedAdapter{name, address, mask, {}};
    }

    // The own eth1's link is running (else only up).
    std::shared_ptr<std::atomic<bool>> eth1_up = std::make_shared<std::atomic<bool>>(true);
    FakeRegionStartds startds;
};

}  // namespace qvharness

#endif
