// The resource manager's energy policy tags in the configuration database:
// read for the tag query, deleted on request and when stale. Each
// operation opens a connection of its own and closes it before it returns;
// every value a statement uses is a bound parameter.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>

#include "ResMgrDaemon.h"
#include "config/QvCluster.h"
#include "job/QvEnergyTag.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TxObject.h"
#include "thread/BlockingScope.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const uint64_t ALL_TAG_COLUMNS = TQVR_EnergyPolicyTag::ALL_COLUMNS;
// Clears bit 3, the cluster's column: both callers of readTags already fix the cluster in their
// condition, so reading it back for each row would add nothing.
const uint64_t TAG_COLUMNS_BUT_CLUSTER = ALL_TAG_COLUMNS & ~(uint64_t)(1 << 3);
const uint64_t TAG_NAME_COLUMN = 1;

// Owning pointer: leaving the scope by any return deletes the connection, so the early exits below
// need no cleanup of their own.
typedef std::unique_ptr<DBConnection> OwnedConnection;

// A connection for the tag operation `label`, null (logged) while the
// cluster has no database id or none can be opened.
OwnedConnection openTagConnection(ResMgrDaemon& daemon, const char* label) {
    // Checked before anything is opened, since every statement here selects by cluster id and an
    // id below 1 stands for no cluster.
    if (daemon.localClusterId() < 1) {
        dprintfx(D_ALWAYS, "%s: Invalid local clusterID = %d.\n", label, daemon.localClusterId());
        return nullptr;
    }
    OwnedConnection connection(daemon.create_db_connection());
    if (!connection) dprintfx(D_ALWAYS, "%s: Failed to create a new db connection!\n", label);
    return connection;
}

// The rows of a job id (host.number: its steps' rows) or of a step id
// (host.number.step: that step's rows) added to `where`; false (logged)
// for any other text.
bool selectJobOrStep(DBSelection& where, const string& id, const char* label) {
    const char* text = id.c_str();
    int length = (int)id.length();
    // -1 marks text that is shorter than three characters or doesn't end in a digit; it matches
    // neither case below and is refused.
    int dots = -1;
    if (length >= 3 && text[length - 1] >= '0' && text[length - 1] <= '9') {
        dots = 0;
        // Walks back from the end over digits and dots, stopping at the first other character, so
        // dots inside a host name with letters after them don't count. "hostA.12" gives 1, a job;
        // "hostA.12.0" gives 2, a step; "node.site.12" also gives 1, because the "e" of "site"
        // ends the walk.
        for (int i = length - 2; i >= 0; i--) {
            if (text[i] == '.') dots++;
            else if (text[i] < '0' || text[i] > '9') break;
        }
    }
    // The dot appended to the prefix keeps other jobs out: "hostA.12." matches the step
    // "hostA.12.0" but not "hostA.120.0".
    if (dots == 1) {
        where.prefix("job_step_id", (id + ".").c_str());
        return true;
    }
    if (dots == 2) {
        where.equal("job_step_id", text);
        return true;
    }
    dprintfx(D_ALWAYS, "%s: %s is neither a job id nor a step id.\n", label, peerText(text).c_str());
    return false;
}

// A user id written as a decimal number; -1 for any other text.
int parseUserId(const string& text) {
    // Without this test empty text would pass as user id 0, because strtol returns 0 for it and
    // leaves `end` on the terminator.
    if (text.empty()) return -1;
    // strtol sets errno on overflow but doesn't clear it on success, so an older error would
    // otherwise reject a valid number.
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // `end` must have reached the terminator, so "12x" is refused. The INT_MAX test matters where
    // long is wider than int: 2147483648 would not survive the cast.
    if (errno != 0 || *end != '\0' || value < 0 || value > INT_MAX) return -1;
    return (int)value;
}

