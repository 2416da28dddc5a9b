/*
 * Drives one connection through the handoff of a job: the header goes out, then the job, then a
 * batch job's spool files, and row() reads the daemon's int answer between the parts. Until the
 * job has been read, a failure goes through fail(), which leaves its text for why(). After that
 * will_report is set, and the caller is expected to wait for the outcome instead.
 */
#include "MoveSpoolJobsApiTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "sdo/Element.h"

MoveSpoolJobsApiTransaction::MoveSpoolJobsApiTransaction(Job* j, int last, int port, const string& failed,
                                                         const string& directory)
    : OutboundTransAction(MoveSpoolJobsCmd, SockStream), job(j), last_job(last), api_port(port),
      failed_host(failed), spool(directory) {
    origin = QV_XactAPI;
    destination = QV_XactSchedd;
}

bool MoveSpoolJobsApiTransaction::fail(const std::string& text) {
    reason = text;
    status = 0;
    return false;
}

// Leaves the stream decoding, so do_command() calls encode() again before it sends the job.
bool MoveSpoolJobsApiTransaction::row(int& answer) {
    stream->decode();
    return stream->route(answer) && stream->skiprecord();
}

void MoveSpoolJobsApiTransaction::do_command() {
    QvStream& s = *stream;
    s.peerVersion(QV_PROTOCOL_VERSION);
    s.encode();
    int answer = 0;
    if (!s.route(last_job) || !s.route(api_port) || !s.route(failed_host) || !s.endofrecord(TRUE) || !row(answer))
        return (void)fail("the request could not be sent");
    if (answer != 1) return (void)fail("the job-queue daemon could not read the request");

    s.encode();
    s.routeFlag(routeFlag());
    Element* element = job;
    bool sent = s.route(element) && s.endofrecord(TRUE);
    // Cleared before the result is checked, so the flag covers the job alone on the failure path
    // too.
    s.routeFlag(0);
    if (!sent || !row(answer)) return (void)fail("the job could not be sent");
    if (answer == -1) return (void)fail("the job-queue daemon could not read the job");
    // Every other answer (taken, draining, a duplicate, lost) comes with
    // the outcome at the listener.
    will_report = true;
    if (answer != 1) return;

    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    if (job->step_type == Job::BATCH) {
        // A return from here on leaves reason alone: will_report is already true, so the caller
        // waits for the listener's result or its timeout.
        if (!process->sendExecutablesFromSpool(s, job, spool) || !row(answer) || answer != 1) return;
        if (!process->sendUsersJCF(s, job, spool)) return;
    }
    row(answer);
}
