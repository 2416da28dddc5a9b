// The history tests' reading of a job history file with the library's
// record stream.
#ifndef QV_SCHEDD_HISTORY_RECORDS_H
#define QV_SCHEDD_HISTORY_RECORDS_H

#include <fcntl.h>

#include <string>
#include <vector>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/Element.h"

// Each record of a job history file: the job's id, then its steps' ids.
inline std::vector<std::vector<std::string>> jobRecords(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
    if (fd == nullptr) return records;
    {
        QvStream in(fd, XDR_DECODE);
        in.routeFlag(0x27000000);
        for (;;) {
            Element* element = nullptr;
            if (!Element::route_decode(in, element)) break;
            Job* job = dynamic_cast<Job*>(element);
            std::vector<std::string> record;
            if (job != nullptr) {
                record.push_back(job->id().c_str());
                JobStepList::cursor_t cursor = nullptr;
                for (Step* s = job->steps()->next(cursor); s != nullptr;
                     s = job->steps()->next(cursor))
                    record.push_back(s->id().c_str());
            }
            records.push_back(record);
            Element::discard(element);
            if (!in.skiprecord()) break;
        }
    }
    delete fd;
    return records;
}

#endif
