/*
 * Hands each order on a job or step straight to the one global daemon. Nothing is read here:
 * do_command passes on the connection's stream, and the matching WmDaemon method reads the fields
 * from it and settles the answer.
 */
#include "StepOrderInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"

void JobFlagsInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobFlagsCommand(*stream); }

void JobPrioInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobPrioCommand(*stream); }

void JobNotrunInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobNotrunCommand(*stream); }

void JobTerminateInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobTerminateCommand(*stream); }

void JobEligibleInboundTransaction::do_command() {
    WmDaemon::theWmDaemon->jobEligibleCommand(*stream);
}

void JobIdleInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobIdleCommand(*stream); }

void JobDeleteInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobDeleteCommand(*stream); }
