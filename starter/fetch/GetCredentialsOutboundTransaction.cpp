/*
 * Sends the step id, decodes one Credential in reply and copies its group into the job's
 * credential. `status` carries the outcome of each step, and 0 at the end marks the attempt as
 * failed. The job's credential is written only after every check has passed, so a failed attempt
 * leaves it untouched for the next.
 */
#include "GetCredentialsOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/Credential.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

// The 3 allows three retries after the first attempt.
GetCredentialsOutboundTransaction::GetCredentialsOutboundTransaction(JobMgr* mgr, Credential& credential,
                                                                     const string& step_id)
    : StarterOutboundTransaction(SendCredentialsCmd, 3), job_mgr(mgr), _credential(credential), _step_id(step_id) {
    destination = QV_XactSchedd;
}

void GetCredentialsOutboundTransaction::do_command() {
    const char* id = _step_id.c_str();
    dprintfx(D_ALWAYS, "%s Sending request for credentials to Schedd\n", id);
    stream->encode();
    status = stream->route(_step_id);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s GetCredentials failed, could not send step id to Schedd, errno=%d.\n", id, errno);
        return;
    }

    stream->decode();
    // Set before decoding: the reply travels from the daemon to the starter, the reverse of the
    // request.
    stream->routeFlag(routeWord(QV_XactSchedd, QV_XactStarter, SendCredentialsCmd));
    Credential* received = new Credential();
    Element* into = received;
    status = Element::route_decode(*stream, into);
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s Error receiving credentials, errno =%d.\n", id, errno);
        Element::discard(received);
        return;
    }
    // Both must match: the name "nobody" with uid 0 is refused for a job of uid 65534.
    if (received->userName() != _credential.userName() || received->uid() != _credential.uid()) {
        dprintfx(D_ALWAYS,
                 "%s The credential received for user %s (uid %d) is not the job's, %s (uid %d); it is not taken.\n",
                 id, received->userName().c_str(), received->uid(), _credential.userName().c_str(), _credential.uid());
        Element::discard(received);
        // The reply itself arrived intact, so `status` is still nonzero and has to be cleared.
        status = 0;
        return;
    }
    // The name and uid are already equal, so only the group is copied.
    _credential.gid(received->gid());
    _credential.groupName(received->groupName());
    Element::discard(received);
    dprintfx(D_FULLDEBUG, "%s Received credentials.\n", id);
}
