// One row of a job queue summary: its key ("" for the whole queue, else an
// owner, class or group name) and the steps counted by state. A Context
// living by its count; the query that makes a row owns it.
#ifndef QV_JOB_JOB_SUMMARY_H
#define QV_JOB_JOB_SUMMARY_H

#include "job/RecordCodings.h"
#include "util/String.h"

class JobSummary : public Context {
public:
    explicit JobSummary(const string& row_name = string()) { name = row_name; }

    int sub_type() const override { return QV_JobSummaryType; }
    int routeFastPath(QvStream& stream) override { return routeEntriesFast(stream); }

#define QV_FIELDS_FILE "sdo/fields/JobSummaryFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
