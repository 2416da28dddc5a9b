// The central manager's change of queued or running steps (35): one
// QvModifyParms, no answer. Each named step is changed under its lock by
// every operation in order and then stored by the preserve thread; an
// unknown step is logged and skipped. The flag bits of an operation code
// (extend the hard or the soft wall-clock limit, a gang or API scheduler)
// stay in force for the rest of the request once seen. An operation whose
// value is missing or of the wrong kind is logged and changes nothing.
// Only from the current central manager.
#ifndef QV_SCHEDD_JOB_MODIFY_INBOUND_TRANSACTION_H
#define QV_SCHEDD_JOB_MODIFY_INBOUND_TRANSACTION_H

#include "fwork/InboundCmTransAction.h"

class QvModifyParms;
class ScheddStep;
class Element;

class JobModifyInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;

    // The flags a request has seen so far (QvModifyParms::MODIFY_*).
    struct Flags {
        bool hard = false;
        bool soft = false;
        bool gang_or_api = false;
    };
    // Applies the operation `code` (flag bits included, which go into
    // `flags` first) with `value` to the locked step.
    static void applyOperation(ScheddStep* ss, int code, Element* value, Flags& flags);
};

#endif
