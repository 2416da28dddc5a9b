// The adapter heartbeat status a region manager reports for a machine and
// each of its adapters.
#ifndef QV_CONFIG_HEARTBEAT_STATUS_H
#define QV_CONFIG_HEARTBEAT_STATUS_H

enum HeartbeatStatus_t {
    HB_UNKNOWN = 0,
    HB_UP = 1,
    HB_DOWN = 2,
    HB_REGION_DOWN = 3,
};

#endif