// Reads the tags `where` selects, frequencies in descending order, merging
// the rows of one user's tag name: 0; 1 when the select failed (the caller
// logs it), 2 when not every row was read (logged, no tags).
int readTags(DBConnection& connection, DBSelection& where, ResMgrDaemon::EnergyTags& tags, const char* label) {
    TxObject tx(&connection);
    tx.setAutoCommit(false);
    TQVR_EnergyPolicyTag row;
    row._columns = TAG_COLUMNS_BUT_CLUSTER;
    where.orderBy("frequency", true);
    int rc = tx.query(row, where, true);
    // An empty result is not a failure: DB_NO_DATA skips the loop and ends as 0 with no tags.
    if (rc != DB_SUCCESS && rc != DB_NO_DATA) return 1;
    // `rc` carries the outcome out of the loop: DB_NO_DATA means the rows were read to the end,
    // any other value that a fetch failed part way.
    while (rc == DB_SUCCESS && (rc = tx.fetch(row)) == DB_SUCCESS) {
        QvEnergyTag* tag = nullptr;
        for (std::unique_ptr<QvEnergyTag>& t : tags)
            if (t->user_id == row.userid && t->energy_tag_name == row.energy_tag_name) tag = t.get();
        // The first row of a user and tag name creates the tag, and its job step, user name and
        // last use stay. As rows come by descending frequency, that is the row with the highest
        // one. Later rows add only their figures: rows at 2400, 2200 and 2000 for one name make
        // one tag with three set_array_data calls.
        if (tag == nullptr) {
            tags.emplace_back(new QvEnergyTag);
            tag = tags.back().get();
            tag->energy_tag_name = row.energy_tag_name;
            tag->user_id = row.userid;
            tag->job_step_id = row.job_step_id;
            tag->user_name = row.user_name;
            tag->last_update = (time_t)row.last_used_time;
        }
        tag->set_array_data(row.frequency, row.predicted_power, row.energy_saving_pct, row.predicted_elapse_time,
                            row.perf_degrad_pct);
    }
    tx.close(row);
    if (rc == DB_NO_DATA) return 0;
    dprintfx(D_ALWAYS, "%s: Not all energy policy tag records are read out from DB.\n", label);
    // A partial list would look complete to a caller that sees only the tags, so it is emptied.
    tags.clear();
    return 2;
}

}  // namespace

// Gives every tag of this cluster. The result is empty both when there are none and when the read
// failed; only the log tells these apart.
ResMgrDaemon::EnergyTags ResMgrDaemon::readAllETagsFromDB() {
    const char* label = "Vector<QvEnergyTag*> ResMgrDaemon::readAllETagsFromDB()";
    EnergyTags tags;
    BlockingScope blocking;
    // Declared after `blocking`, so it is destroyed first and the connection closes while the
    // blocking scope is still in force.
    OwnedConnection connection = openTagConnection(*this, label);
    if (!connection) return tags;
    DBSelection where;
    where.equal("clusterID", _local_cluster_id);
    // Only 1 is logged here, since readTags has already logged the case of 2.
    if (readTags(*connection, where, tags, label) == 1)
        dprintfx(D_ALWAYS, "%s: Failed to query energy policy tag from DB.\n", label);
    return tags;
}

// Narrows the query by the first entry of each vector; further entries are ignored, and an empty
// vector adds no condition.
ResMgrDaemon::EnergyTags ResMgrDaemon::readETagsFromDB(Vector<string>& users, Vector<string>& tag_names,
                                                       Vector<string>& job_ids) {
    const char* label = "Vector<QvEnergyTag*> ResMgrDaemon::readETagsFromDB(...)";
    EnergyTags tags;
    BlockingScope blocking;
    OwnedConnection connection = openTagConnection(*this, label);
    if (!connection) return tags;
    DBSelection where;
    where.equal("clusterID", _local_cluster_id);
    if (users.size() > 0) {
        int uid = get_userid(users[0]);
        // An unknown user ends the query with no tags; going on without the condition would return
        // other users' tags.
        if (uid < 0) {
            dprintfx(D_ALWAYS, "%s: Failed to get userid with username=%s.\n", label, peerText(users[0]).c_str());
            return tags;
        }
        where.equal("userid", uid);
    }
    if (tag_names.size() > 0) where.equal("energy_tag_name", tag_names[0].c_str());
    if (job_ids.size() > 0 && !selectJobOrStep(where, job_ids[0], label)) return tags;
    dprintfx(D_FULLDEBUG, "%s: Query condition: %s\n", label, peerText(where.describe().c_str()).c_str());
    if (readTags(*connection, where, tags, label) == 1)
        dprintfx(D_ALWAYS, "%s: Failed to query energy policy tag from DB with condition: %s\n", label,
                 peerText(where.describe().c_str()).c_str());
    return tags;
}

