// The job-queue daemon's energy data in the configuration database: the
// cluster's coefficients (through the process's connection pool) and the
// energy policy tags (each operation on a connection of its own, opened by
// the caller's opener and closed before it returns). Every value a statement
// uses is a bound parameter. The calling thread gives up the global control
// lock while the database answers. Any thread may use it; it keeps nothing
// but the cluster id and the opener.
#ifndef QV_SCHEDD_ENERGY_TAG_DATABASE_H
#define QV_SCHEDD_ENERGY_TAG_DATABASE_H

#include <ctime>
#include <functional>

#include "util/String.h"

class DBConnection;
class QvCoEfficients;
class QvEnergyTag;

class EnergyTagDatabase {
public:
    // A new connection the caller owns, or null.
    typedef std::function<DBConnection*()> Opener;

    EnergyTagDatabase(int cluster_id, Opener opener) : cluster(cluster_id), open(opener) {}

    // Appends the cluster's coefficient rows to `coefficients`: 0, or 1.
    int readCoefficients(QvCoEfficients& coefficients);
    // The tag `tag_name` of user `uid` (a new object the caller deletes),
    // rows in ascending order of `order_column` when it is
    // "energy_saving_pct" or "perf_degrad_pct" (any case); null when there
    // is none or it cannot be read whole.
    QvEnergyTag* readTag(const string& tag_name, int uid, const char* order_column);
    // Stamps the tag's rows as used at `when`: 0, or 1.
    int updateLastUsedTime(const string& tag_name, int uid, time_t when);
    // Inserts one row per frequency of `tag` in one transaction: the number
    // of rows, or -1 (and none of them).
    int writeTag(const QvEnergyTag& tag);

private:
    int cluster;
    Opener open;
};

#endif
