// The job-queue daemon's reading of its settings, at start-up and on every
// SIGHUP.
#include <stdlib.h>
#include <strings.h>

#include <cstring>

#include "util/DumpFile.h"
#include "JobHistoryFile.h"
#include "ReservationHistoryFile.h"
#include "WmDaemon.h"
#include "config/Configuration.h"
#include "config/MClusterLists.h"
#include "config/QvMCluster.h"
#include "config/MasterConfigData.h"
#include "config/QvConfig.h"
#include "config/StanzaKind.h"
#include "config/StanzaTree.h"
#include "fwork/SslSecurity.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"
#include "SimulatorTimeDelayQueue.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"
#include "util/RASModule.h"

// Runs at start-up and again from handleSighup, there under the configuration write lock, so each
// step must bear repeating: it replaces, resets or keeps what an earlier pass left. The base class
// goes first.
void WmDaemon::init_params() {
    const char* label = "virtual void WmDaemon::init_params()";
    QvNetProcess::init_params();

    // Only the exact value 1 turns the simulator on. The delay queue is made once and kept by
    // later passes.
    const char* simulator = getenv("QV_SIMULATOR");
    if (simulator != nullptr && strcmp(simulator, "1") == 0) {
        dprintfx(D_ALWAYS, "QV_SIMULATOR=1; running in simulator mode.\n");
        qv_simulator = 1;
        if (simulator_time_delay_queue == nullptr) simulator_time_delay_queue = new SimulatorTimeDelayQueue();
    }

    FairShare::configure(configuredInt("FAIR_SHARE_INTERVAL", 0));
    // Cleared on every pass, and before multiclusterSslWanted, which reads it through
    // multiclusterEnabled. Left set from an earlier failure, it would keep a reread from ever
    // trying the SSL set-up again.
    multicluster_disabled = false;

    if (QvConfig::global_config_count > 1) requestRemoteCMContacts();
    QvConfig::print_SCHEDD_btree_info();

    openHistoryFiles();

    // The set-up is tried only where SSL is wanted. Its failure does not stop the daemon: the
    // administrators get a mail and multiclusterEnabled answers false until the next pass.
    if (multiclusterSslWanted() && !setUpSsl()) {
        dprintfx(D_ALWAYS,
                 "%s: Unable to initialize the SSL security environment. Multi-cluster "
                 "processing will be disabled.\n",
                 label);
        sendSslFailureMail();
        multicluster_disabled = true;
    }

    // Stays -1 unless the flag bit is set and the connection pool comes up; the energy
    // coefficients are read only in that case too.
    local_cluster_id = -1;
    std::shared_ptr<const Configuration> config = configuration();
    if (config && (config->master()._flags & 0x1) &&
        QvConfig::initDBConnectionPool(config->master().odbc_stanza.c_str(), 2, 5)) {
        local_cluster_id = QvConfig::getDBClusterID();
        readEnergyCoefficients();
    }
    dprintfx(D_JOB, "%s: The energy function is %s\n", label,
             isEnergyEnabled ? "enabled" : "disabled");

    if (config) makeRasModule();
}

// False only when a first set-up fails. Once ssl_security exists the answer is true, whatever
// readKeys returns, so a bad reread does not disable multicluster work.
bool WmDaemon::setUpSsl() {
    std::vector<std::string> clusters;
    // The names are copied out before the reference on the local cluster is given back.
    if (QvMCluster* local = configuredMCluster()) {
        for (const string& name : local->remoteClusterNames()) clusters.push_back(name.c_str());
        local->rel_ref(__PRETTY_FUNCTION__);
    }
    // A reread only reads the keys again; when that fails the keys in
    // force stay (readKeys logs why).
    if (ssl_security != nullptr) {
        ssl_security->readKeys(clusters);
        return true;
    }
    std::shared_ptr<const Configuration> config = configuration();
    // Both pointers are used unchecked: the caller must have had true from multiclusterSslWanted,
    // which tests the configuration and this stanza.
    const Stanza* settings = config->stanza(config->text("CLUSTER_NAME").c_str(), StanzaMultiCluster);
    SslSecurity* security = new SslSecurity(configuredText("SSL_KEY_DIRECTORY", "").c_str());
    // Keys are read only after initializeSsl returned 0. If either call fails the object is
    // deleted and ssl_security stays null, so the next pass starts over with a new one.
    if (security->initializeSsl(settings->text("SSL_CIPHER_LIST").c_str(),
                                settings->text("SSL_LIBRARY_PATH").c_str()) != 0 ||
        security->readKeys(clusters) != 0) {
        delete security;
        return false;
    }
    ssl_security = security;
    SslSecurity::install(security);
    return true;
}

