/*
 * Answers a request for the cluster's energy coefficients on the stream it arrived on. One status
 * runs through the sends, so a failed send suppresses those after it, the end of record included.
 */
#include "GetEnergyCoEfficientsCommand.h"

#include "config/QvCluster.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/QvCoEfficients.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void GetEnergyCoEfficientsCommand::set_thread_control() { Thread::loseControl(); }

void GetEnergyCoEfficientsCommand::do_command() {
    const char* label = "virtual void GetEnergyCoEfficientsCommand::do_command()";
    dprintfx(D_FULLDEBUG, "%s: Enter\n", label);
    dprintfx(D_FULLDEBUG, "ResMgr: get coefficients for machine %s!\n", machine->getName().c_str());
    QvCluster* cluster = QvConfig::this_cluster;
    int on = cluster != nullptr ? cluster->energyAwareEnabled() : 0;
    // Holding the shared pointer keeps these coefficients alive until they are sent, even if the
    // cluster is given others meanwhile.
    std::shared_ptr<const QvCoEfficients> coefficients = on ? cluster->energyCoefficients() : nullptr;
    stream->encode();
    if (!on) dprintfx(D_FULLDEBUG, "%s: energy function is disabled\n", label);
    status = stream->route(on);
    // With the flag on but no coefficients, the record holds the 1 alone.
    if (status && coefficients) {
        if (dprintf_enabled(D_FULLDEBUG)) {
            dprintfx(D_FULLDEBUG, "%s: energy function is enabled\n", label);
            dprintfx(D_FULLDEBUG, "%s: dump the energy coeficients\n", label);
            coefficients->displayCoEfficients(true);
        }
        // The shared object is const and route() also decodes into its object, so a copy is
        // routed.
        QvCoEfficients copy = *coefficients;
        status = copy.route(*stream);
    }
    if (status && !(status = stream->endofrecord(TRUE)))
        dprintfx(D_ALWAYS, "ENERGY:%s: Cannot send end of record for node %s.\n", label, machine->getName().c_str());
    dprintfx(D_FULLDEBUG, "%s: Leave\n", label);
}
