// The listings of a machine's consumable resources (-R) and MCMs (-M), with
// the machine names they decorate with the start daemon's state.
#ifndef QV_COMMANDS_QVRSTATUS_RESOURCE_LISTINGS_H
#define QV_COMMANDS_QVRSTATUS_RESOURCE_LISTINGS_H

#include "MachStatusShort.h"
#include "util/String.h"

// The name, "#" after it when the start daemon is down; without -W cut to
// 30 characters in all, "-" marking the cut. At most `limit` characters of
// the name itself are used (0: no limit).
string decoratedName(const MACH_STATUS_SHORT* record, int limit);

// One pass of the -R table: SHOW_SIZING, SHOW_HEADER, SHOW_SEPARATOR or
// SHOW_INFO.
void DisplayMachineResourceFormat(int show, MACH_STATUS_SHORT* record);
// The -M header for a null record, else the machine's name and MCM lines.
void DisplayMCMFormat(MACH_STATUS_SHORT* record);

// The whole -R and -M listings over the `count` records: message 209 when
// no machine has the data, else the table (and -R's notes after it).
void printResourceListing(MACH_STATUS_SHORT** records, int count);
void printMcmListing(MACH_STATUS_SHORT** records, int count);

#endif
