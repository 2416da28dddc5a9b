/*
 * Keeps a snapshot of what a configuration was read from: the identity of its master file and, for
 * a database source, the data source, stamp and change time. fromSources builds the snapshot from
 * the list of sources and registers both classes with the ContextFactory on the way. setMasterFile
 * and masterFile convert between file data and the stored fields. A snapshot can then be tested
 * against the file on disk or, with differs, against a later snapshot.
 */
#include "config/QvConfigStats.h"

#include <mutex>

#include "sdo/ContextFactory.h"

QvConfigStats* QvConfigStats::fromSources(const std::vector<ConfigSourceFile>& sources) {
    install();
    const ConfigSourceFile* database = nullptr;
    // The loop does not stop at a match, so the last database source is the one used.
    for (const ConfigSourceFile& source : sources)
        if (source.isDatabase()) database = &source;
    QvConfigStats* stats;
    if (database != nullptr) {
        QvConfigDBStats* db = new QvConfigDBStats();
        db->data_source = database->dataSource();
        // A database source carries its stamp in size and its change time in modified.tv_sec.
        db->stamp = (long long)database->size;
        db->change_time = (long long)database->modified.tv_sec;
        stats = db;
    } else {
        stats = new QvConfigStats();
    }
    // Only the first source can be the master file; otherwise the master fields stay as
    // constructed.
    if (!sources.empty() && !sources[0].isDatabase()) stats->setMasterFile(sources[0]);
    return stats;
}

void QvConfigStats::install() {
    // fromSources runs on each load, but the allocators are added once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        ContextFactory::add_context_allocator(QV_ConfigStatsType, []() -> Context* { return new QvConfigStats(); });
        ContextFactory::add_context_allocator(QV_ConfigDBStatsType,
                                              []() -> Context* { return new QvConfigDBStats(); });
    });
}

ConfigSourceFile QvConfigStats::masterFile() const {
    ConfigSourceFile file;
    file.path = master_file;
    file.device = (dev_t)master_device;
    file.inode = (ino_t)master_inode;
    file.size = (off_t)master_size;
    file.modified.tv_sec = (time_t)master_modified_sec;
    file.modified.tv_nsec = (long)master_modified_nsec;
    return file;
}

void QvConfigStats::setMasterFile(const ConfigSourceFile& file) {
    master_file = file.path;
    master_device = (long long)file.device;
    master_inode = (long long)file.inode;
    master_size = (long long)file.size;
    master_modified_sec = (long long)file.modified.tv_sec;
    master_modified_nsec = (long long)file.modified.tv_nsec;
}

// With no master file recorded there is nothing to compare, which counts as changed.
bool QvConfigStats::isMasterFileChanged() const { return master_file.empty() || !masterFile().unchanged(); }

bool QvConfigStats::differs(const QvConfigStats& now) const {
    return master_file != now.master_file || master_device != now.master_device ||
           master_inode != now.master_inode || master_size != now.master_size ||
           master_modified_sec != now.master_modified_sec || master_modified_nsec != now.master_modified_nsec ||
           sub_type() != now.sub_type();
}

bool QvConfigDBStats::differs(const QvConfigStats& now) const {
    if (QvConfigStats::differs(now)) return true;
    // The base comparison has already returned true for a different sub_type, so this cast relies
    // on that check coming first.
    const QvConfigDBStats& db = static_cast<const QvConfigDBStats&>(now);
    return data_source != db.data_source || stamp != db.stamp || change_time != db.change_time;
}

#define QV_FIELDS_CLASS QvConfigStats
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/QvConfigStatsFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QvConfigDBStats
#define QV_FIELDS_BASE &QvConfigStats::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QvConfigDBStatsFields.h"
#include "sdo/FieldTableDefinition.h"
