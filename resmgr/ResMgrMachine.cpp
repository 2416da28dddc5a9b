/*
 * A new machine record starts with its job-queue daemon and its start daemon both down. The rest
 * either passes straight on to QvMachine or sets a single value.
 */
#include "ResMgrMachine.h"

#include "util/Dprintf.h"

ResMgrMachine::ResMgrMachine() : machine_list_of_this_region_lock(1, 0) {
    dprintfx(D_ALWAYS, "ResMgrMachine constructor \n");
    schedd_state = SCHEDD_STATE_DOWN;
    set_startd_state("Down");
}

ResMgrMachine::~ResMgrMachine() {}

int ResMgrMachine::init(const string& stanza_name) { return QvMachine::init(stanza_name); }

void ResMgrMachine::resdInit(const string& name) {
    // The machine model carries no adapters yet: the list is empty.
    dprintfx(D_FULLDEBUG, "Machine adapter list size is %d\n", 0);
    (void)name;
    admin_consumable_cpu = 0;
}

int ResMgrMachine::enableRoute() { return QvMachine::enableRoute(); }

void ResMgrMachine::set_connected(int on) {
    // The machine monitor calls schedd_down only for a silent machine with this flag set, so
    // clearing it takes the machine out of that test.
    if (on) setResdFlags(RESD_SCHEDD_CONNECTED);
    else clearResdFlags(RESD_SCHEDD_CONNECTED);
}
