// What a peer may make a listener spend: how long it may take to send a
// header and a whole transaction, how many connections one listener serves
// at once, and how many bytes of strings and byte arrays its transactions
// may make the process hold (DecodeBudget). One set for the process; each listener reads it for every
// connection and transaction, so a reconfiguration counts from the next one.
// Any thread may read or install it.
#ifndef QV_FWORK_INBOUND_LIMITS_H
#define QV_FWORK_INBOUND_LIMITS_H

class Configuration;

struct InboundLimits {
    // The settings' defaults. Seconds; 0 or less waits without end.
    int first_header_seconds = 5;   // INBOUND_FIRST_HEADER_TIMEOUT: a new connection
    int idle_seconds = 600;         // INBOUND_IDLE_TIMEOUT: between transactions
    int transaction_seconds = 60;   // INBOUND_TRANSACTION_TIMEOUT: header to last reply
    // MAX_INBOUND_CONNECTIONS, per listener; never more than half the
    // descriptors the process may open, whatever the setting says.
    int max_connections = 512;
    // Bytes; 0 or less: no bound. MAX_INBOUND_TRANSACTION_BYTES for one
    // transaction, MAX_INBOUND_BYTES for all transactions under way.
    // Files sent on a stream are written out as they come and not counted.
    int transaction_bytes = 64 * 1024 * 1024;
    int process_bytes = 512 * 1024 * 1024;

    static InboundLimits current();
    // Also sets the process's DecodeBudget.
    static void install(const InboundLimits& limits);
    // The settings of `config`, with the settings table's defaults.
    static InboundLimits fromConfiguration(const Configuration& config);
    // max_connections bounded by the process's descriptor limit.
    int connectionCap() const;
};

#endif
