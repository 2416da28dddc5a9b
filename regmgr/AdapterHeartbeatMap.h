// A start daemon's heartbeat map (190) to that start daemon: the map in its
// compact coding (QvAdapterHeartbeat::routeFastPath), the record ended, then
// the start daemon's one-int answer, read and not examined. Holds a counted
// reference on the map. Runs under the global control lock; retried until
// delivered.
#ifndef QV_REGMGR_ADAPTER_HEARTBEAT_MAP_H
#define QV_REGMGR_ADAPTER_HEARTBEAT_MAP_H

#include "fwork/OutboundTransAction.h"

class QvAdapterHeartbeat;

class AdapterHeartbeatMap : public OutboundTransAction {
public:
    explicit AdapterHeartbeatMap(QvAdapterHeartbeat* heartbeat);
    ~AdapterHeartbeatMap() override;
    void do_command() override;

private:
    QvAdapterHeartbeat* adapterHeartbeat;
};

#endif
