// The history tests' reading of a job history file (the harness's
// readJobHistory), as the ids the records hold.
#ifndef QV_SCHEDD_HISTORY_RECORDS_H
#define QV_SCHEDD_HISTORY_RECORDS_H

#include <string>
#include <vector>

#include "JobHistoryReader.h"

// Each record of a job history file: the job's id, then its steps' ids.
inline std::vector<std::vector<std::string>> jobRecords(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    for (const qvharness::HistoryRecord& r : qvharness::readJobHistory(path)) {
        std::vector<std::string> ids;
        if (!r.job.empty()) ids.push_back(r.job);
        ids.insert(ids.end(), r.steps.begin(), r.steps.end());
        records.push_back(ids);
    }
    return records;
}

#endif
