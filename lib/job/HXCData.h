// The printable names of the HX/C machine model: torus dimensions, midplane
// use, hardware states, node-board quadrants, port settings, connectivity
// letters and the default node configuration. Each program unit that
// includes this header has its own copy, built before main and never
// changed; any thread may read them.
#ifndef QV_JOB_HXC_DATA_H
#define QV_JOB_HXC_DATA_H

#include "util/EnumName.h"
#include "util/String.h"

enum hxc_connectivity_t { HXC_TORUS = 0, HXC_MESH = 1, HXC_EITHER = 2, HXC_NAV = 3 };

// The five torus dimensions.
static const string DIMENSION_STRINGS[] = {"A", "B", "C", "D", "E"};
static const string MIDPLANE_INUSE_STRINGS[] = {"NotInUse", "AllInUse", "Subdivided"};
static const string HARDWARE_STATE_STRINGS[] = {"AVAILABLE", "MISSING", "ERROR", "SERVICE"};
static const string NODEBOARD_QUADRANT_STRINGS[] = {"Q1", "Q2", "Q3", "Q4"};
static const string PORTS_SETTING_STRINGS[] = {"In", "Out", "Both"};
// By hxc_connectivity_t; HXC_NAV has no letter.
static const string CONNECTIVITY_LETTERS[] = {"T", "M", "E"};
// The printable name of a connectivity value; "UNKNOWN" outside the
// enumeration (a peer may send any number).
inline const char* enum_to_string(hxc_connectivity_t value) {
    static const char* const names[] = {"TORUS", "MESH", "EITHER", "NAV"};
    return enumName(names, (int)value);
}
// The compute-node kernel's default node configuration.
static const string HXC_NODE_CONFIGURATION_DEFAULT = "HOVDefault";

#endif
