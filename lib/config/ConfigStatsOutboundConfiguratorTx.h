// The request for the database statistics of a configuration host's master
// (ConfigStatsCmd): an empty request, then the acknowledgement (0, -1 for a
// master not configured from a database, -2 for one without statistics),
// after a 0 the statistics object, and the reply credential. The reply is
// bounded as an inbound transaction's while it is read.
#ifndef QV_CONFIG_CONFIG_STATS_OUTBOUND_CONFIGURATOR_TX_H
#define QV_CONFIG_CONFIG_STATS_OUTBOUND_CONFIGURATOR_TX_H

#include "config/QvConfigOutboundTx.h"

class ConfigStatsOutboundConfiguratorTx : public QvConfigOutboundTx {
public:
    enum Answer {
        UNANSWERED,         // no vouched answer (the attempt failed)
        NOT_FROM_DATABASE,  // -1
        STATISTICS,         // 0 and the statistics
    };

    explicit ConfigStatsOutboundConfiguratorTx(const std::vector<string>& hosts);
    void do_command() override;

    Answer answer() const { return result; }
    // The stamp and change time of the statistics (STATISTICS only).
    long long stamp() const { return db_stamp; }
    long long changeTime() const { return db_change_time; }

private:
    Answer result = UNANSWERED;
    long long db_stamp = 0;
    long long db_change_time = 0;
};

#endif
