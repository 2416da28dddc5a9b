/*
 * Hands the stream undecoded to the daemon's jobEligibleCommand, which does all the work.
 */
#include "JobEligibleInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "thread/Thread.h"

void JobEligibleInboundTransaction::set_thread_control() { Thread::loseControl(); }

void JobEligibleInboundTransaction::do_command() { ResMgrDaemon::theResMgr->jobEligibleCommand(*stream); }
