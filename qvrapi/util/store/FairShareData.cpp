/*
 * Holds one named cpu total with its latest time stamp, and can copy itself or absorb another
 * record.
 */
#include "util/FairShareData.h"

FairShareData::FairShareData(const string& name, int type, double cpu, long long time_stamp) {
    fs_name = name;
    fs_type = type;
    fs_cpu = cpu;
    fs_time_stamp = time_stamp;
}

FairShareData* FairShareData::duplicate() const {
    return new FairShareData(fs_name, fs_type, fs_cpu, fs_time_stamp);
}

// Sums cpu and keeps the later stamp: 10.0 at 100 plus 2.5 at 200 gives 12.5 at 200.
void FairShareData::merge(const FairShareData& other) {
    fs_cpu += other.fs_cpu;
    if (other.fs_time_stamp > fs_time_stamp) fs_time_stamp = other.fs_time_stamp;
}

#define QV_FIELDS_CLASS FairShareData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/FairShareDataFields.h"
#include "sdo/FieldTableDefinition.h"
