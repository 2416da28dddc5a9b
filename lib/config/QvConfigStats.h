// The statistics of the sources of a configuration, as a master compares
// them with what the sources hold now: the master file's identity, size and
// modification time (QvConfigStats) and, for a configuration read from a
// database, that database's change stamp and time (QvConfigDBStats). Both
// travel as objects (types 323 and 324) to the configurators that ask a
// master (ConfigStatsCmd). Reference counted as every Context; a made
// object is not changed afterwards, so any thread may read it.
#ifndef QV_CONFIG_QV_CONFIG_STATS_H
#define QV_CONFIG_QV_CONFIG_STATS_H

#include <vector>

#include "config/ConfigSourceFile.h"
#include "sdo/FieldTable.h"

class MasterConfigData;

class QvConfigStats : public Context {
public:
    int sub_type() const override { return QV_ConfigStatsType; }

    // The statistics of a configuration's sources (the first is the master
    // file): a QvConfigDBStats when one of them is a database. A new object
    // without a reference.
    static QvConfigStats* fromSources(const std::vector<ConfigSourceFile>& sources);
    // Makes the types known to the object factory, once.
    static void install();

    // The master file is no longer the file these statistics describe.
    bool isMasterFileChanged() const;
    // `now` (the sources' statistics as they are) differs from these.
    virtual bool differs(const QvConfigStats& now) const;

    ConfigSourceFile masterFile() const;
    void setMasterFile(const ConfigSourceFile& file);

#define QV_FIELDS_FILE "sdo/fields/QvConfigStatsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class QvConfigDBStats : public QvConfigStats {
public:
    int sub_type() const override { return QV_ConfigDBStatsType; }
    bool differs(const QvConfigStats& now) const override;

#define QV_FIELDS_FILE "sdo/fields/QvConfigDBStatsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
