/*
 * Runs drain, resume and flush through one body: once the record's end is skipped successfully,
 * change() hands the order to the WmDaemon singleton, under the write lock.
 */
#include "ScheddControlInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/ConfigLockSwitch.h"
#include "fwork/QvStream.h"

void ScheddStateInboundTransaction::log_trans_start() {
    InboundTransAction::log_trans_start();
    switchConfigToWrite(__PRETTY_FUNCTION__, __LINE__);
}

void ScheddStateInboundTransaction::log_trans_end() {
    // Undoes the start in reverse, so the base class ends the transaction under the shared hold.
    switchConfigToRead(__PRETTY_FUNCTION__, __LINE__);
    InboundTransAction::log_trans_end();
}

void ScheddStateInboundTransaction::do_command() {
    status = stream->skiprecord();
    if (status) change();
}

void DrainInboundTransaction::change() { WmDaemon::theWmDaemon->drainCommand(false); }

void ResumeInboundTransaction::change() { WmDaemon::theWmDaemon->resumeCommand(); }

void FlushInboundTransaction::change() { WmDaemon::theWmDaemon->flushCommand(); }
