/*
 * Turns a file of coded elements into plain structs that outlive them. The loop decodes an
 * element, copies its values out as strings, discards it and moves to the next record. An element
 * that is not a Job still adds an entry, with empty texts and exit status 0.
 */
#include "JobHistoryReader.h"

#include <fcntl.h>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/Element.h"

namespace qvharness {

namespace {
// Origin the job-queue daemon, destination the history file.
const int HISTORY_ROUTE_WORD = 0x27000000;
}  // namespace

std::vector<HistoryRecord> readJobHistory(const std::string& path) {
    std::vector<HistoryRecord> records;
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
    if (fd == nullptr) return records;
    {
        // The inner block ends the stream before the FileDesc it reads from is deleted.
        QvStream in(fd, XDR_DECODE);
        in.routeFlag(HISTORY_ROUTE_WORD);
        for (;;) {
            Element* element = nullptr;
            if (!Element::route_decode(in, element)) break;
            HistoryRecord record;
            if (Job* job = dynamic_cast<Job*>(element)) {
                record.job = job->id().c_str();
                JobStepList::cursor_t cursor = nullptr;
                for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
                    if (record.steps.empty()) {
                        record.state = s->stateName();
                        record.exit_status = s->exitStatus();
                    }
                    record.steps.push_back(s->id().c_str());
                }
            }
            records.push_back(record);
            Element::discard(element);
            // The record is already stored here, so a failed skip ends the loop without losing it.
            if (!in.skiprecord()) break;
        }
    }
    delete fd;
    return records;
}

}  // namespace qvharness
