/*
 * Gives the texts for reservation requests, that is return code names, the reservation's name and
 * a dump of the request, and builds their field table.
 */
#include "job/QvMakeReservationParms.h"

#include "util/Dprintf.h"

const char* reservation_rc(int rc) {
    switch (rc) {
    case RESERVATION_OK: return "RESERVATION_OK";
    case RESERVATION_FAILED: return "RESERVATION_FAILED";
    case RESERVATION_CM_UNREACHABLE: return "RESERVATION_CM_UNREACHABLE";
    case RESERVATION_NO_NUMBER: return "RESERVATION_NO_NUMBER";
    // The text says JOBSTEP where the constant says STEP, so a search for one does not find the
    // other.
    case RESERVATION_STEP_NOT_KNOWN: return "RESERVATION_JOBSTEP_NOT_KNOWN";
    default: return "unknown return code";
    }
}

string QvMakeReservationParms::logName() const {
    string name;
    // Host host-a with number 12 gives host-a.12.r.
    name.sprintf("%s.%d.r", schedd_host.c_str(), number);
    return name;
}

void QvMakeReservationParms::printData(DebugFlags flags) {
    dprintfx(flags, "RES: Reservation request: data type %d, step %s, bind %d\n", data_type,
             step_id.c_str(), bind);
    dprintfx(flags, "RES: Reservation request: number %d, schedd host %s, owner %s, administrator %d\n",
             number, schedd_host.c_str(), owner.c_str(), owner_is_administrator);
}

#define QV_FIELDS_CLASS QvMakeReservationParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/MakeReservationParmsFields.h"
#include "sdo/FieldTableDefinition.h"
