/*
 * Answers whether a job's spool may change hosts by looking at the fenced flags of two machines
 * and at the job cache. do_command reads three strings, lets decide turn them into a code, and
 * sends that code back on the same stream. decide only reads the daemon's state, and the first
 * condition that fails gives the answer.
 */
#include "jobs/MoveSpoolJobsInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const LABEL = "virtual void MoveSpoolJobsInboundTransaction::do_command()";

// -1: no machine record for `host`; else its job-queue daemon's fenced flag.
int fencedFlag(const string& host) {
    Machine* found = Machine::find_machine(host.c_str(), 1);
    if (found == nullptr) return -1;
    int fenced = 0;
    // A record of another machine type keeps 0 and so counts as not fenced: as the old host it is
    // refused with 4, as the new host it passes.
    if (ResMgrMachine* machine = dynamic_cast<ResMgrMachine*>(found)) {
        machine->shareLockMachine(LABEL);
        fenced = machine->get_schedd_fenced();
        machine->unlockMachine(LABEL);
    }
    // Gives back the reference from find_machine; the flag was copied out first, so nothing reads
    // the machine afterwards.
    found->rel_ref("find_machine");
    return fenced;
}

}  // namespace

int MoveSpoolJobsInboundTransaction::decide(const string& job_id, const string& old_host, const string& new_host) {
    int ack;
    // Only 0 refuses here: -1 (no record) passes like a set flag. For example, old host -1, new
    // host 0 and a cached job give 1.
    if (fencedFlag(old_host) == 0) {
        dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is not currently fenced.\n", LABEL, peerText(old_host).c_str());
        ack = OLD_NOT_FENCED;
    } else {
        int new_fenced = fencedFlag(new_host);
        // Must come before the plain truth test below, since -1 is nonzero too and would be
        // answered as 5 instead of 3.
        if (new_fenced < 0) {
            dprintfx(D_TREEDUMP, "(MOVE_SPOOL_JOBS): Couldn't find machine object for %s, sending ack = 3.\n",
                     peerText(new_host).c_str());
            return NO_NEW_MACHINE;
        }
        if (new_fenced) {
            dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is currently fenced.\n", LABEL, peerText(new_host).c_str());
            ack = NEW_FENCED;
        } else if (ResMgrDaemon::theResMgr->jobCached(job_id)) {
            return MOVE_OK;
        } else {
            dprintfx(D_TREEDUMP, "(MOVE_SPOOL_JOBS): Couldn't find job %s. Sending ack = 2.\n", peerText(job_id).c_str());
            return NO_JOB;
        }
    }
    dprintfx(D_TREEDUMP, "(MOVE_SPOOL_JOBS) %s: Sending ack %d.\n", LABEL, ack);
    return ack;
}

void MoveSpoolJobsInboundTransaction::do_command() {
    const char* host = machine != nullptr ? machine->getName().c_str() : "an unknown host";
    dprintfx(D_TREEDUMP, "MOVE_SPOOL: Receiving movespool from schedd on %s.\n", host);
    dprintfx(D_COMMAND, "@@@ MoveSpoolJobsCmd machine %s\n", host);
    stream->decode();
    string job_id, old_host, new_host;
    const char* failure = nullptr;
    if (!stream->route(job_id))
        failure = "%s: Error receiving job_id. \n";
    else if (!stream->route(old_host))
        failure = "%s: Error receiving orig_schedd_host. \n";
    else if (!stream->route(new_host))
        failure = "%s: Error receiving schedd_host. \n";
    if (failure != nullptr) {
        dprintfx(D_ALWAYS, failure, LABEL);
        status = 0;
        return;
    }
    stream->skiprecord();
    int ack = decide(job_id, old_host, new_host);
    stream->encode();
    status = stream->route(ack) && stream->endofrecord(TRUE);
}
