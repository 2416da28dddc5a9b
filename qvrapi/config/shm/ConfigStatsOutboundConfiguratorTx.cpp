/*
 * Asks the master daemon on a configuration host for the stamp and change time of its
 * configuration database. The request is answered by a number, and only a 0 is followed by the
 * statistics object. What is read is also gathered in a string, which vouched() checks before a
 * result is set, so any result but UNANSWERED rests on a verified reply.
 */
#include "config/ConfigStatsOutboundConfiguratorTx.h"

#include "config/QvConfigStats.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

namespace {

const DebugFlags D_CONFIG = (DebugFlags)0x80000;
const char* const LABEL = "virtual void ConfigStatsOutboundConfiguratorTx::do_command()";
// Configurator (13) from master (9), code 13: the word the master codes the
// statistics under.
const int CONFIG_STATS_ROUTE = (int)0xD900000D;

}  // namespace

ConfigStatsOutboundConfiguratorTx::ConfigStatsOutboundConfiguratorTx(const std::vector<string>& hosts)
    : QvConfigOutboundTx(ConfigStatsCmd, SockStream, hosts) {
    QvConfigStats::install();
}

void ConfigStatsOutboundConfiguratorTx::do_command() {
    const char* host = current_name.c_str();
    result = UNANSWERED;
    boundAttempt();
    // Covers the whole reply; its destructor releases the budget on every return below.
    ReplyBudget budget(*stream);
    int ack = 0;
    std::string read;
    if (!requestAcknowledgement(LABEL, ack, read)) return;
    if (ack == -1) {
        dprintfx(D_ALWAYS, "%s Quiverstack on %s is not configured to use a database.\n", LABEL, host);
        if (vouched(read)) result = NOT_FROM_DATABASE;
        return;
    }
    if (ack != 0) {
        dprintfx(D_ALWAYS, "%s The master daemon on %s was unable to provide configuration statistics.\n",
                 LABEL, host);
        // The number itself arrived well, so status has to be cleared for the refusal to count as
        // a failure.
        status = 0;
        return;
    }
    Element* made = nullptr;
    int before = stream->routeFlag();
    // The route flag is changed for this one decode and put back at once, whether or not it
    // succeeded.
    stream->routeFlag(CONFIG_STATS_ROUTE);
    status = Element::route_decode(*stream, made);
    stream->routeFlag(before);
    // An object of another type gives null here and is handled like a failed decode; `made` is
    // still discarded.
    QvConfigDBStats* stats = status ? dynamic_cast<QvConfigDBStats*>(made) : nullptr;
    if (stats == nullptr || !SecurityCredentials::xdrObject(read, stats, CONFIG_STATS_ROUTE)) {
        dprintfx(D_ALWAYS, "%s: Error receiving configuration statistics from %s.\n", LABEL, host);
        Element::discard(made);
        status = 0;
        return;
    }
    // Copied out before the object is discarded. The two values count only once result is
    // STATISTICS.
    db_stamp = stats->stamp;
    db_change_time = stats->change_time;
    Element::discard(made);
    if (vouched(read)) result = STATISTICS;
}
