/*
 * Stores a switch adapter's fabric connectivity values by index, reports whether one of them
 * equals 1, and defines the field tables, with the HFI adapter's chained to the switch adapter's.
 */
#include "config/QvAdapter.h"

int QvSwitchAdapter::fabricConnectivity(int index) const {
    // An index out of range reads as 0, which connectedToFabric() counts as not connected.
    if (index < 0 || index >= fabric_connectivity.size()) return 0;
    return const_cast<Vector<int>&>(fabric_connectivity)[index];
}

void QvSwitchAdapter::fabricConnectivity(const std::vector<int>& values) {
    // Clearing first makes the new values replace the old ones.
    fabric_connectivity.clear();
    for (int v : values) fabric_connectivity.insert(v);
}

int QvSwitchAdapter::connectedToFabric() const {
    for (int i = 0; i < fabricConnectivitySize(); i++)
        if (fabricConnectivity(i) == 1) return 1;
    return 0;
}

#define QV_FIELDS_CLASS QvSwitchAdapter
#define QV_FIELDS_BASE &QvAdapter::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/SwitchAdapterFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QvHFIAdapter
#define QV_FIELDS_BASE &QvSwitchAdapter::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/HFIAdapterFields.h"
#include "sdo/FieldTableDefinition.h"
