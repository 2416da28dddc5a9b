// A reservation request: what it is made from (QV_reservation_data; a job
// step, RESERVATION_BY_JOBSTEP, names it by `step_id`), whether the step's
// job is bound to the reservation made, and what the job-queue daemon fills
// in before it goes to the central manager: the reservation number, its own
// host, the owner and whether the owner is an administrator. A CmdParms
// living by its count; its holder guards it.
#ifndef QV_JOB_QV_MAKE_RESERVATION_PARMS_H
#define QV_JOB_QV_MAKE_RESERVATION_PARMS_H

#include "job/CmdParms.h"
#include "job/JobCodings.h"
#include "util/DebugFlags.h"

enum QV_reservation_data {
    RESERVATION_BY_NODE = 1,
    RESERVATION_BY_HOSTLIST = 2,
    RESERVATION_BY_JOBSTEP = 9,
};

// How a step is bound to its reservation.
enum QV_reservation_mode { RESERVATION_BIND_FIRM = 4, RESERVATION_BIND_SOFT = 8 };

// The central manager's answers to a reservation request.
enum QV_reservation_rc {
    RESERVATION_OK = 0,
    RESERVATION_FAILED = -1,
    RESERVATION_CM_UNREACHABLE = -8,
    RESERVATION_NO_NUMBER = -9,
    RESERVATION_STEP_NOT_KNOWN = -15,
};
// The text of a reservation return code ("unknown return code" for one
// without a text).
const char* reservation_rc(int rc);

class QvMakeReservationParms : public CmdParms {
public:
    QvMakeReservationParms() : data_type(0), bind(0), number(0), owner_is_administrator(0) {}

    int sub_type() const override { return QV_MakeReservationParmsType; }

    bool byJobStep() const { return data_type == RESERVATION_BY_JOBSTEP; }
    // The reservation's id in log lines: host "." number ".r".
    string logName() const;
    // Logs the request under `flags`, one line per field.
    void printData(DebugFlags flags);

#define QV_FIELDS_FILE "sdo/fields/MakeReservationParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
