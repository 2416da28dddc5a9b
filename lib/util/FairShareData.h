// One fair-share entry: what a user or a group used, by entry name. A
// Context (it travels and is stored as an object of the object model) that
// lives by its reference count; the fair-share table holding it guards its
// fields with the table's lock.
#ifndef QV_UTIL_FAIR_SHARE_DATA_H
#define QV_UTIL_FAIR_SHARE_DATA_H

#include "sdo/FieldTable.h"
#include "util/String.h"

class FairShareData : public Context {
public:
    // What the entry is the usage of.
    enum EntryType { FAIRSHARE_USER = 0, FAIRSHARE_GROUP = 1 };

    FairShareData() {}
    // No reference is taken: the creator takes the first.
    FairShareData(const string& name, int type, double cpu, long long time_stamp);

    int sub_type() const override { return QV_FairShareDataType; }

    const string& name() const { return fs_name; }
    int entryType() const { return fs_type; }
    double cpu() const { return fs_cpu; }
    long long timeStamp() const { return fs_time_stamp; }

    // A new entry with the same fields and no reference taken.
    FairShareData* duplicate() const;
    // Adds the usage of `other` (an entry of the same name) to this one:
    // the CPU time is summed, the time stamp becomes the later of the two.
    void merge(const FairShareData& other);

    // The fields, coded from the class's table (sdo/fields/FairShareDataFields.h).
#define QV_FIELDS_FILE "sdo/fields/FairShareDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
