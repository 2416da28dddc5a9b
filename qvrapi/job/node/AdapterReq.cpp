/*
 * Prints an adapter requirement as text, passes its compact coding on to routeEntriesFast, and
 * defines its field table.
 */
#include "job/AdapterReq.h"

#include <cstdio>

AdapterReq::AdapterReq() { _instances = 1; }

string AdapterReq::format() const {
    static const char* const sharings[] = {"shared", "step_shared", "not_shared"};
    static const char* const subsystems[] = {"IP", "US"};
    // The range check comes before the index, so a value outside the table prints UNKNOWN instead
    // of reading past the array.
    const char* sharing = _sharing >= 0 && _sharing <= NOT_SHARED ? sharings[_sharing] : "UNKNOWN";
    const char* subsystem = _subsystem >= 0 && _subsystem <= US ? subsystems[_subsystem] : "UNKNOWN";
    char counts[64];
    // The block count is printed when positive: "instances=2,rcxtblocks=8", otherwise
    // "instances=2".
    if (_rcxt_blocks > 0)
        snprintf(counts, sizeof counts, "instances=%d,rcxtblocks=%d", _instances, _rcxt_blocks);
    else
        snprintf(counts, sizeof counts, "instances=%d", _instances);
    return string("(") + _name + "," + _protocol + "," + sharing + "," + subsystem + "," + counts + ")";
}

int AdapterReq::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS AdapterReq
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/AdapterReqFields.h"
#include "sdo/FieldTableDefinition.h"
