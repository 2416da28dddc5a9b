// The announcement of a newly arrived job to the central manager.
#include "JobArrivedOutboundTransaction.h"
#include "WmDaemon.h"
#include "job/Job.h"
#include "util/Dprintf.h"

namespace {
// The marker of a first step made for a reservation: its announcement must
// not wait behind the job updates.
const char* const MAKE_RESERVATION_MARKER = "MAKERES";
}  // namespace

int WmDaemon::queueJobNew(Job* job, ScheddJob* schedd_job) {
    const char* label = "int WmDaemon::queueJobNew(Job*, ScheddJob*)";
    JobArrivedOutboundTransaction* announcement = new JobArrivedOutboundTransaction(job, schedd_job);
    // Held across the queueing, which releases what it does not queue, so
    // that the announcement is ours to release here either way.
    announcement->get_ref(label);
    Step* first = job->steps()->first();
    int queued = first != nullptr && first->marker() == MAKE_RESERVATION_MARKER
                     ? queueNegotiator(announcement)
                     : queueJobUpdateToNegotiator(announcement);
    if (!queued)
        dprintfx(D_ALWAYS,
                 "JOB_NEW: Job %s is not queued to the central manager; it learns the job with its "
                 "next request for all jobs.\n",
                 job->id().c_str());
    announcement->rel_ref(label);
    return queued;
}
