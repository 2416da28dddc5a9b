// What a re-parsed job command file may change in a job the daemon holds.
#include <cstdlib>

#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/Node.h"

namespace {

// The step at `index` of the list, null past its end.
Step* stepAt(JobStepList* steps, int index) {
    JobStepList::cursor_t cursor = nullptr;
    Step* step = steps->next(cursor);
    for (int i = 0; step != nullptr && i < index; i++) step = steps->next(cursor);
    return step;
}

}  // namespace

int Job::takeJobCommandFileSettings(Job& parsed, int route_word) {
    if (parsed.steps()->size() != steps()->size()) return 0;
    // The identity of the job stays ours: put it on the parsed job, so that
    // what goes across below carries our values.
    const char* label = "int Job::takeJobCommandFileSettings(Job&, int)";
    parsed._id = _id;
    parsed._number = _number;
    parsed.jobqueue_key = jobqueue_key;
    parsed._host = _host;
    parsed._submit_host = _submit_host;
    // Where the submitting command waits for its results.
    parsed._socket_port = _socket_port;
    parsed._scheduler_id = _scheduler_id;
    parsed._id_fixed = _id_fixed;
    parsed._resmgr_jobid = _resmgr_jobid;
    parsed._credential.set(_credential.get(), label);
    parsed._submitting_credential.set(_submitting_credential.get(), label);
    parsed._cluster_info.reset(_cluster_info.get());
    // The cluster file lists are the submitting cluster's: both daemons
    // relay the files in their order.
    parsed._cluster_input_files.reset(nullptr);
    parsed._cluster_output_files.reset(nullptr);
    for (int i = 0; i < steps()->size(); i++) {
        Step* ours = stepAt(steps(), i);
        Step* theirs = stepAt(parsed.steps(), i);
        theirs->id(ours->id());
        // The file's nodes and tasks take the place of ours, not beside them.
        if (theirs->nodes().size() > 0) ours->nodes().clearList();
    }

    // The settings travel as the route word codes them, steps found by
    // their (our) ids and updated in place.
    datum data = {nullptr, 0};
    int ok;
    {
        QvStream out(&data, XDR_ENCODE);
        out.peerVersion(QV_PROTOCOL_VERSION);
        out.routeFlag(route_word);
        out.refreshRoute(NetRecordStream::UPDATE_OR_APPEND);
        ok = parsed.routeFastPath(out) && out.close();
    }
    if (ok) {
        QvStream in(&data, XDR_DECODE);
        in.peerVersion(QV_PROTOCOL_VERSION);
        in.routeFlag(route_word);
        ok = routeFastPath(in);
    }
    free(data.dptr);
    return ok ? 1 : 0;
}
