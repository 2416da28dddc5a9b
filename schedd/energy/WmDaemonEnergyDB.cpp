// The job-queue daemon's energy data in the configuration database: its
// members over EnergyTagDatabase, and the coefficients of each reading of
// the configuration.
#include "EnergyTagDatabase.h"
#include "WmDaemon.h"
#include "config/Configuration.h"
#include "db/ConfigDatabase.h"
#include "config/MasterConfigData.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "qvrdbapi/DBConnection.h"
#include "util/Dprintf.h"
#include "util/UserLookup.h"

namespace {

// The database object gets a way to open a connection rather than an open one. The callable keeps
// the plain daemon pointer, so the object must not outlive the daemon.
EnergyTagDatabase databaseOf(WmDaemon* daemon) {
    return EnergyTagDatabase(daemon->local_cluster_id, [daemon] { return daemon->create_db_connection(); });
}

}  // namespace

// Energy functions end up enabled only if the coefficients were read and at least one frequency is
// available. A failed read drops the coefficients of the previous reading too, so old data is not
// used under a new configuration.
void WmDaemon::readEnergyCoefficients() {
    const char* label = "virtual void WmDaemon::init_params()";
    std::shared_ptr<const Configuration> config = configuration();
    if (config) QvEnergyUtil::applyConfiguration(*config);
    std::shared_ptr<QvCoEfficients> coefficients = std::make_shared<QvCoEfficients>();
    if (ReadCoefficientsFromDB(*coefficients) != 0) {
        dprintfx(D_FULLDEBUG, "Can't read coefficients data from DB.\n");
        node_coeff.reset();
        isEnergyEnabled = false;
        return;
    }
    // The new set replaces the old one only after it has been filled, so node_coeff never points
    // to a partly read set.
    node_coeff = coefficients;
    std::vector<int> frequencies;
    // Without the machine's frequencies no tag can be made or used; the
    // lookup logs why.
    isEnergyEnabled = QvEnergyUtil::get_available_freqs(frequencies, 0) > 0;
    dprintfx(D_FULLDEBUG, "%s: display coefficients read from DB:\n", label);
    node_coeff->displayCoEfficients(true);
}

// Returns null when there is no configuration or its source is not the database. The local shared
// pointer keeps the stanza's text alive during the call.
DBConnection* WmDaemon::create_db_connection() {
    std::shared_ptr<const Configuration> config = configuration();
    if (!config || (config->master()._flags & MasterConfigData::SOURCE_IS_DB) == 0) return nullptr;
    return ConfigDatabase::openConnection(config->master().odbc_stanza.c_str());
}

int WmDaemon::ReadCoefficientsFromDB(QvCoEfficients& coefficients) {
    return databaseOf(this).readCoefficients(coefficients);
}

// Returns -1 only when the user is unknown. A return of 0 means the lookup was made, and *tag may
// still be null, so callers must test the pointer.
int WmDaemon::findEnergyTagFromDB(string& user, string& tag_name, QvEnergyTag** tag, Step* step) {
    dprintfx(D_JOB, "%s: Enter(%s,%s).\n", __PRETTY_FUNCTION__, user.c_str(), tag_name.c_str());
    *tag = nullptr;
    int uid = -1, gid = -1;
    if (qv_getUserID(user.c_str(), uid, gid) != 0) {
        dprintfx(D_FULLDEBUG, "%s: Can't find the energy tag %s\n", __PRETTY_FUNCTION__, tag_name.c_str());
        return -1;
    }
    // The energy saving takes precedence: a step with a saving of 10 and a degradation of 5 is
    // ordered by energy_saving_pct. With both 0, or no step, the order stays null.
    const char* order = nullptr;
    if (step != nullptr && step->energySavedPct() != 0)
        order = "energy_saving_pct";
    else if (step != nullptr && step->perfDegradation() != 0)
        order = "perf_degrad_pct";
    *tag = readDBEnergyTag(tag_name, uid, order);
    dprintfx(D_FULLDEBUG, "%s: energy %s:%d:%p:%s\n", __PRETTY_FUNCTION__, tag_name.c_str(), uid, (void*)*tag,
             order ? order : "");
    dprintfx(D_JOB, "%s: Leave(%d, %p).\n", __PRETTY_FUNCTION__, 0, (void*)*tag);
    return 0;
}

QvEnergyTag* WmDaemon::readDBEnergyTag(const string& tag_name, int uid, const char* order_column) {
    return databaseOf(this).readTag(tag_name, uid, order_column);
}

int WmDaemon::updateDBLastUsedTime(const string& tag_name, int uid, time_t time) {
    return databaseOf(this).updateLastUsedTime(tag_name, uid, time);
}

int WmDaemon::writeDBEnergyTag(const QvEnergyTag& tag) { return databaseOf(this).writeTag(tag); }
