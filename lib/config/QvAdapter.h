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

#include "config/HeartbeatStatus.h"
#include "fwork/SocketFamily.h"
#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"

class QvAdapter : public Context {
public:
    enum AdapterStatus_t { ADAPTER_STATUS_GOOD = 0, ADAPTER_STATUS_NOT_CONNECTED = 1 };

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

    HeartbeatStatus_t adapterHeartbeatStatusValue() const { return (HeartbeatStatus_t)heartbeat_status; }
    // An equal status changes nothing; another is stored and the
    // connection state derived again.
    void setAdapterHeartbeatStatusValue(HeartbeatStatus_t st);
    // Connected unless the heartbeat says down (its own or its region's).
    void evaluateAdapterConnectionStatus();
    AdapterStatus_t adapterConnectionStateValue() const { return (AdapterStatus_t)connection_state; }

    static const char* heartbeatStatusName(int st);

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

// The switch adapters. Their own data is not carried yet: they code as a
// plain adapter under their own type.
class QvSwitchAdapter : public QvAdapter {
public:
    int sub_type() const override { return QV_SwitchAdapterType; }
    const char* type_name() const override { return "QvSwitchAdapter"; }
    int isKindOf(int type) const override { return type == QV_SwitchAdapterType || QvAdapter::isKindOf(type); }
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
