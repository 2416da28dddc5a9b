/*
 * Drains the daemon from a transaction on its own queue, with the configuration lock held for
 * writing while do_command runs.
 */
#include "DrainLocalScheddCommand.h"

#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/ConfigLockSwitch.h"

DrainLocalScheddCommand::DrainLocalScheddCommand() : OutboundTransAction(DrainCmd, SockStream) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
}

void DrainLocalScheddCommand::log_trans_start() {
    OutboundTransAction::log_trans_start();
    switchConfigToWrite(__PRETTY_FUNCTION__, __LINE__);
}

void DrainLocalScheddCommand::do_command() {
    if (WmDaemon::theWmDaemon != nullptr) WmDaemon::theWmDaemon->drainCommand(true);
}

void DrainLocalScheddCommand::log_trans_end() {
    // Undoes log_trans_start in reverse, so the base class ends under the lock mode it began with.
    switchConfigToRead(__PRETTY_FUNCTION__, __LINE__);
    OutboundTransAction::log_trans_end();
}
