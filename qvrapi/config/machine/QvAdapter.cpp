/*
 * Holds an adapter's names, addresses and states, and turns the states into words for logs and
 * listings. A changed heartbeat state sets the connection state as well, while copyReportedValues
 * takes both over as they were reported. Static registration lets ContextFactory make each kind of
 * adapter from its type, and the field tables tie the classes to their lists of fields. The
 * methods here take no lock of their own.
 */
#include "config/QvAdapter.h"

#include "sdo/ContextFactory.h"
#include "util/Dprintf.h"

namespace {

// The constructor does the registering, so defining the one static object is enough to have it
// done during static initialization, with no call from elsewhere.
struct Allocators {
    Allocators() {
        ContextFactory::add_context_allocator(QV_AdapterType, []() -> Context* { return new QvAdapter; });
        ContextFactory::add_context_allocator(QV_AggregateAdapterType,
                                              []() -> Context* { return new QvAggregateAdapter; });
        ContextFactory::add_context_allocator(QV_SwitchAdapterType, []() -> Context* { return new QvSwitchAdapter; });
        ContextFactory::add_context_allocator(QV_StripedAdapterType,
                                              []() -> Context* { return new QvStripedAdapter; });
        ContextFactory::add_context_allocator(QV_InfiniBandAdapterType,
                                              []() -> Context* { return new QvInfiniBandAdapter; });
        ContextFactory::add_context_allocator(QV_InfiniBandAdapterPortType,
                                              []() -> Context* { return new QvInfiniBandAdapterPort; });
        ContextFactory::add_context_allocator(QV_HFIAdapterType, []() -> Context* { return new QvHFIAdapter; });
    }
} installed;

}  // namespace

// A family other than AfInet and AfInet6 gives an empty string, the same as an address that was
// not set.
string QvAdapter::interfaceAddress(SocketFamily f) const {
    if (f == AfInet) return address_ipv4;
    if (f == AfInet6) return address_ipv6;
    return string();
}

string QvAdapter::interfaceNetmask(SocketFamily f) const {
    if (f == AfInet) return netmask_ipv4;
    if (f == AfInet6) return netmask_ipv6;
    return string();
}

// Address and netmask are replaced together, so that the pair stays matched within its family. Any
// other family changes nothing.
void QvAdapter::interfaceAddress(SocketFamily f, const string& address, const string& netmask) {
    if (f == AfInet) {
        address_ipv4 = address;
        netmask_ipv4 = netmask;
    } else if (f == AfInet6) {
        address_ipv6 = address;
        netmask_ipv6 = netmask;
    }
}

const char* QvAdapter::heartbeatStatusName(int st) {
    switch (st) {
    case HB_UP: return "HB_UP";
    case HB_DOWN: return "HB_DOWN";
    case HB_REGION_DOWN: return "HB_REGION_DOWN";
    default: return "HB_UNKNOWN";
    }
}

// Several codes share a word, so a word cannot be turned back into one code: both
// ADAPTER_STATUS_EIO and ADAPTER_STATUS_DOWN read ErrDown. A code not listed here reads NOT READY.
const char* QvAdapter::adapterStatusName(int st) {
    switch (st) {
    case ADAPTER_STATUS_GOOD: return "READY";
    case ADAPTER_STATUS_NOT_CONNECTED: return "ErrNotConnected";
    case ADAPTER_STATUS_NO_DYNAMIC_MACHINE: return "ErrNotInitialized";
    case ADAPTER_STATUS_NO_WKDL:
    case ADAPTER_STATUS_BAD_WKDL: return "ErrWKDL";
    case ADAPTER_STATUS_EADAPTER:
    case ADAPTER_STATUS_ELID: return "ErrAdapter";
    case ADAPTER_STATUS_EINVAL:
    case ADAPTER_STATUS_ESYSTEM:
    case ADAPTER_STATUS_EMEM:
    case ADAPTER_STATUS_EIOCTL: return "ErrInternal";
    case ADAPTER_STATUS_EPERM: return "ErrPerm";
    case ADAPTER_STATUS_VHMZAPI: return "ErrVHMZ";
    case ADAPTER_STATUS_EIO:
    case ADAPTER_STATUS_DOWN: return "ErrDown";
    case ADAPTER_STATUS_EADAPTYPE: return "ErrType";
    case ADAPTER_STATUS_BAD_WKDL_VERSION: return "ErrWKDLVersion";
    case ADAPTER_STATUS_NO_HBT:
    case ADAPTER_STATUS_BAD_HBT: return "ErrHBT";
    case ADAPTER_STATUS_BAD_HBT_VERSION: return "ErrHBTVersion";
    case ADAPTER_STATUS_UNCONFIG: return "ErrNotConfigured";
    default: return "NOT READY";
    }
}

