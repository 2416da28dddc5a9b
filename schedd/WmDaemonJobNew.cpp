/*
 * Announces no job yet: it reports the gap and returns 0.
 */
#include "WmDaemon.h"

#include "NotImplemented.h"

int WmDaemon::queueJobNew(Job*, ScheddJob*) {
    notImplemented("JobArrivedOutboundTransaction");
    return 0;
}
