/*
 * Rewrites the stream's route word, command code kept, before the daemon takes over the start
 * order.
 */
#include "JobStartInboundTransaction.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"

void JobStartInboundTransaction::do_command() {
    stream->routeFlag(routeWord(QV_XactCM, QV_XactSchedd, routeCode(stream->routeFlag())));
    WmDaemon::theWmDaemon->jobStartCommand(*stream);
}