HeartbeatStatus_t QvAdapter::adapterHeartbeatStatusValue() const {
    if (dprintf_enabled(D_FULLDEBUG))
        dprintfx(D_HEARTBEAT, "HB: %s: %s heartbeat state is %s\n", __PRETTY_FUNCTION__, adapter_name.c_str(),
                 heartbeatStatusName(heartbeat_status));
    return (HeartbeatStatus_t)heartbeat_status;
}

QvAdapter::AdapterStatus_t QvAdapter::adapterConnectionStateValue() const {
    if (dprintf_enabled(D_HEARTBEAT))
        dprintfx(D_FULLDEBUG, "%s: %s connection state is %s\n", __PRETTY_FUNCTION__, adapter_name.c_str(),
                 adapterStatusName(connection_state));
    return (AdapterStatus_t)connection_state;
}

QvAdapter::AdapterStatus_t QvAdapter::adapterConfigStateValue() const {
    if (dprintf_enabled(D_HEARTBEAT))
        dprintfx(D_FULLDEBUG, "%s: %s config state is %s\n", __PRETTY_FUNCTION__, adapter_name.c_str(),
                 adapterStatusName(config_state));
    return (AdapterStatus_t)config_state;
}

void QvAdapter::setAdapterHeartbeatStatusValue(HeartbeatStatus_t st) {
    // An unchanged heartbeat leaves the connection state alone too, even one that
    // copyReportedValues brought in.
    if (st == heartbeat_status) return;
    if (dprintf_enabled(D_FULLDEBUG))
        dprintfx(D_HEARTBEAT, "HB: %s: %s heartbeat state is being changed from %s to %s\n", __PRETTY_FUNCTION__,
                 adapter_name.c_str(), heartbeatStatusName(heartbeat_status), heartbeatStatusName(st));
    // Stored before the evaluation, which reads this field rather than taking an argument.
    heartbeat_status = st;
    evaluateAdapterConnectionStatus();
}

// Assigns the states directly instead of calling the heartbeat setter, which would replace the
// reported connection state with one worked out here.
void QvAdapter::copyReportedValues(const QvAdapter& from) {
    adapter_name = from.adapter_name;
    interface_name = from.interface_name;
    network_type = from.network_type;
    address_ipv4 = from.address_ipv4;
    netmask_ipv4 = from.netmask_ipv4;
    address_ipv6 = from.address_ipv6;
    netmask_ipv6 = from.netmask_ipv6;
    heartbeat_status = from.heartbeat_status;
    connection_state = from.connection_state;
    config_state = from.config_state;
}

void QvAdapter::evaluateAdapterConnectionStatus() {
    // Just these two states count as down. Any other heartbeat, an unknown one included, makes the
    // connection good: HB_REGION_DOWN ends up as ErrNotConnected in text, HB_UP as READY.
    bool down = heartbeat_status == HB_DOWN || heartbeat_status == HB_REGION_DOWN;
    connection_state = down ? ADAPTER_STATUS_NOT_CONNECTED : ADAPTER_STATUS_GOOD;
}

// The three macros are the parameters of the header that follows, and are defined afresh for each
// class before it is included again.
#define QV_FIELDS_CLASS QvAdapter
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/AdapterFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QvAggregateAdapter
// Names the table of QvAdapter as the base, so the aggregate's table adds to the plain adapter's
// fields instead of repeating them.
#define QV_FIELDS_BASE &QvAdapter::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/AggregateAdapterFields.h"
#include "sdo/FieldTableDefinition.h"

string& QvAdapter::format(string& out, int withState) const {
    // The IPv6 address is shown only when there is no IPv4 one.
    string address = address_ipv4.length() > 0 ? address_ipv4 : address_ipv6;
    out = adapter_name;
    out += "(";
    out += network_type;
    out += ",";
    out += interface_name;
    out += ",";
    out += address;
    if (withState) {
        out += ",";
        out += adapterStatusName(adapterConnectionStateValue());
    }
    out += ")";
    return out;
}
