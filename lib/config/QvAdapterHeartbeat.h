// A start daemon's heartbeat map, as its region manager sends it (190): the
// UDP port and the interval of the heartbeats and the pairs (the start
// daemon's interface address, the region manager's interface address) along
// which they go. Counted; its own lock guards the values.
//
// Its compact coding (routeFastPath): the port and the interval as XDR ints,
// then the pair list (RoutableContainer of string pairs). Decoding reads the
// same into the map.
#ifndef QV_CONFIG_QV_ADAPTER_HEARTBEAT_H
#define QV_CONFIG_QV_ADAPTER_HEARTBEAT_H

#include <utility>
#include <vector>

#include "sdo/Context.h"
#include "util/DebugFlags.h"
#include "util/RoutableContainer.h"
#include "util/String.h"

class QvAdapterHeartbeat : public Context {
public:
    typedef std::pair<string, string> HeartbeatPair;
    typedef RoutableContainer<std::vector<HeartbeatPair>, HeartbeatPair> PairList;

    QvAdapterHeartbeat() {}
    const char* type_name() const override { return "QvAdapterHeartbeat"; }

    // Appends (startd interface address, region manager interface address).
    void insertHeartbeatPair(const string& startd_address, const string& regmgr_address);
    void setAdapterHeartbeatPort(int port);
    void setAdapterHeartbeatInterval(int seconds);

    int adapterHeartbeatPort();
    int adapterHeartbeatInterval();
    std::vector<HeartbeatPair> heartbeatPairs();

    // The map's values under `flags`: "HB:dump:" lines.
    void dump(DebugFlags flags);

    // The subnet of an interface: `address` masked by `netmask`, both texts
    // of `family` (AF_INET or AF_INET6), into the first 4 or 16 bytes of
    // `subnet` (the rest zeroed). 1; -1 when either text is no address of
    // the family (an empty one included) or the family is neither.
    enum { SUBNET_BYTES = 16 };
    static int getSubnet(const char* address, const char* netmask, unsigned char subnet[SUBNET_BYTES], int family);
    // 1 when the two subnets are the same in `family` (its 4 or 16 bytes
    // compared), else 0; 0 for any other family.
    static int matchSubnet(const unsigned char* a, const unsigned char* b, int family);

    int routeFastPath(QvStream& stream) override;

private:
    Semaphore hb_lock{1, 0};  // guards the members below
    int port = 0;
    int interval = 0;
    PairList pairs;
};

#endif
