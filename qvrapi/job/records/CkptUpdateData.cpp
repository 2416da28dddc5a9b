/*
 * Applies a checkpoint event to a step by setting or clearing its checkpoint marks. processData
 * picks the handler by event; an event without one is logged and ignored, which still returns 0.
 */
#include "job/CkptUpdateData.h"

#include "job/Step.h"
#include "util/Dprintf.h"
#include "util/EnumName.h"

const char* CkptUpdateData::eventName() const {
    static const char* const names[] = {"CKPT_REQUEST", "CKPT_START",      "CKPT_END",
                                        "CKPT_STATUS",  "CKPT_START_FAIL", "CKPT_REMOTE"};
    return enumName(names, event_value);
}

int CkptUpdateData::processData(Step* step) {
    switch (event()) {
    case CKPT_REQUEST:
    case CKPT_START: return processCkptStart(step);
    case CKPT_END:
    case CKPT_STATUS: return processCkptEnd(step);
    case CKPT_START_FAIL: return processCkptStartFail(step);
    default:
        dprintfx(D_ALWAYS, "%s: Checkpoint update %s for step %s is ignored.\n", __func__, eventName(),
                 step_id.c_str());
        return 0;
    }
}

int CkptUpdateData::requestCkpt(Step*) { return 1; }

// A request is first put to requestCkpt, whose answer is kept in reply_value; an answer of 0 ends
// here with the step unmarked. CKPT_START skips that question and leaves ckptInProgress as it is.
int CkptUpdateData::processCkptStart(Step* step) {
    if (event() == CKPT_REQUEST) {
        reply_value = requestCkpt(step);
        if (reply_value == 0) return 0;
        step->ckptInProgress(1);
    }
    step->ckptStartMark(1);
    step->ckptCmMark(1);
    return 0;
}

// Clears what a request set as well as what a start set, so it serves after either.
int CkptUpdateData::processCkptEnd(Step* step) {
    step->ckptInProgress(0);
    step->ckptStartMark(0);
    step->ckptCmMark(0);
    return 0;
}

int CkptUpdateData::processCkptStartFail(Step*) { return 0; }

#define QV_FIELDS_CLASS CkptUpdateData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/CkptUpdateFields.h"
#include "sdo/FieldTableDefinition.h"
