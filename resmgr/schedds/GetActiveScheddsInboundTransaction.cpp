/*
 * Answers the request in two passes: it first collects the hosts with get_active_schedds, then
 * encodes their names. No lock is held between the passes.
 */
#include "GetActiveScheddsInboundTransaction.h"

#include "ActiveSchedds.h"
#include "ResMgrMachine.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

void GetActiveScheddsInboundTransaction::do_command() {
    const char* label = "virtual void GetActiveScheddsInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ GetActiveScheddsCmd\n");
    Vector<ResMgrMachine*> hosts(0, 5);
    get_active_schedds(hosts, 0);
    stream->encode();
    for (int i = 0; i < hosts.size(); i++) {
        ResMgrMachine* host = hosts[i];
        host->shareLockMachine(label);
        // The name is copied under the machine's lock so that the send runs without it.
        string name = host->getName();
        host->unlockMachine(label);
        Element* element = Element::allocate_string(name);
        // A failed send is only logged; the loop goes on and the ending integer is still
        // attempted.
        if (!stream->route(element)) dprintfx(D_ALWAYS, "Cannot send schedd name %s\n", name.c_str());
        element->deallocate();
    }
    send_ending_integer();
}
