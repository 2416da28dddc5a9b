// A network adapter of a machine as its start daemon reports it: names,
// network type, interface address and netmask per socket family, and the
// heartbeat status its region manager sees, from which the connection
// state follows. An aggregate adapter (QvAggregateAdapter) manages member
// adapters and is never heartbeated itself. The switch adapters and their
// kinds (striped, InfiniBand, InfiniBand port, HFI) are told apart by
// isKindOf over the kind tree:
//
//   QvAdapter
//   +- QvAggregateAdapter
//   +- QvSwitchAdapter
//      +- QvStripedAdapter, QvInfiniBandAdapter, QvInfiniBandAdapterPort,
//         QvHFIAdapter
//
// Counted: the machine's adapter list holds one reference; the machine's
// lock guards it.
#ifndef QV_CONFIG_QV_ADAPTER_H
#define QV_CONFIG_QV_ADAPTER_H

#include <vector>

#include "config/HeartbeatStatus.h"
#include "fwork/SocketFamily.h"
#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"
#include "fwork/Vector.h"

class QvAdapter : public Context {
public:
    // The configuration and connection states of an adapter.
    enum AdapterStatus_t {
        ADAPTER_STATUS_GOOD = 0,
        ADAPTER_STATUS_NOT_CONNECTED = 1,
        ADAPTER_STATUS_NO_DYNAMIC_MACHINE = 2,
        ADAPTER_STATUS_NO_WKDL = 3,
        ADAPTER_STATUS_BAD_WKDL = 4,
        ADAPTER_STATUS_EADAPTER = 5,
        ADAPTER_STATUS_EINVAL = 6,
        ADAPTER_STATUS_EPERM = 7,
        ADAPTER_STATUS_VHMZAPI = 8,
        ADAPTER_STATUS_ESYSTEM = 9,
        ADAPTER_STATUS_EMEM = 10,
        ADAPTER_STATUS_EIO = 11,
        ADAPTER_STATUS_ELID = 12,
        ADAPTER_STATUS_EIOCTL = 13,
        ADAPTER_STATUS_EADAPTYPE = 14,
        ADAPTER_STATUS_BAD_WKDL_VERSION = 15,
        ADAPTER_STATUS_UNKNOWN = 16,
        ADAPTER_STATUS_NO_HBT = 17,
        ADAPTER_STATUS_BAD_HBT = 18,
        ADAPTER_STATUS_BAD_HBT_VERSION = 19,
        ADAPTER_STATUS_DOWN = 20,
        ADAPTER_STATUS_UNCONFIG = 21,
    };

    QvAdapter() {}
    QvAdapter(const QvAdapter&) = delete;
    QvAdapter& operator=(const QvAdapter&) = delete;

    int type() const override { return QV_ContextType; }
    int sub_type() const override { return QV_AdapterType; }
    const char* type_name() const override { return "QvAdapter"; }
    // 1 when the adapter is of kind `type` (a QV_Type) or of a kind below
    // it, else 0.
    virtual int isKindOf(int type) const { return type == QV_AdapterType; }
    bool isAggregate() const { return isKindOf(QV_AggregateAdapterType) == 1; }

    const string& adapterName() const { return adapter_name; }
    void adapterName(const string& v) { adapter_name = v; }
    const string& interfaceName() const { return interface_name; }
    void interfaceName(const string& v) { interface_name = v; }
    const string& networkType() const { return network_type; }
    void networkType(const string& v) { network_type = v; }
    // Empty for a family other than AfInet and AfInet6.
    string interfaceAddress(SocketFamily f) const;
    string interfaceNetmask(SocketFamily f) const;
    void interfaceAddress(SocketFamily f, const string& address, const string& netmask);

    // The accessors trace the state under D_HEARTBEAT (the heartbeat
    // status) or D_FULLDEBUG (the others) while the other flag is on.
    HeartbeatStatus_t adapterHeartbeatStatusValue() const;
    // An equal status changes nothing; another is stored and the
    // connection state derived again.
    void setAdapterHeartbeatStatusValue(HeartbeatStatus_t st);
    // Connected unless the heartbeat says down (its own or its region's).
    void evaluateAdapterConnectionStatus();
    AdapterStatus_t adapterConnectionStateValue() const;
    // The adapter's configuration as its start daemon reports it.
    AdapterStatus_t adapterConfigStateValue() const;
    void adapterConfigStateValue(AdapterStatus_t st) { config_state = st; }

    // Takes `from`'s reported values (names, type, addresses, states): an
    // adapter record of a daemon keeps its own copy of a reported one.
    void copyReportedValues(const QvAdapter& from);

    // The adapter's line in the machine listings: the name, then in
    // parentheses the network type, interface name and interface address
    // (internet, else internet6), and with `withState` the connection
    // state's name: "eth0(ethernet,eth0,10.0.0.1,READY)". Replaces `out`.
    string& format(string& out, int withState) const;