// Deletes every row of one user's tag name, whatever its frequency, job or age. Returns the number
// of rows counted, 0 when none matched and -1 on failure, so callers must compare with -1 to
// detect an error.
int ResMgrDaemon::removeETagsFromDB(const string& uid, const string& tag_name) {
    const char* label = "int ResMgrDaemon::removeETagsFromDB(const string&, const string&)";
    if (uid.empty() || tag_name.empty()) {
        dprintfx(D_ALWAYS, "%s: Both userid and energy tag name should not be empty.\n", label);
        return -1;
    }
    int user_id = parseUserId(uid);
    if (user_id < 0) {
        dprintfx(D_ALWAYS, "%s: %s is not a user id.\n", label, peerText(uid).c_str());
        return -1;
    }
    BlockingScope blocking;
    OwnedConnection connection = openTagConnection(*this, label);
    if (!connection) return -1;
    TxObject tx(connection.get());
    tx.setAutoCommit(false);
    DBSelection where;
    where.equal("clusterID", _local_cluster_id).equal("userid", user_id).equal("energy_tag_name", tag_name.c_str());
    // Counted before the deletion under the same condition, which supplies the return value and
    // lets an empty match end without a delete.
    long long found = tx.count("TQVR_EnergyPolicyTag", where);
    if (found < 0) {
        dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tag %s.\n", label, peerText(tag_name).c_str());
        return -1;
    }
    if (found == 0) {
        dprintfx(D_ALWAYS, "%s: No energy policy tag was found with condition: %s.\n", label, peerText(where.describe().c_str()).c_str());
        return 0;
    }
    dprintfx(D_FULLDEBUG, "%s: Total %d records were found with condition: %s\n", label, (int)found,
             peerText(where.describe().c_str()).c_str());
    TQVR_EnergyPolicyTag row;
    row._columns = ALL_TAG_COLUMNS;
    // With auto-commit off the deletion lasts only once commit succeeds; commit is not tried after
    // a failed delete, and either failure rolls back.
    if (tx.del(row, where) != DB_SUCCESS || tx.commit() != DB_SUCCESS) {
        dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tag %s.\n", label, peerText(tag_name).c_str());
        tx.rollback();
        return -1;
    }
    dprintfx(D_ALWAYS, "%s: Remove the energy policy tag %s.\n", label, peerText(tag_name).c_str());
    return (int)found;
}

