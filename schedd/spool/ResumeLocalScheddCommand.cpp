/*
 * Resumes the daemon from a transaction of its own, with the configuration lock switched to write
 * before do_command and back to read after it.
 */
#include "ResumeLocalScheddCommand.h"

#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/ConfigLockSwitch.h"

ResumeLocalScheddCommand::ResumeLocalScheddCommand() : OutboundTransAction(ResumeCmd, SockStream) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
}

void ResumeLocalScheddCommand::log_trans_start() {
    OutboundTransAction::log_trans_start();
    switchConfigToWrite(__PRETTY_FUNCTION__, __LINE__);
}

void ResumeLocalScheddCommand::do_command() {
    if (WmDaemon::theWmDaemon != nullptr) WmDaemon::theWmDaemon->resumeCommand();
}

void ResumeLocalScheddCommand::log_trans_end() {
    // Switched back first, mirroring log_trans_start, where the base class runs before the switch.
    switchConfigToRead(__PRETTY_FUNCTION__, __LINE__);
    OutboundTransAction::log_trans_end();
}
