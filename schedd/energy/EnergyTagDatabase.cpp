/*
 * Moves energy coefficients and policy tags between the daemon's objects and table rows, each
 * statement restricted to the local cluster. The operations share one shape: refuse bad arguments
 * before touching the database, give up the global lock, get a connection, run the statements on
 * it and turn the database status into the return value. A read counts as complete only when
 * fetching ends in DB_NO_DATA, so a broken read is reported as a failure and not as a short
 * result. The order of the locals matters: they are destroyed in reverse, so the transaction goes
 * before its connection, and the blocking scope ends after both.
 */
#include "EnergyTagDatabase.h"

#include <memory>

#include "db/ConfigDatabase.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TxObject.h"
#include "thread/BlockingScope.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {

// Disconnects and deletes on every way out of an operation.
struct CloseConnection {
    // unique_ptr calls its deleter only for a non-null pointer, so an opener that answers null
    // needs no check here.
    void operator()(DBConnection* c) const {
        c->disconnect();
        delete c;
    }
};
typedef std::unique_ptr<DBConnection, CloseConnection> OwnedConnection;

// The selection that identifies one tag, shared by reading and stamping so that both address the
// same rows. The name alone is not enough: another user or cluster may have a tag of the same
// name.
DBSelection tagRows(int cluster, const string& tag_name, int uid) {
    DBSelection where;
    where.equal("clusterID", cluster).equal("energy_tag_name", tag_name.c_str()).equal("userid", uid);
    return where;
}

// The ordering column as the table names it, null for any other text.
const char* orderColumn(const char* asked) {
    if (asked == nullptr) return nullptr;
    // A column name cannot be a bound parameter, so the caller's text is only compared and one of
    // these literals goes into the statement. "ENERGY_SAVING_PCT" gives "energy_saving_pct";
    // "frequency" gives null, hence no ordering.
    if (strcasecmpx(asked, "energy_saving_pct") == 0) return "energy_saving_pct";
    if (strcasecmpx(asked, "perf_degrad_pct") == 0) return "perf_degrad_pct";
    return nullptr;
}

}  // namespace

int EnergyTagDatabase::readCoefficients(QvCoEfficients& coefficients) {
    if (cluster < 1) return 1;
    BlockingScope blocking;  // the pool may wait, the server answer late
    TxObject tx(DBConnectionPool::Instance());
    if (tx.getConnection() == nullptr) {
        dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", __PRETTY_FUNCTION__);
        return 1;
    }
    TQVR_EnergyCoEfficients row;
    row._columns = TQVR_EnergyCoEfficients::SELECT_COLUMNS;
    DBSelection where;
    where.equal("clusterID", cluster);
    int rc = tx.query(row, where, true);
    // DB_NO_DATA is let through: the fetch loop then ends at once and the count below reports the
    // empty table with its own message.
    if (rc != DB_SUCCESS && rc != DB_NO_DATA) {
        dprintfx(D_ALWAYS | D_NOHEADER, "Error: %s: Failed to query coefficients from DB.\n", __PRETTY_FUNCTION__);
        return 1;
    }
    int count = 0;
    while ((rc = tx.fetch(row)) == DB_SUCCESS) {
        coefficients.append(row.frequency, row.coeff_a, row.coeff_b, row.coeff_c, row.coeff_d, row.coeff_e,
                            row.coeff_f);
        count++;
    }
    tx.close(row);
    // Rows fetched before the break are already in `coefficients` and stay there, so a caller must
    // not use the object after a result of 1.
    if (rc != DB_NO_DATA) {
        dprintfx(D_ALWAYS | D_NOHEADER, "Error: %s: Not all coefficients records are read out from DB.\n",
                 __PRETTY_FUNCTION__);
        return 1;
    }
    // No rows is a failure too, since nothing can be predicted without coefficients.
    if (count == 0) {
        dprintfx(D_ALWAYS | D_NOHEADER, "%s: No coefficients records are stored in DB.\n", __PRETTY_FUNCTION__);
        return 1;
    }
    return 0;
}

QvEnergyTag* EnergyTagDatabase::readTag(const string& tag_name, int uid, const char* order_column) {
    // User id 0 is refused as well, without a log line: writeTag stores a tag for it, but it is
    // not read back.
    if (tag_name.empty() || uid <= 0) return nullptr;
    if (cluster < 1) {
        dprintfx(D_ALWAYS, "Error: %s: Invalid local clusterID = %d.\n", __PRETTY_FUNCTION__, cluster);
        return nullptr;
    }
    BlockingScope blocking;
    OwnedConnection connection(open());
    if (!connection) {
        dprintfx(D_ALWAYS, "Error: %s: Failed to create a new db connection!\n", __PRETTY_FUNCTION__);
        return nullptr;
    }
    TxObject tx(connection.get());
    tx.setAutoCommit(false);
    TQVR_EnergyPolicyTag row;
    row._columns = TQVR_EnergyPolicyTag::SELECT_COLUMNS;
    DBSelection where = tagRows(cluster, tag_name, uid);
    const char* order = orderColumn(order_column);
    // Without a known column the rows come in whatever order the database gives, so a caller that
    // walks them in order must name one.
    if (order != nullptr) where.orderBy(order);
    dprintfx(D_FULLDEBUG, "%s: condition = %s, orderstr = %s\n", __PRETTY_FUNCTION__, where.describe().c_str(),
             where.orderText().c_str());
    int rc = tx.query(row, where, true);
    if (rc != DB_SUCCESS && rc != DB_NO_DATA) {
        dprintfx(D_ALWAYS, "%s: Error: Failed to query energy policy tag from DB.\n", __PRETTY_FUNCTION__);
        return nullptr;
    }
    std::unique_ptr<QvEnergyTag> tag;
    while ((rc = tx.fetch(row)) == DB_SUCCESS) {
        // The tag is created by the first row, so that no rows means null. The step, user name and
        // stamp are taken from that row alone; writeTag stores the same values in every row of a
        // tag.
        if (!tag) {
            tag.reset(new QvEnergyTag);
            tag->energy_tag_name = tag_name;
            tag->user_id = uid;
            tag->job_step_id = row.job_step_id;
            tag->user_name = row.user_name;
            tag->last_update = (time_t)row.last_used_time;
        }
        tag->set_array_data(row.frequency, row.predicted_power, row.energy_saving_pct, row.predicted_elapse_time,
                            row.perf_degrad_pct);
    }
    tx.close(row);
    if (rc != DB_NO_DATA) {
        dprintfx(D_ALWAYS, "%s: Error: Not all energy policy tag records are read out from DB, with condition=%s.\n",
                 __PRETTY_FUNCTION__, where.describe().c_str());
        // The unique_ptr deletes the half-filled tag on this return.
        return nullptr;
    }
    if (tag) tag->display_etag(1);
    return tag.release();
}

