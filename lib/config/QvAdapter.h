// A network adapter of a machine as its start daemon reports it: names,
// network type, interface address and netmask per socket family, and the
// heartbeat status its region manager sees, from which the connection
// state follows. An aggregate adapter (QvAggregateAdapter) manages member
// adapters and is never heartbeated itself. Counted: the machine's adapter
// list holds one reference; the machine's lock guards it.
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
    bool isAggregate() const { return sub_type() == QV_AggregateAdapterType; }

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

    const std::vector<QvAdapter*>& memberAdapters() const { return members.entries(); }
    // Takes a reference on `a`.
    void addMemberAdapter(QvAdapter* a) { members.append(a); }

#define QV_FIELDS_FILE "sdo/fields/AggregateAdapterFields.h"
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
