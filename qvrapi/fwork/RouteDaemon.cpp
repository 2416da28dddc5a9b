/*
 * Maps a daemon kind to its name through a switch generated from the daemon list, with a fixed
 * fallback.
 */
#include "fwork/RouteDaemon.h"

const char* const QV_UNKNOWN_ROUTE_DAEMON_NAME = "UNKNOWN";

const char* route_daemon_name(int kind) {
    switch (kind) {
#define QV_ROUTE_DAEMON_CASE(name, value) \
    case value:                           \
        return #name;
        QV_ROUTE_DAEMON_LIST(QV_ROUTE_DAEMON_CASE)
#undef QV_ROUTE_DAEMON_CASE
    default:
        return QV_UNKNOWN_ROUTE_DAEMON_NAME;
    }
}
