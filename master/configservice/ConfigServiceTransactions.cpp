#include "ConfigServiceTransactions.h"

#include "Master.h"
#include "config/Configuration.h"
#include "config/MasterConfigData.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"

namespace {

const int NOT_FROM_DATABASE = -1;
const int NO_STATISTICS = -2;

bool configuredFromDatabase() {
    Master* master = Master::theMaster;
    if (master == nullptr) return false;
    std::shared_ptr<const Configuration> config = master->configuration();
    return config && (config->master()._flags & MasterConfigData::SOURCE_IS_DB);
}

const char* senderName(Machine* machine) { return machine ? machine->getName().c_str() : ""; }

}  // namespace

void QvConfigStatsInboundTx::do_command() {
    const char* label = "virtual void QvConfigStatsInboundTx::do_command()";
    dprintfx(D_FULLDEBUG, "%s: Received ConfigStats request from machine = %s\n", label, senderName(machine));
    dprintfx(D_COMMAND, "@@@ ConfigStats\n");
    int ack;
    if (configuredFromDatabase()) {
        // No database pass runs yet to wait for.
        notImplemented("Master::getConfigFromDBThread");
        dprintfx(D_ALWAYS, "%s: Unable to get QvConfigDBStats object.\n", label);
        ack = NO_STATISTICS;
    } else {
        dprintfx(D_ALWAYS, "%s: Quiverstack is not configured to use a database.\n", label);
        ack = NOT_FROM_DATABASE;
    }
    stream->encode();
    status = stream->route(ack);
    if (!status) dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", label, senderName(machine));
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", label, senderName(machine));
}

void InboundRawConfiguratorTransAction::do_command() {
    const char* label = "virtual void InboundRawConfiguratorTransAction::do_command()";
    dprintfx(D_COMMAND, "@@@ RawCfgCmd\n");
    dprintfx(D_FULLDEBUG, "%s: inbound raw trans action from machine %s.\n", label, senderName(machine));
    if (configuredFromDatabase()) notImplemented("QvConfigMaster raw configuration buffers");
    else dprintfx(D_ALWAYS, "%s: Quiverstack is not configured to use a database.\n", label);
    int ack = NOT_FROM_DATABASE;
    stream->encode();
    status = stream->route(ack);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", label, senderName(machine));
        dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", label, senderName(machine));
    } else {
        status = stream->endofrecord(TRUE);
        if (!status) dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", label, senderName(machine));
    }
    notImplemented("QvConfig::registerHost");
}

void DeregisterHostCommandIn::do_command() {
    dprintfx(D_COMMAND | D_FULLDEBUG, "@@@ DeregisterHostCmd from %s\n", senderName(machine));
    notImplemented("QvConfig::deregisterHost");
}
