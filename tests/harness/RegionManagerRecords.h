// What a region manager sends the resource manager, as the tests of both
// daemons code it (the fake region managers of the resource manager's tests
// send it, the region manager's tests compare its bodies with it): the
// notice's region (189), the heartbeat report (206: a machine count, then
// each machine's name and record) and the forwarded start daemon
// information (228: machine groups with their members' data, then "END"),
// coded as the region manager codes them.
#ifndef QV_TESTS_HARNESS_REGION_MANAGER_RECORDS_H
#define QV_TESTS_HARNESS_REGION_MANAGER_RECORDS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "config/QvAdapter.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvRegion.h"
#include "config/StanzaTree.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"

namespace qvharness {

// A region as a region manager announces it, with its heartbeat values.
inline QvRegion* noticeRegion(const std::string& name, int interval, int retries) {
    QvRegion* region = new QvRegion;
    region->setName(name.c_str());
    Stanza read;
    read.values["ADAPTER_HEARTBEAT_INTERVAL"].value = std::to_string(interval).c_str();
    read.values["ADAPTER_HEARTBEAT_RETRIES"].value = std::to_string(retries).c_str();
    region->initialize(read);
    return region;
}

// A region manager on `host` announces itself for `region` (189) to the
// resource manager at `address`, which then serves it as the region's
// active manager; true when the notice went out whole. The notice's
// heartbeat values are `interval` and `retries` (0: the daemon's defaults).
inline bool sendRegionManagerNotice(LoopbackBlock& block, const std::string& host, const std::string& region,
                                    const std::string& address, int port, int interval = 0, int retries = 0) {
    QvRegion* notice = noticeRegion(region, interval, retries);
    Header h;
    h.destination = QV_XactResd;
    FakePeer peer(block, host);
    bool sent = peer.connect(address, port) &&
                peer.send(RegMgrNotifyCmd, Body().object(*notice, 230, routeWord(QV_XactRegMgr, QV_XactResd, RegMgrNotifyCmd)),
                          h) &&
                peer.sendEndOfTransmission();
    delete notice;
    return sent;
}

struct HeartbeatMachine {
    std::string name;
    const char* state = "Idle";
    HeartbeatStatus_t adapter_status = HB_UP;
};

// One machine record of a report: its state and one adapter eth0 with an
// internet address.
inline void addHeartbeatRecord(QvMachine& machine, const HeartbeatMachine& m) {
    machine.setName(m.name.c_str());
    machine.set_startd_state(m.state);
    QvAdapter* eth = new QvAdapter;
    eth->adapterName("eth0");
    eth->networkType("ethernet");
    eth->interfaceAddress(AfInet, "10.0.0.1", "255.0.0.0");
    eth->setAdapterHeartbeatStatusValue(m.adapter_status);
    machine.addAdapter(eth);
}

inline std::vector<unsigned char> heartbeatReport(const std::vector<HeartbeatMachine>& machines) {
    datum data{nullptr, 0};
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactRegMgr, QV_XactResd, SendHeartbeatStatusCmd));
        int count = (int)machines.size();
        EXPECT_EQ(1, stream.route(count));
        for (const HeartbeatMachine& m : machines) {
            string name(m.name.c_str());
            EXPECT_EQ(1, stream.route(name));
            QvMachine machine;
            addHeartbeatRecord(machine, m);
            EXPECT_EQ(1, machine.route(stream));
        }
        EXPECT_EQ(1, stream.close());
    }
    std::vector<unsigned char> bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

// A start daemon's adapter list (120): its machine record with the adapter.
inline std::vector<unsigned char> adapterListRecord(const HeartbeatMachine& m) {
    datum data{nullptr, 0};
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactStartd, QV_XactResd, SendAllAdapters));
        QvMachine machine;
        addHeartbeatRecord(machine, m);
        EXPECT_EQ(1, machine.route(stream));
        EXPECT_EQ(1, stream.close());
    }
    std::vector<unsigned char> bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

struct ForwardedMachine {
    std::string name;
    const char* state = "Idle";
    bool full_adapters = false;  // carries its whole adapter list
};

struct ForwardedGroup {
    std::string name;
    std::vector<ForwardedMachine> machines;
};

// A region manager's forward: each group's name and the group with its
// members' data, then "END" unless `with_end` is false.
inline std::vector<unsigned char> forwardedStartdInfo(const std::vector<ForwardedGroup>& groups,
                                                      bool with_end = true) {
    datum data{nullptr, 0};
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactRegMgr, QV_XactResd, ForwardStartdInfoTransaction));
        for (const ForwardedGroup& g : groups) {
            string name(g.name.c_str());
            EXPECT_EQ(1, stream.route(name));
            QvMachineGroup group;
            group.setName(g.name.c_str());
            std::vector<QvMachine*> members;
            for (const ForwardedMachine& f : g.machines) {
                // Counted: the group's coding takes and gives back references.
                QvMachine* m = new QvMachine;
                m->get_ref("forwardedStartdInfo");
                HeartbeatMachine record{f.name, f.state};
                addHeartbeatRecord(*m, record);
                m->set_cpus(4);
                if (f.full_adapters) m->refreshAdapterList(1);
                group.add_member_machine(m);
                members.push_back(m);
            }
            EXPECT_EQ(1, group.route(stream));
            for (QvMachine* m : members) {
                group.remove_member_machine(m);
                m->rel_ref("forwardedStartdInfo");
            }
        }
        if (with_end) {
            string end("END");
            EXPECT_EQ(1, stream.route(end));
        }
        EXPECT_EQ(1, stream.close());
    }
    std::vector<unsigned char> bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

}  // namespace qvharness

#endif