    static const char* heartbeatStatusName(int st);
    // "READY", "ErrNotConnected", ... for the states; "NOT READY" for
    // ADAPTER_STATUS_UNKNOWN and any value outside the enumeration.
    static const char* adapterStatusName(int st);

    int routeFastPath(QvStream& stream) override { return routeEntriesFast(stream); }

#define QV_FIELDS_FILE "sdo/fields/AdapterFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class QvAggregateAdapter : public QvAdapter {
public:
    QvAggregateAdapter() {}
    int sub_type() const override { return QV_AggregateAdapterType; }
    const char* type_name() const override { return "QvAggregateAdapter"; }
    int isKindOf(int type) const override { return type == QV_AggregateAdapterType || QvAdapter::isKindOf(type); }

    const std::vector<QvAdapter*>& memberAdapters() const { return members.entries(); }
    // Takes a reference on `a`.
    void addMemberAdapter(QvAdapter* a) { members.append(a); }

#define QV_FIELDS_FILE "sdo/fields/AggregateAdapterFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// The switch adapters: a plain adapter with the network it is on and its
// fabric connectivity (QvSwitchAdapter.cpp).
class QvSwitchAdapter : public QvAdapter {
public:
    int sub_type() const override { return QV_SwitchAdapterType; }
    const char* type_name() const override { return "QvSwitchAdapter"; }
    int isKindOf(int type) const override { return type == QV_SwitchAdapterType || QvAdapter::isKindOf(type); }

    unsigned long long networkId() const { return (unsigned long long)network_id; }
    void networkId(unsigned long long id) { network_id = (long long)id; }
    // One value a fabric plane, 1 when the adapter is connected there.
    int fabricConnectivitySize() const { return fabric_connectivity.size(); }
    // 0 for an index outside the values.
    int fabricConnectivity(int index) const;
    void fabricConnectivity(const std::vector<int>& values);
    // 1 when any fabric plane is connected.
    int connectedToFabric() const;

#define QV_FIELDS_FILE "sdo/fields/SwitchAdapterFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class QvStripedAdapter : public QvSwitchAdapter {
public:
    int sub_type() const override { return QV_StripedAdapterType; }
    const char* type_name() const override { return "QvStripedAdapter"; }
    int isKindOf(int type) const override { return type == QV_StripedAdapterType || QvSwitchAdapter::isKindOf(type); }
};

class QvInfiniBandAdapter : public QvSwitchAdapter {
public:
    int sub_type() const override { return QV_InfiniBandAdapterType; }
    const char* type_name() const override { return "QvInfiniBandAdapter"; }
    int isKindOf(int type) const override {
        return type == QV_InfiniBandAdapterType || QvSwitchAdapter::isKindOf(type);
    }
};

class QvInfiniBandAdapterPort : public QvSwitchAdapter {
public:
    int sub_type() const override { return QV_InfiniBandAdapterPortType; }
    const char* type_name() const override { return "QvInfiniBandAdapterPort"; }
    int isKindOf(int type) const override {
        return type == QV_InfiniBandAdapterPortType || QvSwitchAdapter::isKindOf(type);
    }
};

class QvHFIAdapter : public QvSwitchAdapter {
public:
    int sub_type() const override { return QV_HFIAdapterType; }
    const char* type_name() const override { return "QvHFIAdapter"; }
    int isKindOf(int type) const override { return type == QV_HFIAdapterType || QvSwitchAdapter::isKindOf(type); }

    int collectiveGroups() const { return collective_groups; }
    void collectiveGroups(int count) { collective_groups = count; }

#define QV_FIELDS_FILE "sdo/fields/HFIAdapterFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// A machine's adapter list: nothing is written while it is empty, so
// records without adapters code as before.
struct QvAdapterListCoding {
    typedef QvCountedList<QvAdapter> value_type;
    static Element* fetch(const value_type& v) {
        return v.size() == 0 ? nullptr : QvCountedListCoding<QvAdapter>::fetch(v);
    }
    static int insert(value_type& v, Element* e) { return QvCountedListCoding<QvAdapter>::insert(v, e); }
    static int decode(value_type& v, QvStream& stream) { return QvCountedListCoding<QvAdapter>::decode(v, stream); }
};

// The refresh mark of a machine record: written only while it is set.
struct QvAdapterRefreshCoding {
    typedef int value_type;
    static Element* fetch(const int& v) { return v == 0 ? nullptr : QvIntCoding::fetch(v); }
    static int insert(int& v, Element* e) { return QvIntCoding::insert(v, e); }
    static int decode(int& v, QvStream& stream) { return QvIntCoding::decode(v, stream); }
};

#endif