// Deletes the tags of one user, narrowed by whichever of tag name, job and deadline are given. It
// returns the number of distinct tag names, not rows: three rows of "fast" and one of "slow" give
// 2.
int ResMgrDaemon::removeETagsFromDB(const string& user, const string& tag_name, const string& job_id,
                                    long long deadline) {
    const char* label = "int ResMgrDaemon::removeETagsFromDB(const string&, const string&, const string&, long long)";
    BlockingScope blocking;
    OwnedConnection connection = openTagConnection(*this, label);
    if (!connection) return -1;
    // An empty user name means the user this daemon runs as.
    int uid = user.empty() ? (int)getuid() : get_userid(user);
    if (uid < 0) {
        dprintfx(D_ALWAYS, "%s: Failed to get userid with username=%s.\n", label, peerText(user).c_str());
        return -1;
    }
    DBSelection where;
    where.equal("clusterID", _local_cluster_id).equal("userid", uid);
    if (!tag_name.empty()) where.equal("energy_tag_name", tag_name.c_str());
    // A malformed job id must stop here: dropping the condition would widen the deletion to the
    // user's tags of all jobs.
    if (!job_id.empty() && !selectJobOrStep(where, job_id, label)) return -1;
    // Strictly earlier than the deadline, so a tag last used exactly then stays. Zero or a
    // negative value sets no age limit.
    if (deadline > 0) where.less("last_used_time", deadline);
    TxObject tx(connection.get());
    tx.setAutoCommit(false);
    TQVR_EnergyPolicyTag row;
    row._columns = TAG_NAME_COLUMN;
    // The set folds the rows of one name together and keeps the names sorted for the log.
    std::set<std::string> names;
    int rc = tx.query(row, where, true);
    while (rc == DB_SUCCESS && (rc = tx.fetch(row)) == DB_SUCCESS) names.insert(row.energy_tag_name);
    tx.close(row);
    // A failed query also arrives here, as its code skips the loop. Nothing is deleted unless the
    // list of names was read to its end.
    if (rc != DB_NO_DATA) {
        dprintfx(D_ALWAYS, "%s: Not all energy policy tag records are read out from DB.\n", label);
        return -1;
    }
    if (names.empty()) {
        dprintfx(D_ALWAYS, "%s: No energy policy tags were found from DB.\n", label);
        return 0;
    }
    string listed;
    for (const std::string& name : names) {
        dprintfx(D_FULLDEBUG, "Remove Energy Policy Tag: userid=%d, tag name=%s\n", uid, peerText(name.c_str()).c_str());
        if (!listed.empty()) listed += ",";
        listed += name.c_str();
    }
    row._columns = ALL_TAG_COLUMNS;
    // Uses the same condition as the query above, in the same transaction object, so the names
    // logged and counted come from the selection being deleted.
    if (tx.del(row, where) != DB_SUCCESS || tx.commit() != DB_SUCCESS) {
        dprintfx(D_ALWAYS, "%s: Failed to remove the energy policy tags %s.\n", label, peerText(listed).c_str());
        tx.rollback();
        return -1;
    }
    dprintfx(D_FULLDEBUG, "%s: Removed the energy policy tags %s.\n", label, peerText(listed).c_str());
    return (int)names.size();
}

// Deletes the tags unused for the cluster's configured number of days, by reading all of them and
// removing each stale one by user and name.
void ResMgrDaemon::manage_stale_tag() {
    const char* label = "void ResMgrDaemon::manage_stale_tag()";
    QvCluster* cluster = QvConfig::this_cluster;
    // Days to seconds, widened before the multiplication: 30 days give 2592000.
    long long stale = cluster != nullptr ? (long long)cluster->get_stale_energy_tag_cleanup() * 86400 : 0;
    // Taken once, so every tag is measured against the same moment.
    long long now = (long long)time(nullptr);
    dprintfx(D_FULLDEBUG, "%s: Enter(%lld).\n", label, stale);
    // The list is a copy in memory and its connection is already closed, so each removal below can
    // open its own.
    EnergyTags tags = readAllETagsFromDB();
    dprintfx(D_FULLDEBUG, "%s: size = %d\n", label, (int)tags.size());
    for (size_t i = 0; i < tags.size(); i++) {
        QvEnergyTag& tag = *tags[i];
        long long last = (long long)tag.last_update;
        dprintfx(D_FULLDEBUG, "%s:%p:now = %lld,last_used = %lld, stale = %lld, diff = %lld, name=%s\n", label,
                 (void*)&tag, now, last, stale, now - last, tag.energy_tag_name.c_str());
        // A tag exactly at the limit is removed: with a limit of 2592000, an age of 2591999
        // seconds is kept and 2592000 is not.
        if (now - last < stale) continue;
        // The user id goes as decimal text, which parseUserId turns back into a number. A result
        // of 0, the rows being gone already, counts as removed.
        if (removeETagsFromDB(string(std::to_string(tag.user_id).c_str()), tag.energy_tag_name) != -1)
            dprintfx(D_FULLDEBUG, "%s: remove the staled energy tag (%s,%d) from the database!\n", label,
                     tag.energy_tag_name.c_str(), tag.user_id);
        else
            dprintfx(D_FULLDEBUG, "%s: ERROR: Can't remove the staled energy tag (%s,%d)!\n", label,
                     tag.energy_tag_name.c_str(), tag.user_id);
    }
}
