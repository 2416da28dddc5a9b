// The parameters of a control order: its control type and a list of names
// (the hosts of a purge, the classes of a class drain), with the requester's
// user name and id of the CmdParms base, which are only a claim. A CmdParms
// living by its count; the order that decodes it owns it.
#ifndef QV_JOB_CTL_PARMS_H
#define QV_JOB_CTL_PARMS_H

#include "job/CmdParms.h"

class CtlParms : public CmdParms {
public:
    explicit CtlParms(CmdType type = CMD_FROM_USER) : CmdParms(type), command_type(0) {}

    int sub_type() const override { return QV_CtlParmsType; }

    // Reads the control command's keyword at argv[index] and the word after
    // it into the control type (and, for "capture", the event into the
    // names): 0; -1 an unknown keyword; -2 "capture" without an event; -3
    // "dumplogs" followed by a word other than "buffer" or "locks".
    int setResmgrCtlParms(int argc, char** argv, int index);

#define QV_FIELDS_FILE "sdo/fields/CtlParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
