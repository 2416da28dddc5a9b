// The resource manager's energy-aware management: the database it reads,
// the cluster's coefficients at configuration and on every reread, the
// machines' energy-aware values and the energy information of the central
// manager.
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SendEnergyAwareInfoOutboundTransaction.h"
#include "config/Configuration.h"
#include "config/MasterConfigData.h"
#include "config/QvCluster.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TxObject.h"
#include "thread/BlockingScope.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/UserLookup.h"

namespace {

const int ENERGY_TAG_HOUR_MS = 3600000;
const int ENERGY_TAG_TEST_MS = 10000;

// A coefficient row as the cluster takes it: the frequency as a double,
// then A to F.
datum coefficientDatum(const TQVR_EnergyCoEfficients& row) {
    // One flat array of seven doubles, frequency first: 2400000 becomes 2400000.0.
    double values[7] = {(double)row.frequency, row.coeff_a, row.coeff_b, row.coeff_c,
                        row.coeff_d,           row.coeff_e, row.coeff_f};
    datum d;
    d.dsize = (int)sizeof values;
    // The buffer belongs to whoever holds the row; clear_coefficients() releases it with the
    // matching delete[].
    d.dptr = new char[sizeof values];
    memcpy(d.dptr, values, sizeof values);
    return d;
}

// Frees the rows and the vector on every way out.
struct CoefficientRows {
    // Owned. Null means nothing to free: no rows were read, or the caller has taken them over.
    Vector<datum>* rows;
    explicit CoefficientRows(Vector<datum>* r) : rows(r) {}
    ~CoefficientRows() {
        if (rows == nullptr) return;
        ResMgrDaemon::clear_coefficients(*rows);
        delete rows;
    }
};

}  // namespace

// Without a configuration the answer is no, and databaseSource() is empty.
bool ResMgrDaemon::databaseConfigured() {
    std::shared_ptr<const Configuration> config = configuration();
    return config && (config->master()._flags & MasterConfigData::SOURCE_IS_DB) != 0;
}

string ResMgrDaemon::databaseSource() {
    std::shared_ptr<const Configuration> config = configuration();
    return config ? config->master().odbc_stanza : string();
}

// An empty name and an unknown user both give -1.
int ResMgrDaemon::get_userid(const string& name) {
    if (name.empty()) return -1;
    int uid = -1, gid = -1;
    return qv_getUserID(name.c_str(), uid, gid) == 0 ? uid : -1;
}

// The caller owns the connection. Null is returned when no database is configured.
DBConnection* ResMgrDaemon::create_db_connection() {
    if (!databaseConfigured()) return nullptr;
    return ConfigDatabase::openConnection(databaseSource().c_str());
}

// Returns a vector that the caller must free along with its buffers. An invalid id, no connection,
// a failed read and an empty result all give null, so a result that is not null holds at least one
// row.
Vector<datum>* ResMgrDaemon::readCoeffsFromDB(int cluster_id) {
    const char* label = "Vector<datum>* ResMgrDaemon::readCoeffsFromDB(int)";
    if (cluster_id < 1) return nullptr;
    BlockingScope blocking;  // the pool may wait, the server answer late
    TxObject tx(DBConnectionPool::Instance());
    if (tx.getConnection() == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", label);
        return nullptr;
    }
    tx.setAutoCommit(false);
    TQVR_EnergyCoEfficients row;
    row._columns = TQVR_EnergyCoEfficients::SELECT_COLUMNS;
    DBSelection where;
    where.equal("clusterID", cluster_id);
    // Guarded from the start, so the error returns below also free the rows read so far.
    CoefficientRows read(new Vector<datum>(0, 5));
    int rc = tx.query(row, where, true);
    if (rc == DB_SUCCESS) {
        while ((rc = tx.fetch(row)) == DB_SUCCESS) read.rows->insert(coefficientDatum(row));
        tx.close(row);
    }
    // DB_NO_DATA is the normal end of the fetch loop. Any other status can mean a set cut short,
    // and a partial set is dropped rather than returned.
    if (rc != DB_NO_DATA) {
        dprintfx(D_ALWAYS, "Error: %s: Error occured when reading coefficients records from DB, status=%d.\n", label,
                 rc);
        return nullptr;
    }
    if (read.rows->size() == 0) {
        dprintfx(D_ALWAYS, "Error: %s: No coefficients records are found in DB.\n", label);
        return nullptr;
    }
    Vector<datum>* rows = read.rows;
    // Without this the destructor would free the rows being returned.
    read.rows = nullptr;
    return rows;
}