// Both files are discarded and created anew on each pass, which is how a changed path or
// accounting flag takes effect on a reread. A file whose flag is off is not created.
void WmDaemon::openHistoryFiles() {
    HistoryFile::discard(jobHistory);
    if (acctFlags() & A_ON)
        jobHistory = HistoryFile::create<JobHistoryFile>(configuredText("HISTORY", ""));
    HistoryFile::discard(reservationHistory);
    if (acctFlags() & A_RES)
        reservationHistory =
            HistoryFile::create<ReservationHistoryFile>(configuredText("RESERVATION_HISTORY", ""));
}

void WmDaemon::acctResOn(bool on) {
    // Changes the A_RES bit alone in one atomic step, so the other accounting flags, such as A_ON,
    // keep their values.
    if (on) acct_t.fetch_or(A_RES);
    else acct_t.fetch_and(~A_RES);
}

bool WmDaemon::multiclusterEnabled() {
    std::shared_ptr<const Configuration> config = configuration();
    return config && config->boolean("MULTICLUSTER_ENABLED") && !multicluster_disabled;
}

// SSL is wanted when multicluster is enabled, the cluster's own stanza asks for it (in upper or
// lower case) and this machine is a gateway. setUpSsl relies on the checks made here.
bool WmDaemon::multiclusterSslWanted() {
    if (!multiclusterEnabled()) return false;
    std::shared_ptr<const Configuration> config = configuration();
    string cluster = config->text("CLUSTER_NAME");
    const Stanza* settings = config->stanza(cluster.c_str(), StanzaMultiCluster);
    if (settings == nullptr) return false;
    if (strcasecmp(settings->text("MULTICLUSTER_SECURITY").c_str(), "SSL") != 0) return false;
    string me = myHostName();
    const Stanza* machine = config->stanza(me.c_str(), StanzaMachine);
    // The default stanza stands in only for a machine with no stanza of its own.
    if (machine == nullptr) machine = config->stanzas().defaultStanza(StanzaMachine);
    return machine != nullptr && machine->settings().boolean("GATEWAY");
}

void WmDaemon::makeRasModule() {
    // RAS_LOG_DIRECTORY wins over the log directory; a directory of /var/log gives
    // /var/log/SCHEDD.RAS.
    string directory = configuredText("RAS_LOG_DIRECTORY", "");
    if (directory.empty()) directory = logDirectory();
    // Neither set: no RAS file rather than one at the root of the disk.
    if (directory.empty()) return;
    string file = directory + "/SCHEDD.RAS";
    // The module starts with no reference: the default slot takes the one.
    RASModule* module = new RASModule(file.c_str(), 10, 1000, "/usr/bin/qvrasmrg", "python", "w");
    module->processTraceFlags(configuredText("RAS_TRACE_FLAGS", "").c_str());
    module->setTimer(&_ras_timer);
    RASModule::setDefRASModule(module);
}

// The write lock is held from before the first change to after the last, so threads that take the
// configuration lock do not see a half-reread state.
void WmDaemon::handleSighup() {
    const char* label = "virtual void WmDaemon::handleSighup()";
    dprintfx(D_JOB, "SIGHUP occurred. Rereading configuration files.\n");
    SemaphoreConfig::lockConfigWrite(label);
    // Must come before init_params, which sets the fair share interval anew: the records are
    // brought up to date under the old interval. The switch is tested again below because the
    // reread may have changed it.
    if (FairShare::isOn()) globalScheddFairShareHashtable->update_all(label, 0);
    init_params();
    // A set-up that failed at start-up and succeeds now: the SSL listener
    // was never opened, so it opens now (the others are not reopened).
    if (listeners_started && ssl_security != nullptr && !scheddSslStreamListenInfo.active()) startSslListener();
    if (FairShare::isOn()) FairShare::printData("Schedd::reconfig");
    print_Reservation("SCHEDD.QvReservation");
    print_Step("SCHEDD.QvStep");
    init_wakeup_timers();
    number_of_networks = -1;
    dprintfx(D_NETWORK, "ZOR: %s: set number_of_networks = -1 at reconfig\n", label);
    SemaphoreConfig::unlockConfig(label);
}
