/*
 * Hands each of the four orders to the daemon singleton, passing the connection's stream; the
 * request is neither read nor answered at this level.
 */
#include "PreemptInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"

void JobPreemptInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobPreemptCommand(*stream); }

void JobResumeInboundTransaction::do_command() { WmDaemon::theWmDaemon->jobResumeCommand(*stream); }

void JobControlPreemptInboundTransaction::do_command() {
    WmDaemon::theWmDaemon->jobControlPreemptCommand(*stream);
}

void JobControlResumeInboundTransaction::do_command() {
    WmDaemon::theWmDaemon->jobControlResumeCommand(*stream);
}
