/*
 * Keeps a shared list of job-queue hosts fresh and hands out their names. The timer queues a
 * request, the request's transaction decodes the reply into a local list, and setActiveSchedds
 * puts that list in place of the old one; the inbound transaction answers from it later. A lock
 * guards the list, while the cursor is atomic because askers move it holding just the shared lock.
 * A host's reference travels with its pointer, from the lookup to the local list and on to the
 * master, which gives it back once the list is replaced.
 */
#include "ActiveSchedds.h"

#include "Master.h"
#include "MasterCommands.h"
#include "MasterTimers.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"
#include "sdo/Element.h"
#include "sdo/Elements.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {
const int LONGEST_INTERVAL = 600000;  // ms
const char* const LOCK_NAME = "active_schedd_lock";

// The vector keeps its pointers, so the caller must be done with them.
void releaseHosts(SimpleVector<QvMachine*>& hosts) {
    for (int i = 0; i < hosts.size(); i++)
        if (hosts[i]) hosts[i]->rel_ref("Master::setActiveSchedds");
}
}  // namespace

int nextScheddHostInterval(int ms) {
    // Tested before doubling, so that large values cannot overflow: 700000 comes back unchanged,
    // while 320000 doubles to 640000 and is cut to 600000.
    if (ms >= LONGEST_INTERVAL) return ms;
    return 2 * ms < LONGEST_INTERVAL ? 2 * ms : LONGEST_INTERVAL;
}

int ScheddHostTimer::lock_needed() { return 1; }

void ScheddHostTimer::IntervalAction() {
    Master* master = Master::theMaster;
    if (master == nullptr) return;
    master->queueResourceManager(new GetActiveScheddsOutboundTransaction());
    update_interval(nextScheddHostInterval(getInterval()));
}

GetActiveScheddsOutboundTransaction::GetActiveScheddsOutboundTransaction()
    : OutboundTransAction(GetActiveScheddsCmd, SockStream) {
    origin = QV_XactMaster;
    destination = QV_XactResd;
}

void GetActiveScheddsOutboundTransaction::do_command() {
    // The request has no body; it must go out before the stream turns to decoding the reply.
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "Unable to send endofrecord to central manager for active schedd request.\n");
        return;
    }
    dprintfx(D_FULLDEBUG, "Requesting list of active schedds from central manager.\n");
    stream->decode();
    // Each host holds the reference its lookup gave until the list lets go.
    SimpleVector<QvMachine*> hosts(0, 5);
    for (;;) {
        Element* element = nullptr;
        if (!Element::route_decode(*stream, element) || element == nullptr) {
            dprintfx(D_ALWAYS, "Unable to receive active schedd name from central manager.\n");
            // A reply that breaks off is dropped whole, and the list in force stays.
            releaseHosts(hosts);
            status = 0;
            return;
        }
        if (element->type() == QV_IntegerType) {
            Element::discard(element);
            break;
        }
        string name;
        element->to_string(name);
        Element::discard(element);
        // An unknown name is skipped; a machine that is no QvMachine gives its reference back at
        // once.
        Machine* found = Machine::find_machine(name.c_str(), 1);
        QvMachine* host = dynamic_cast<QvMachine*>(found);
        if (host) hosts.insert(host);
        else if (found) found->rel_ref("find_machine");
    }
    stream->skiprecord();
    // With no known host in the reply there is nothing to release, and the previous list stays.
    if (hosts.size() == 0) return;
    dprintfx(D_FULLDEBUG, "Received %d active schedds from central manager.\n", hosts.size());
    if (Master::theMaster) Master::theMaster->setActiveSchedds(hosts);
    else releaseHosts(hosts);
}

void Master::setActiveSchedds(SimpleVector<QvMachine*>& list) {
    SimpleVector<QvMachine*> copy(list), replaced(0, 5);
    SEM_WRITE_LOCK(active_schedd_lock, LOCK_NAME);
    // assign writes into its argument: the old hosts must reach `replaced` before the new ones
    // overwrite the list.
    active_schedd_hosts.assign(&replaced);
    copy.assign(&active_schedd_hosts);
    SEM_UNLOCK(active_schedd_lock, LOCK_NAME);
    // Released outside the lock. A host in both lists survives, since the new list brought its own
    // reference.
    releaseHosts(replaced);
}

Vector<string>* Master::getActiveSchedds() {
    Vector<string>* names = new Vector<string>(0, 5);
    SEM_READ_LOCK(active_schedd_lock, LOCK_NAME);
    for (int i = 0; i < active_schedd_hosts.size(); i++) names->insert(active_schedd_hosts[i]->getName());
    SEM_UNLOCK(active_schedd_lock, LOCK_NAME);
    return names;
}

Vector<string>* Master::getActivePublicSchedds() {
    Vector<string>* names = new Vector<string>(0, 5);
    SEM_READ_LOCK(active_schedd_lock, LOCK_NAME);
    int count = active_schedd_hosts.size();
    // The cursor moves under the shared lock: one exchange stores a place
    // inside the list, so that a request racing another may start at the
    // same host but never past the end.
    int start = 0;
    if (count > 0) {
        int seen = active_schedd_cursor.load();
        do {
            // A cursor of -1 starts at 0. When another asker moved the cursor first, the failed
            // exchange reloads `seen` and the start is worked out again.
            start = seen + 1 >= count || seen + 1 < 0 ? 0 : seen + 1;
        } while (!active_schedd_cursor.compare_exchange_weak(seen, start));
    }
    int first = -1;
    for (int k = 0; k < count && first < 0; k++) {
        int i = (start + k) % count;
        if (active_schedd_hosts[i]->get_schedd_public()) first = i;
    }
    if (first < 0) {
        active_schedd_cursor.store(-1);
    } else {
        // Stores the host really used, not the start tried. With A and C public of A, B, C and the
        // cursor at 0, the start is 1 but C (2) answers first; left at 1, the cursor would make C
        // first again.
        active_schedd_cursor.store(first);
        for (int k = 0; k < count; k++) {
            QvMachine* host = active_schedd_hosts[(first + k) % count];
            if (host->get_schedd_public()) names->insert(host->getName());
        }
    }
    SEM_UNLOCK(active_schedd_lock, LOCK_NAME);
    return names;
}

void GetScheddListInboundTransaction::do_command() {
    Master* master = Master::theMaster;
    // Without a master the asker still gets an array, an empty one.
    Vector<string>* names = master ? master->getActivePublicSchedds() : new Vector<string>(0, 5);
    dprintfx(D_COMMAND, "@@@ GetScheddListTx machine %s\n", machine ? machine->getName().c_str() : "");
    stream->encode();
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    for (int i = 0; i < names->size(); i++) array->insert(Element::allocate_string((*names)[i]));
    Element* element = array;
    status = stream->route(element);
    if (status) status = stream->endofrecord(TRUE);
    delete names;
    array->deallocate();
}

void registerScheddListCommand(CommandTable& table) {
    registerMasterCommand(table, GetScheddListTx, CommandDriver<GetScheddListInboundTransaction>::run);
}
