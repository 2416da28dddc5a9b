// Program kinds that send and receive transactions; a route word carries the
// sender's and the receiver's kind. Names are static texts, safe from any thread.
#ifndef QV_FWORK_ROUTE_DAEMON_H
#define QV_FWORK_ROUTE_DAEMON_H

// The one list of kinds: QV_ROUTE_DAEMON(enumerator, value), in value order.
#define QV_ROUTE_DAEMON_LIST(QV_ROUTE_DAEMON) \
    QV_ROUTE_DAEMON(QV_XactIgnore, 0)         \
    QV_ROUTE_DAEMON(QV_XactCommand, 1)        \
    QV_ROUTE_DAEMON(QV_XactSchedd, 2)         \
    QV_ROUTE_DAEMON(QV_XactCM, 3)             \
    QV_ROUTE_DAEMON(QV_XactStartd, 4)         \
    QV_ROUTE_DAEMON(QV_XactStarter, 5)        \
    QV_ROUTE_DAEMON(QV_XactQueue, 6)          \
    QV_ROUTE_DAEMON(QV_XactHistory, 7)        \
    QV_ROUTE_DAEMON(QV_XactAPI, 8)            \
    QV_ROUTE_DAEMON(QV_XactMaster, 9)         \
    QV_ROUTE_DAEMON(QV_XactBuf, 10)           \
    QV_ROUTE_DAEMON(QV_XactRegMgr, 11)        \
    QV_ROUTE_DAEMON(QV_XactResd, 12)          \
    QV_ROUTE_DAEMON(QV_XactConfigurator, 13)

enum QV_RouteDaemon {
#define QV_ROUTE_DAEMON_ENUMERATOR(name, value) name = value,
    QV_ROUTE_DAEMON_LIST(QV_ROUTE_DAEMON_ENUMERATOR)
#undef QV_ROUTE_DAEMON_ENUMERATOR
};

// Text returned for a value that is not a kind.
extern const char* const QV_UNKNOWN_ROUTE_DAEMON_NAME;

// The enumerator's name as text ("QV_XactSchedd" for 2); never null.
const char* route_daemon_name(int kind);

#endif