// Frees the buffers and empties the vector, but not the vector object itself, which
// CoefficientRows deletes afterwards.
void ResMgrDaemon::clear_coefficients(Vector<datum>& rows) {
    for (int i = 0; i < rows.size(); i++) {
        if (rows[i].dsize > 0) delete[] rows[i].dptr;
        rows[i].dptr = nullptr;
        rows[i].dsize = 0;
    }
    rows.clear();
}

void ResMgrDaemon::handle_mach_energy_aware(QvMachine* machine, int on) {
    if (machine == nullptr || !machine->isCurrent() || !machine->has_own_stanza()) return;
    // Returning on an equal value keeps a reread that changes nothing from setting the machine
    // again.
    if (machine->getName() == "default" || machine->get_energy_aware_enabled() == on) return;
    machine->set_energy_aware_enabled(on);
}

void ResMgrDaemon::set_machines_energy_aware(int on) {
    const char* label = "void ResMgrDaemon::set_machines_energy_aware(int)";
    // The read lock is held for the whole walk because the cursor depends on the path. Lock order
    // is MachineSync first, then one machine at a time.
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor)) {
        QvMachine* machine = dynamic_cast<QvMachine*>(m);
        if (machine == nullptr) continue;
        machine->lockMachine(label);
        handle_mach_energy_aware(machine, on);
        machine->unlockMachine(label);
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
}

void ResMgrDaemon::forwardEnergyAwareInfo() {
    const char* label = "void ResMgrDaemon::forwardEnergyAwareInfo()";
    dprintfx(D_FULLDEBUG, "Enter %s\n", label);
    dprintfx(D_FULLDEBUG, "%s: Forwarding energy aware info to central manager daemon.\n", label);
    // The transaction is given the cluster, not the flag, so the cluster must be up to date before
    // this call.
    queueCollector(new SendEnergyAwareInfoOutboundTransaction(QvConfig::this_cluster));
    dprintfx(D_FULLDEBUG, "Leave %s\n", label);
}

void ResMgrDaemon::setEnergyTagTimer(QvCluster* cluster) {
    // The interval stays 0 for a null cluster or an age below 1. ENERGYTEST counts as soon as it
    // is set, even to an empty value.
    int interval = 0;
    if (cluster != nullptr && cluster->get_stale_energy_tag_cleanup() >= 1)
        interval = getenv("ENERGYTEST") != nullptr ? ENERGY_TAG_TEST_MS : ENERGY_TAG_HOUR_MS;
    _eng_timer.update_interval(interval);
}

// Besides returning the rows, leaves the cluster's id in _local_cluster_id, or -1 if the lookup
// failed.
Vector<datum>* ResMgrDaemon::lookUpCoefficients(const char* label) {
    _local_cluster_id = QvConfig::getDBClusterID();
    if (_local_cluster_id != -1) return readCoeffsFromDB(_local_cluster_id);
    dprintfx(D_ALWAYS,
             "Error: %s: Failed to get clusterID from table TQV_Cluster, all energy aware related DB operations will "
             "fail.\n",
             label);
    return nullptr;
}

void ResMgrDaemon::configEnergy(const char* label) {
    // Reset first, so that a run without a database leaves no earlier id behind.
    _local_cluster_id = -1;
    if (!databaseConfigured()) {
        dprintfx(D_ALWAYS, "Warning: %s: DB is not configured, energy aware management will be disabled.\n", label);
        return;
    }
    // The rows are freed when this function returns, so the cluster must not keep pointers into
    // them.
    CoefficientRows read(lookUpCoefficients(label));
    QvCluster* cluster = QvConfig::this_cluster;
    if (read.rows == nullptr || cluster == nullptr) {
        dprintfx(D_ALWAYS, "Warning: %s: Failed to read coefficients from DB, energy aware management will be disabled.\n",
                 label);
        return;
    }
    cluster->setEnergyAwareEnabled(1);
    cluster->set_energy_coeffs(*read.rows);
    set_machines_energy_aware(1);
}

void ResMgrDaemon::reconfigEnergy(const char* label) {
    _local_cluster_id = -1;
    CoefficientRows read(databaseConfigured() ? lookUpCoefficients(label) : nullptr);
    // No database, no cluster id, a failed read and no rows all come to off.
    int on = read.rows != nullptr ? 1 : 0;
    // Done before the test of the cluster's flag, so machines that are new since the last run get
    // the value even when the flag stays as it was.
    set_machines_energy_aware(on);
    QvCluster* cluster = QvConfig::this_cluster;
    // New rows while the flag stays on are not applied: the central manager
    // is told only of a change of the flag.
    if (cluster == nullptr || cluster->energyAwareEnabled() == on) return;
    cluster->setEnergyAwareEnabled(on);
    // Switching off leaves the cluster the coefficients it had, so readers must go by the flag
    // first.
    if (on) cluster->set_energy_coeffs(*read.rows);
    forwardEnergyAwareInfo();
}
