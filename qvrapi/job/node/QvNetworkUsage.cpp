/*
 * Starts a network usage as IP over Ethernet and routes its fields over a stream through
 * routeEntriesFast().
 */
#include "job/QvNetworkUsage.h"

QvNetworkUsage::QvNetworkUsage() {
    _subsystem = IP;
    _network_type = ETHERNET_NETWORK;
}

int QvNetworkUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS QvNetworkUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/NetworkUsageFields.h"
#include "sdo/FieldTableDefinition.h"
