/*
 * Delegates reading and checking to the daemon and keeps its result as status.
 */
#include "LocalResourcesInboundTransaction.h"

#include "WmDaemon.h"

void LocalResourcesInboundTransaction::do_command() {
    status = WmDaemon::theWmDaemon->receiveLocalResources(*stream, machine, this);
}
