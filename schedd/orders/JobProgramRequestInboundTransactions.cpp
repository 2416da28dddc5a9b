/*
 * Hands each request's stream straight to the matching WmDaemon method, which does all the
 * reading; nothing is kept here.
 */
#include "JobProgramRequestInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"

void JobCheckInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobCheckRequest(*stream); }

void CompleteJobInboundTransaction::do_command() { WmDaemon::theWmDaemon->completeJobRequest(*stream); }

void JobControlSignalInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobControlSignalCommand(*stream); }
