// What a peer may make a listener spend: how long it may take to send a
// header and a whole transaction, and how many connections one listener
// serves at once. One set for the process; each listener reads it for every
// connection and transaction, so a reconfiguration counts from the next one.
// Any thread may read or install it.
#ifndef QV_FWORK_INBOUND_LIMITS_H
#define QV_FWORK_INBOUND_LIMITS_H

class Configuration;

struct InboundLimits {
    // The settings' defaults. Seconds; 0 or less waits without end.
    int first_header_seconds = 20;  // INBOUND_FIRST_HEADER_TIMEOUT: a new connection
    int idle_seconds = 600;         // INBOUND_IDLE_TIMEOUT: between transactions
    int transaction_seconds = 60;   // INBOUND_TRANSACTION_TIMEOUT: header to last reply
    // MAX_INBOUND_CONNECTIONS, per listener; never more than half the
    // descriptors the process may open, whatever the setting says.
    int max_connections = 512;

    static InboundLimits current();
    static void install(const InboundLimits& limits);
    // The settings of `config`, with the settings table's defaults.
    static InboundLimits fromConfiguration(const Configuration& config);
    // max_connections bounded by the process's descriptor limit.
    int connectionCap() const;
};

#endif
