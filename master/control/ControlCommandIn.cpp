/*
 * Takes an administrator's order from the connection, answers it and carries it out. do_command
 * decodes the parameters, has the sender checked, sends 0 or -1 and only then hands over to act,
 * which looks the type up in a table and runs the action found on the running Master. The steps
 * share the decoded parameters through parms, so the check and the action may run only after a
 * successful decode.
 */
#include "ControlCommandIn.h"

#include "CtlType.h"
#include "Master.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SecurityUsers.h"
#include "job/CtlParms.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// The daemon numbers the relays take: the job-queue daemon and the start
// daemon.
const int TO_SCHEDD = 1;
const int TO_STARTD = 4;

// What each control type does, and the word its line logs; a type not
// listed is only logged.
struct ControlAction {
    int type;
    const char* word;
    void (*run)(Master& master, CtlParms* parms);
};
// A plain DRAIN or RESUME goes to the start daemon alone, just as DRAINSTARTD and RESUMESTARTD do;
// reaching the job-queue daemon takes DRAINSCHEDD or RESUMESCHEDD.
const ControlAction actions[] = {
    {SHUTDOWN, "SHUTDOWN", [](Master& m, CtlParms*) { m.shutdownCmd(); }},
    {RECYCLE, "RECYCLE", [](Master& m, CtlParms*) { m.restart_master(); }},
    {REREAD_CONFIG, "RECONFIG", [](Master& m, CtlParms*) { m.reconfigCmd(); }},
    {DRAIN, "DRAIN", [](Master& m, CtlParms*) { m.sendDrainCommand(TO_STARTD); }},
    {DRAINSTARTD, "DRAINSTARTD", [](Master& m, CtlParms*) { m.sendDrainCommand(TO_STARTD); }},
    {DRAINSCHEDD, "DRAINSCHEDD", [](Master& m, CtlParms*) { m.sendDrainCommand(TO_SCHEDD); }},
    {DRAINCLASS, "DRAINCLASS", [](Master& m, CtlParms* p) { m.sendDrainClassCommand(TO_STARTD, p); }},
    {FLUSH, "FLUSH", [](Master& m, CtlParms*) { m.sendFlushCommand(); }},
    {SUSPEND, "SUSPEND", [](Master& m, CtlParms*) { m.sendSuspendCommand(); }},
    {RESUME, "RESUME", [](Master& m, CtlParms*) { m.sendResumeCommand(TO_STARTD); }},
    {RESUMESTARTD, "RESUMESTARTD", [](Master& m, CtlParms*) { m.sendResumeCommand(TO_STARTD); }},
    {RESUMESCHEDD, "RESUMESCHEDD", [](Master& m, CtlParms*) { m.sendResumeCommand(TO_SCHEDD); }},
    {RESUMECLASS, "RESUMECLASS", [](Master& m, CtlParms* p) { m.sendResumeClassCommand(TO_STARTD, p); }},
    {CAPTURE, "CAPTURE", [](Master& m, CtlParms* p) { m.sendAcctEventCommand(p); }},
    {DUMPLOGS, "DUMPLOGS", [](Master& m, CtlParms*) { m.sendDumplogsCommand(); }},
    {DUMPLOCKS, "DUMPLOCKS", [](Master& m, CtlParms*) { m.sendDumplocksCommand(); }},
};

}  // namespace

ControlCommandIn::~ControlCommandIn() {
    if (parms) parms->rel_ref("ControlCommandIn");
}

bool ControlCommandIn::senderIsAdministrator() {
    bool allowed;
    // A verified identity settles the matter whatever name was sent: an ordinary user who names
    // the administrator is still refused.
    if (stream->identityState() == NetRecordStream::IDENTITY_VERIFIED) {
        allowed = SecurityUsers::admits(SENDER_ADMINISTRATOR, *stream);
    } else {
        // Only where no credential applies does the name sent decide.
        allowed = !SecurityCredentials::enabled() &&
                  SecurityUsers::isAdministratorName(parms->user_name.c_str());
    }
    if (!allowed)
        dprintfx(D_ALWAYS,
                 "Only the Quiverstack administrator is permitted to issue control commands.\n");
    return allowed;
}

void ControlCommandIn::do_command() {
    dprintfx(D_COMMAND, "@@@ Control\n");
    Element* element = nullptr;
    stream->decode();
    int decoded = Element::route_decode(*stream, element);
    // An element of another type may decode well and still be no CtlParms; the cast then gives
    // null and it is dropped like a failed decode.
    parms = decoded ? dynamic_cast<CtlParms*>(element) : nullptr;
    if (parms == nullptr) {
        Element::discard(element);
        dprintfx(D_ALWAYS, "Master: Cannot receive command parameters, command not executed.\n");
        // The connection goes on: the receiver skips the rest of the record.
        status = 1;
        return;
    }
    // Held until the destructor lets it go, because the check, the log line and the action all
    // read it.
    parms->get_ref("ControlCommandIn");
    stream->skiprecord();
    dprintfx(D_FULLDEBUG, "Received Control command \n");

    bool allowed = senderIsAdministrator();
    // The reply goes out before the action, since a shutdown or recycle may end this process; 0
    // therefore says that the order was accepted, not that it was carried out.
    status = send_ack(allowed ? 0 : -1);
    if (!allowed) return;
    act();
}

void ControlCommandIn::act() {
    const ControlAction* action = nullptr;
    // A type outside the table, such as VERSION, leaves action null: it is logged as "unknown" and
    // nothing runs.
    for (const ControlAction& a : actions)
        if (a.type == parms->command_type) action = &a;
    dprintfx(D_ALWAYS, "Got %s command from \"%s\" with uid = %d on machine \"%s\"\n",
             action ? action->word : "unknown", peerText(parms->user_name).c_str(), parms->user_id,
             machine ? machine->getName().c_str() : "");
    if (action && Master::theMaster) action->run(*Master::theMaster, parms);
}
