// The running thread's transaction while a job is written to the job
// history file: it lets every element of the job through but the steps of
// another id, so a record holds the job with the one step being recorded.
// Never sent or received; JobHistoryFile::append makes it, holds the one
// reference and makes it the thread's transaction for the write.
#ifndef QV_SCHEDD_HISTORY_FILE_TRANSACTION_H
#define QV_SCHEDD_HISTORY_FILE_TRANSACTION_H

#include "fwork/TransAction.h"
#include "util/String.h"

class HistoryFileTransaction : public TransAction {
public:
    explicit HistoryFileTransaction(const string& id) : step_id(id) {}

    // 0 for no element, 1 for every element but a step, and for a step 1
    // only when its id is step_id.
    int enableRoute(Element* element) override { return onlyStep(element, step_id); }
    void do_command() override {}

    // The filter of a job sent with one of its steps: 0 for no element, 1
    // for every element but a step, and for a step 1 only when its id is
    // `id`.
    static int onlyStep(Element* element, const string& id);

    const string step_id;
};

#endif
