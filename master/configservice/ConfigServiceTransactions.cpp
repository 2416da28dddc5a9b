#include "ConfigServiceTransactions.h"

#include <cstdlib>

#include "Master.h"
#include "config/ConfigShmBuffers.h"
#include "config/Configuration.h"
#include "config/HostIdentity.h"
#include "config/MasterConfigData.h"
#include "config/QvConfig.h"
#include "config/QvConfigStats.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/SimpleVector.h"

namespace {

const DebugFlags D_CONFIG = (DebugFlags)0x80000;
const int NOT_FROM_DATABASE = -1;
const int NO_STATISTICS = -2;
// Configurator (13) from master (9), code 13: the statistics' route word.
const int CONFIG_STATS_ROUTE = (int)0xD900000D;

std::shared_ptr<const Configuration> configuration() {
    Master* master = Master::theMaster;
    return master ? master->configuration() : nullptr;
}

bool fromDatabase(const std::shared_ptr<const Configuration>& config) {
    return config && (config->master()._flags & MasterConfigData::SOURCE_IS_DB);
}

const char* senderName(Machine* machine) { return machine ? machine->getName().c_str() : ""; }

// Writes a reply and keeps its XDR bytes, so that the reply credential
// that ends it vouches for exactly what was sent.
class VouchedReply {
public:
    VouchedReply(QvStream& stream, int route) : stream(stream), route(route) { stream.encode(); }
    bool send(int value) {
        SecurityCredentials::xdrInt(bytes, value);
        return stream.route(value) != 0;
    }
    bool send(datum& d) {
        SecurityCredentials::xdrOpaque(bytes, d.dptr, (size_t)d.dsize);
        return stream.route(d) != 0;
    }
    // An object under its own route word; the word the stream had is put
    // back, since the credential binds the request's.
    bool send(Element* object, int route_word) {
        if (!SecurityCredentials::xdrObject(bytes, object, route_word)) return false;
        int before = stream.routeFlag();
        stream.routeFlag(route_word);
        bool sent = stream.route(object) != 0;
        stream.routeFlag(before);
        return sent;
    }
    // The credential, then the end of the record.
    bool end() { return SecurityCredentials::attachReply(stream, route, bytes) && stream.endofrecord(TRUE); }

private:
    QvStream& stream;
    int route;
    std::string bytes;
};

// The eight raw buffers of `config`; false (with the line) when they
// cannot be made.
bool rawBuffers(const Configuration& config, SimpleVector<datum>& buffers, const char* label) {
    try {
        rawConfigBuffers(config, buffers);
    } catch (QvError* error) {
        dprintfx(D_ALWAYS, "%s: The raw configuration buffers cannot be made.\n", label);
        delete error;
        return false;
    }
    return true;
}

void freeBuffers(SimpleVector<datum>& buffers) {
    for (int i = 0; i < buffers.size(); i++) {
        free(buffers[i].dptr);
        buffers[i].dptr = nullptr;
    }
}

}  // namespace

void QvConfigStatsInboundTx::do_command() {
    const char* label = "virtual void QvConfigStatsInboundTx::do_command()";
    dprintfx(D_CONFIG, "%s: Received ConfigStats request from machine = %s\n", label, senderName(machine));
    dprintfx(D_COMMAND, "@@@ ConfigStats\n");
    int ack = NOT_FROM_DATABASE;
    QvConfigStats* stats = nullptr;
    if (fromDatabase(configuration())) {
        // The database pass may reread the configuration: this thread's
        // read hold is given up while it waits.
        SemaphoreConfig::unlockConfig(label);
        bool passed = Master::theMaster->waitForDatabasePass();
        SemaphoreConfig::lockConfigRead(label);
        if (fromDatabase(configuration())) {
            stats = passed ? QvConfig::configStats() : nullptr;
            if (stats == nullptr) {
                dprintfx(D_ALWAYS, "%s: Unable to get QvConfigDBStats object.\n", label);
                ack = NO_STATISTICS;
            } else {
                ack = 0;
            }
        }
    }
    if (ack == NOT_FROM_DATABASE)
        dprintfx(D_ALWAYS, "%s: Quiverstack is not configured to use a database.\n", label);
    VouchedReply reply(*stream, routeFlag());
    status = reply.send(ack);
    if (!status) dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", label, senderName(machine));
    if (status && stats != nullptr) {
        dprintfx(D_ALWAYS, "Routing QvConfigDBStats.\n");
        status = reply.send(stats, CONFIG_STATS_ROUTE);
    }
    if (stats != nullptr) stats->rel_ref(label);
    if (status) status = reply.end();
    if (!status) dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", label, senderName(machine));
}

void InboundRawConfiguratorTransAction::do_command() {
    const char* label = "virtual void InboundRawConfiguratorTransAction::do_command()";
    dprintfx(D_COMMAND, "@@@ RawCfgCmd\n");
    dprintfx(D_CONFIG, "%s: inbound raw trans action from machine %s.\n", label, senderName(machine));
    std::shared_ptr<const Configuration> config = configuration();
    bool database = fromDatabase(config);
    SimpleVector<datum> buffers(QV_RAW_BUFFER_COUNT, 5);
    int ack = 0;
    if (!database) {
        dprintfx(D_ALWAYS, "%s: Quiverstack is not configured to use a database.\n", label);
        ack = NOT_FROM_DATABASE;
    } else if (!rawBuffers(*config, buffers, label)) {
        // Nothing to give: said the way a master without statistics says it.
        ack = NO_STATISTICS;
    }
    VouchedReply reply(*stream, routeFlag());
    status = reply.send(ack);
    if (!status) dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", label, senderName(machine));
    if (status && ack == 0) {
        dprintfx(D_CONFIG, "%s: Writing count of raw buffers to configurator.\n", label);
        status = reply.send(buffers.size());
        for (int i = 0; status && i < buffers.size(); i++) status = reply.send(buffers[i]);
    }
    if (status) status = reply.end();
    if (!status) dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", label, senderName(machine));
    freeBuffers(buffers);
    // The registry is the database's: a master configured from files has
    // none to add the host to.
    if (database && QvConfig::registerHost(senderName(machine), HostIdentity::localHostName(config->master()).c_str()) != 0)
        dprintfx(D_ALWAYS, "%s: Host %s could not be registered in the configuration database.\n", label,
                 senderName(machine));
}

void DeregisterHostCommandIn::do_command() {
    dprintfx(D_COMMAND | D_FULLDEBUG, "@@@ DeregisterHostCmd from %s\n", senderName(machine));
    if (!fromDatabase(configuration())) return;
    if (QvConfig::deregisterHost(senderName(machine)) != 0)
        dprintfx(D_ALWAYS, "%s: Host %s could not be removed from the configuration database.\n",
                 "virtual void DeregisterHostCommandIn::do_command()", senderName(machine));
}
