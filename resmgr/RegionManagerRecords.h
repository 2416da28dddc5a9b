// What the tests' fake region managers send the resource manager: the
// notice's region (189) and the heartbeat report (206: a machine count,
// then each machine's name and record), coded as the region manager codes
// them.
#ifndef QV_RESMGR_REGION_MANAGER_RECORDS_H
#define QV_RESMGR_REGION_MANAGER_RECORDS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/QvAdapter.h"
#include "config/QvMachine.h"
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

}  // namespace qvharness

#endif