int EnergyTagDatabase::updateLastUsedTime(const string& tag_name, int uid, time_t when) {
    if (cluster < 1) {
        dprintfx(D_ALWAYS, "Error: %s: Invalid local clusterID = %d.\n", __PRETTY_FUNCTION__, cluster);
        return 1;
    }
    BlockingScope blocking;
    OwnedConnection connection(open());
    if (!connection) {
        dprintfx(D_ALWAYS, "Error: %s: Failed to create a new db connection!\n", __PRETTY_FUNCTION__);
        return 1;
    }
    TxObject tx(connection.get());
    tx.setAutoCommit(false);
    TQVR_EnergyPolicyTag row;
    // Only the stamp column is named for the update, so the predictions in the rows are left as
    // they are.
    row._columns = TQVR_EnergyPolicyTag::LAST_USED_COLUMN;
    row.last_used_time = (int64_t)when;
    // The commit is tried only after a successful update, and a failure of either is rolled back.
    // A name that matches no row also ends here with 1, as the tests expect.
    if (tx.update(row, tagRows(cluster, tag_name, uid)) != DB_SUCCESS || tx.commit() != DB_SUCCESS) {
        tx.rollback();
        dprintfx(D_ALWAYS, "Error: %s: Failed to update the last used time for energy tag %s.\n", __PRETTY_FUNCTION__,
                 tag_name.c_str());
        return 1;
    }
    dprintfx(D_FULLDEBUG, "%s: Last used time for tag %s was updated to %ld.\n", __PRETTY_FUNCTION__,
             tag_name.c_str(), (long)when);
    return 0;
}

// A tag without rows is refused first, so a result is either a positive row count or -1, never 0.
int EnergyTagDatabase::writeTag(const QvEnergyTag& tag) {
    if (tag.size() == 0) return -1;
    if (cluster < 1) {
        dprintfx(D_ALWAYS, "Error: %s: Invalid local clusterID = %d.\n", __PRETTY_FUNCTION__, cluster);
        return -1;
    }
    BlockingScope blocking;
    OwnedConnection connection(open());
    if (!connection) {
        dprintfx(D_ALWAYS, "Error: %s: Failed to create a new db connection!\n", __PRETTY_FUNCTION__);
        return -1;
    }
    TxObject tx(connection.get());
    tx.setAutoCommit(false);
    time_t now = time(nullptr);  // one stamp for every row
    for (int i = 0; i < tag.size(); i++) {
        const QvEnergyTag::Row& r = tag.row(i);
        TQVR_EnergyPolicyTag row;
        row._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
        row.clusterID = cluster;
        row.set_energy_tag_name(tag.energy_tag_name.c_str());
        row.set_user_name(tag.user_name.c_str());
        row.set_job_step_id(tag.job_step_id.c_str());
        row.userid = tag.user_id;
        row.frequency = r.frequency;
        row.predicted_power = r.power;
        row.energy_saving_pct = r.saving;
        row.predicted_elapse_time = r.time;
        row.perf_degrad_pct = r.degradation;
        row.last_used_time = (int64_t)now;
        int rc = tx.insert(row);
        // One refused row undoes the whole tag. With frequencies 1000000, 1200000, 1200000,
        // 1400000 the third insert fails as a duplicate, the first two are rolled back and the
        // fourth is not tried.
        if (rc != DB_SUCCESS) {
            dprintfx(D_ALWAYS,
                     "Error: %s: Failed to insert energy policy tag records into DB with tag name=%s, frequency=%d, "
                     "jobid=%s, userid=%d, username=%s, SQL STATUS: %d\n",
                     __PRETTY_FUNCTION__, tag.energy_tag_name.c_str(), r.frequency, tag.job_step_id.c_str(),
                     tag.user_id, tag.user_name.c_str(), rc);
            tx.rollback();
            return -1;
        }
    }
    if (tx.commit() != DB_SUCCESS) {
        dprintfx(D_ALWAYS, "Error: %s: Failed to commit the energy policy tag %s of user %s.\n", __PRETTY_FUNCTION__,
                 tag.energy_tag_name.c_str(), tag.user_name.c_str());
        tx.rollback();
        return -1;
    }
    dprintfx(D_FULLDEBUG, "%s: Finished inserting %d energy policy tag records into DB with tag name=%s, username=%s\n",
             __PRETTY_FUNCTION__, tag.size(), tag.energy_tag_name.c_str(), tag.user_name.c_str());
    return tag.size();
}
