#include "config/QvAdapter.h"

#include "sdo/ContextFactory.h"
#include "util/Dprintf.h"

namespace {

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

void QvAdapter::setAdapterHeartbeatStatusValue(HeartbeatStatus_t st) {
    if (st == heartbeat_status) return;
    dprintfx(D_HEARTBEAT, "HB: %s: %s heartbeat state is being changed from %s to %s\n", __PRETTY_FUNCTION__,
             adapter_name.c_str(), heartbeatStatusName(heartbeat_status), heartbeatStatusName(st));
    heartbeat_status = st;
    evaluateAdapterConnectionStatus();
}

void QvAdapter::evaluateAdapterConnectionStatus() {
    bool down = heartbeat_status == HB_DOWN || heartbeat_status == HB_REGION_DOWN;
    connection_state = down ? ADAPTER_STATUS_NOT_CONNECTED : ADAPTER_STATUS_GOOD;
}

#define QV_FIELDS_CLASS QvAdapter
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/AdapterFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QvAggregateAdapter
#define QV_FIELDS_BASE &QvAdapter::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/AggregateAdapterFields.h"
#include "sdo/FieldTableDefinition.h"
