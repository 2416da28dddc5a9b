/*
 * Codes a step's start parameters as one object in a message body.
 */
#include "StepStartBody.h"

#include "job/RmStartJobStepParms.h"

namespace qvharness {

Body stepStartBody(const std::string& step_id, const qvr_job_step_resouce& resource, int flag) {
    RmStartJobStepParms* parms = new RmStartJobStepParms();
    parms->get_ref("test");
    parms->step_id = step_id.c_str();
    parms->flag = flag;
    parms->setResource(resource);
    Body body;
    body.object(*parms, 230, 0);
    // Released only after the body is coded; parms is not used again.
    parms->rel_ref("test");
    return body;
}

}  // namespace qvharness
