// Copies and deletions inside this cluster: the proxy gets its lists and
// answers once.
#include "UserProxyProcess.h"
#include "WmJob.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

// The job's files whose two names differ: source and destination.
void differingPairs(ClusterFileList* list, bool output, Vector<string>& sources, Vector<string>& destinations) {
    // A null cursor starts the walk. Both vectors grow together, so entry i of one belongs to
    // entry i of the other.
    ClusterFileList::cursor_t cursor = nullptr;
    for (ClusterFile* f = list->next(cursor); f != nullptr; f = list->next(cursor)) {
        if (f->localName() == f->resolvedRemoteName()) continue;
        // An output file is copied from its resolved name to its local one, an input file the
        // other way: local a with resolved a-copy gives source a and destination a-copy for input.
        sources.insert(output ? f->resolvedRemoteName() : f->localName());
        destinations.insert(output ? f->localName() : f->resolvedRemoteName());
    }
}

}  // namespace

int UserProxyProcess::doCopyLocalFiles(Vector<string>& source_file_list, Vector<string>& dest_file_list,
                                       int start_child) {
    // Any other value means that the child has already had the credential, as after a re-parse;
    // sending it again would put it where the child expects the lists.
    if (start_child == 1) {
        int rc = giveChildIdentity();
        if (rc != 0) return rc;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Writing lists of file names.\n", __func__);
    stdin_stream->encode();
    if (!source_file_list.route(*stdin_stream) || !dest_file_list.route(*stdin_stream) ||
        !stdin_stream->endofrecord(TRUE)) {
        say(54, "%s2539-879 The Schedd on %s cannot write lists of file names to the qvuserproxy child process.\n", "",
            host());
        return -2;
    }
    // A -1 from receiveAck becomes -2 here, so callers see only 0 or -2.
    return receiveAck("copy") < 0 ? -2 : 0;
}

int UserProxyProcess::copyLocalFiles(Vector<string>& source_file_list, Vector<string>& dest_file_list,
                                     int start_child) {
    if (start_child == 1) {
        int rc = spawnChild();
        // Without a child there is nothing to stop, so a failed spawn skips childTermination.
        if (rc != 0) return rc;
    }
    int result = doCopyLocalFiles(source_file_list, dest_file_list, start_child);
    // Runs after a failed exchange as well, and before finalResult, because reportStdErr in it is
    // given the message that finalResult logs.
    childTermination();
    return finalResult(result);
}

int UserProxyProcess::copyOutputFiles() {
    if (!job->hasClusterOutputFiles()) return 0;
    Vector<string> sources, destinations;
    // Files with equal names are left out here; if that leaves none, the child still runs and gets
    // two empty lists.
    differingPairs(job->clusterOutputFiles(), true, sources, destinations);
    return copyLocalFiles(sources, destinations, 1);
}

int UserProxyProcess::copyInputFiles(int start_child) {
    if (!job->hasClusterInputFiles()) return 0;
    Vector<string> sources, destinations;
    differingPairs(job->clusterInputFiles(), false, sources, destinations);
    return copyLocalFiles(sources, destinations, start_child);
}

int UserProxyProcess::doDeleteFiles(Vector<string>& file_vector) {
    int rc = giveChildIdentity();
    if (rc != 0) return rc;
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Writing list of file names.\n", __func__);
    stdin_stream->encode();
    if (!file_vector.route(*stdin_stream) || !stdin_stream->endofrecord(TRUE)) {
        say(54, "%s2539-879 The Schedd on %s cannot write lists of file names to the qvuserproxy child process.\n", "",
            host());
        return -2;
    }
    return receiveAck("delete") < 0 ? -2 : 0;
}

int UserProxyProcess::deleteFiles(Vector<string>& file_vector) {
    int rc = spawnChild();
    if (rc != 0) return rc;
    int result = doDeleteFiles(file_vector);
    childTermination();
    return finalResult(result);
}

int UserProxyProcess::deleteFiles() {
    // In the submitting cluster a file whose two names are one is the
    // owner's own file, not a copy.
    bool here = job->clusterInfo() == nullptr || !job->clusterInfo()->isRemote();
    Vector<string> names;
    // The resolved name is what goes, for input and output alike. For a job submitted here, local
    // a with resolved a-copy adds a-copy, while a file with equal names adds nothing; for a job
    // from another cluster both are added.
    auto add = [&](ClusterFileList* list) {
        if (list == nullptr) return;
        ClusterFileList::cursor_t cursor = nullptr;
        for (ClusterFile* f = list->next(cursor); f != nullptr; f = list->next(cursor))
            if (!here || f->resolvedRemoteName() != f->localName()) names.insert(f->resolvedRemoteName());
    };
    if (job->scheddFlags() & WmJob::SCHEDD_INPUT_FILE_COPIES) add(job->clusterInputFiles());
    if (job->scheddFlags() & WmJob::SCHEDD_OUTPUT_FILE_COPIES) add(job->clusterOutputFiles());
    // deleteFiles(names) would start a child even for an empty list.
    if (names.size() == 0) return 0;
    return deleteFiles(names);
}
