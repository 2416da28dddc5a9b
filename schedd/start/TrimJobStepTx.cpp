/*
 * Leaves the choice of coded job elements to the history filter and logs each step that passes.
 */
#include "TrimJobStepTx.h"

#include "job/Step.h"
#include "util/Dprintf.h"

int TrimJobStepTx::enableRoute(Element* element) {
    int routed = HistoryFileTransaction::enableRoute(element);
    if (routed && element->sub_type() == QV_StepType)
        dprintfx(D_JOB, "JOB_START: Including step %s in job buffer.\n", step_id.c_str());
    return routed;
}
