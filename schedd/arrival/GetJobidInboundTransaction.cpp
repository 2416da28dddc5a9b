/*
 * Answers a request for a job number on the stream it came by. The daemon's state fixes both
 * values first, then the host text and the number go out as one record, and status keeps the
 * result of the last routing step.
 */
#include "GetJobidInboundTransaction.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

void GetJobidInboundTransaction::do_command() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    ScheddState state = daemon->getScheddState();
    bool drained = state == scheddDrained || state == scheddDraining;
    string host = drained ? string("Drained") : daemon->myHostName();
    // A drained or draining daemon never reaches createCluster, so a refusal uses up no number.
    int jobid = drained ? -1 : daemon->createCluster();
    stream->encode();
    status = stream->route(host);
    if (!status) {
        dprintfx(D_ALWAYS, "GET_JOBID: Error routing schedd host %s for jobid %d.\n", host.c_str(),
                 jobid);
        return;
    }
    status = stream->route(jobid) && stream->endofrecord(TRUE);
    if (!status)
        dprintfx(D_ALWAYS, "GET_JOBID: Error routing jobid %d.\n", jobid);
    else if (drained)
        dprintfx(D_ALWAYS, "GET_JOBID: Schedd is drained. No jobid returned.\n");
    else
        dprintfx(D_COMMAND | D_JOB, "@@@ GetJobid jobid %d\n", jobid);
}
