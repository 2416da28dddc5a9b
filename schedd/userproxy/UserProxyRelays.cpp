// Files between the transaction stream and the proxy: the proxy writes what
// the other cluster's daemon sends (-w), or reads files and the daemon
// passes them on (-r). Each file goes as its ready flags, then its contents
// when both sides are ready.
#include <cerrno>

#include "UserProxyProcess.h"
#include "WmJob.h"
#include "fwork/PipedNetFile.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/QvError.h"

namespace {

// One int record from `stream`, moved past.
bool readFlag(QvStream& stream, int& flag) {
    stream.decode();
    flag = 0;
    return stream.route(flag) && stream.skiprecord();
}

// Ends the record straight after the int, so that a peer reading as readFlag does, one int and
// then skiprecord, stands at the next record.
bool writeFlag(QvStream& stream, int flag) {
    stream.encode();
    return stream.route(flag) && stream.endofrecord(TRUE);
}

bool writeList(QvStream& stream, Vector<string>& list) {
    stream.encode();
    return list.route(stream) && stream.endofrecord(TRUE);
}

int lower(int a, int b) { return a < b ? a : b; }

}  // namespace

// Gives -1 when the error carries STREAMS_INTACT, with both sides left marked usable, and -2 when
// one side is lost, clearing that side's flag so that the callers wait for no acknowledgement. It
// takes over `error` and deletes it: a caller must not touch it afterwards.
int UserProxyProcess::relayFailure(QvError* error, const string& file, bool into_child, bool& stream_usable,
                                   bool& pipes_usable) {
    int result = -1;
    if (!(error->flags() & PipedNetFile::STREAMS_INTACT)) {
        result = -2;
        // A failed write lost the side written to; anything else, the side
        // read from.
        bool lost_pipes = (error->code() == EPIPE) == into_child;
        // With into_child true, EPIPE gives true == true and the pipes are lost, while another
        // code gives false == true and the stream is lost. With into_child false, EPIPE gives true
        // == false, the stream, and another code gives false == false, the pipes.
        if (lost_pipes) pipes_usable = false;
        else stream_usable = false;
    }
    say(52, "%s2539-877 The Schedd on %s encountered the following error while attempting to transmit the file %s:\n",
        "", host(), file.c_str());
    error->explain(message);
    delete error;
    return result;
}

// Works through the list in order and stops at the first file that fails. With start_child other
// than 1 the identity step is left out, so the child must already have been given its identity and
// be waiting for the list.
int UserProxyProcess::transmitFilesToChild(Vector<string>& dest_file_list, int start_child) {
    bool stream_usable = true;
    bool pipes_usable = true;
    int result = 0;
    if (start_child == 1) {
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Calling getChildIdentity.\n", __func__);
        int rc = giveChildIdentity();
        if (rc != 0) return rc;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Writing lists of file names.\n", __func__);
    if (!writeList(*stdin_stream, dest_file_list)) {
        say(54, "%s2539-879 The Schedd on %s cannot write lists of file names to the qvuserproxy child process.\n", "",
            host());
        return -2;
    }
    for (int i = 0; i < dest_file_list.size() && result == 0; i++) {
        const string& file = dest_file_list[i];
        int sender = 0;
        // The sender's flag is read before the child's is passed back, the mirror of
        // transmitFilesFromChild, which writes its flag and then waits for the answer. If both
        // sides read first, both would wait.
        if (tx_stream == nullptr || !readFlag(*tx_stream, sender)) {
            say(55, "%s2539-880 The Schedd on %s cannot read the ready flag from the transaction stream for file %s.\n",
                "", host(), file.c_str());
            return -2;
        }
        if (sender == 0) {
            dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Sender is NOT READY to transmit file %s.\n", __func__,
                     file.c_str());
            result = -1;
            if (pipes_usable) result = lower(result, receiveAck("copy"));
            return result;
        }
        int child = 0;
        bool child_read = readFlag(*stdout_stream, child);
        if (!child_read) {
            say(56, "%s2539-881 The Schedd on %s cannot read the ready to receive flag from the qvuserproxy child "
                    "process for file %s.\n",
                "", host(), file.c_str());
            pipes_usable = false;
            result = -2;
        } else if (child <= 0) {
            dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Child qvuserproxy process is NOT READY to receive file %s.\n",
                     __func__, file.c_str());
            result = -2;
        }
        // The child's answer is passed on even when result is already -2, because the sender reads
        // this flag before it sends the contents or gives the file up.
        if (!writeFlag(*tx_stream, child)) {
            say(57, "%s2539-882 The Schedd on %s cannot transmit the ready status on the transaction stream for file "
                    "%s.\n",
                "", host(), file.c_str());
            return -2;
        }
        if (result != 0) {
            // The child's answer for this file, then its final one.
            if (child_read) {
                result = lower(result, receiveAck("copy"));
                result = lower(result, receiveAck("copy"));
            }
            return result;
        }
        dprintfx(D_ALWAYS, "%s: Step 3: Receiving file %s from transaction stream, and transmitting to child "
                           "qvuserproxy process.\n",
                 __func__, file.c_str());
        try {
            PipedNetFile::forwardFileToPipe(*tx_stream, *stdin_stream);
            // Moves to the next record, so that the next file's readFlag does not start in what is
            // left of this one.
            tx_stream->skiprecord();
        } catch (QvError* error) {
            result = relayFailure(error, file, true, stream_usable, pipes_usable);
            // After -1 the stream still works, so the rest of this file's record is passed over
            // here too and the next reader starts at a record. After -2 nothing more is read from
            // it here.
            if (result == -1) tx_stream->skiprecord();
        }
        if (stream_usable && pipes_usable) result = lower(result, receiveAck("copy"));
    }
    // The closing acknowledgement comes after those of the single files; an empty list leads
    // straight here. It is also collected after a failed relay that left both sides usable, and
    // the worse code wins: lower(-1, 0) stays -1.
    if (stream_usable && pipes_usable) result = lower(result, receiveAck("copy"));
    return result;
}

// Unlike the other direction, the child gives no acknowledgement per file, just one at the end.
// The identity is given on each call, since sendFiles has just spawned the child.
int UserProxyProcess::transmitFilesFromChild(Vector<string>& source_file_list) {
    // A null transaction stream is not refused at once: it shows at the first file, after the
    // child's flag was read, and gives -2.
    bool stream_usable = tx_stream != nullptr;
    bool pipes_usable = true;
    int result = 0;
    int rc = giveChildIdentity();
    if (rc != 0) return rc;
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Writing lists of file names to qvuserproxy child.\n", __func__);
    if (!writeList(*stdin_stream, source_file_list)) {
        say(54, "%s2539-879 The Schedd on %s cannot write lists of file names to the qvuserproxy child process.\n", "",
            host());
        return -2;
    }
    for (int i = 0; i < source_file_list.size() && result == 0; i++) {
        const string& file = source_file_list[i];
        int child = 0;
        if (!readFlag(*stdout_stream, child)) {
            say(66, "%s2539-891 The Schedd on %s cannot read the ready to send flag from the qvuserproxy child "
                    "process for file %s.\n",
                "", host(), file.c_str());
            dprintfx(D_ALWAYS, "(MUSTER %s: %s", __func__, message.c_str());
            pipes_usable = false;
            // A flag that could not be read counts as not ready, so the receiver is told 0 below
            // and does not wait for contents.
            child = 0;
        }
        if (child == 0) {
            dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Child qvuserproxy process is NOT READY to send file %s.\n",
                     __func__, file.c_str());
            result = -2;
        }
        if (!stream_usable || !writeFlag(*tx_stream, child)) {
            say(67, "%s2539-892 The Schedd on %s cannot transmit the ready status on the transaction stream for file "
                    "%s.\n",
                "", host(), file.c_str());
            return -2;
        }
        // Leaves the loop, not the function: a child that answered 0 still sends its closing
        // acknowledgement, which is read below if the pipes work.
        if (result == -2) break;
        int receiver = 0;
        if (!readFlag(*tx_stream, receiver)) {
            say(55, "%s2539-880 The Schedd on %s cannot read the ready flag from the transaction stream for file %s.\n",
                "", host(), file.c_str());
            return -2;
        }
        if (receiver == 0) {
            dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Receiver is NOT READY to transmit file %s.\n", __func__,
                     file.c_str());
            // The child sent the contents after its flag: they go unread,
            // so that its final acknowledgement is the next record.
            if (!stdout_stream->skiprecord()) pipes_usable = false;
            result = -1;
            break;
        }
        dprintfx(D_ALWAYS, "Step 3: Receiving file %s from child qvuserproxy process, and transmitting on "
                           "transaction stream.\n",
                 file.c_str());
        try {
            PipedNetFile::forwardFileToSocket(*stdout_stream, *tx_stream);
            stdout_stream->skiprecord();
        } catch (QvError* error) {
            result = relayFailure(error, file, false, stream_usable, pipes_usable);
            // With both sides intact the child's record is passed over, which makes its closing
            // acknowledgement the next thing to read.
            if (result == -1) stdout_stream->skiprecord();
        }
    }
    if (stream_usable && pipes_usable) result = lower(result, receiveAck("copy"));
    return result;
}

// A failed spawn returns its code directly. Past that point childTermination runs whatever the
// transfer gave, also for a child this call did not start, and finalResult gets the transfer's
// code after that.
int UserProxyProcess::receiveFiles(Vector<string>& dest_file_list, int start_child) {
    if (start_child == 1) {
        int rc = spawnChild();
        if (rc != 0) return rc;
    }
    int result = transmitFilesToChild(dest_file_list, start_child);
    childTermination();
    return finalResult(result);
}

int UserProxyProcess::sendFiles(Vector<string>& source_file_list) {
    int rc = spawnChild();
    if (rc != 0) return rc;
    int result = transmitFilesFromChild(source_file_list);
    childTermination();
    return finalResult(result);
}

// No names cross the transaction stream, only flags and contents, so the two daemons match files
// by position: this walk and the one in sendOutputFiles must keep the same order. A job without
// output files returns 0 before a child is spawned.
int UserProxyProcess::receiveOutputFiles() {
    if (!job->hasClusterOutputFiles()) return 0;
    Vector<string> names;
    ClusterFileList::cursor_t cursor = nullptr;
    for (ClusterFile* f = job->clusterOutputFiles()->next(cursor); f != nullptr;
         f = job->clusterOutputFiles()->next(cursor))
        names.insert(f->localName());
    return receiveFiles(names, 1);
}

// Passes start_child 0: the child that parsed the job command file, kept by mergeJobObjects when
// perform_copyfile is not 0, takes the files as well.
int UserProxyProcess::receiveInputFiles() {
    if (!job->hasClusterInputFiles()) return 0;
    Vector<string> names;
    ClusterFileList::cursor_t cursor = nullptr;
    for (ClusterFile* f = job->clusterInputFiles()->next(cursor); f != nullptr;
         f = job->clusterInputFiles()->next(cursor))
        names.insert(f->resolvedRemoteName());
    return receiveFiles(names, 0);
}

int UserProxyProcess::sendOutputFiles() {
    if (!job->hasClusterOutputFiles()) return 0;
    Vector<string> names;
    ClusterFileList::cursor_t cursor = nullptr;
    for (ClusterFile* f = job->clusterOutputFiles()->next(cursor); f != nullptr;
         f = job->clusterOutputFiles()->next(cursor))
        names.insert(f->resolvedRemoteName());
    return sendFiles(names);
}

int UserProxyProcess::sendInputFiles() {
    if (!job->hasClusterInputFiles()) return 0;
    // A job without cluster information counts as being here, like one whose information says it
    // is not remote. Both send the local name, a remote job the resolved remote one.
    bool here = job->clusterInfo() == nullptr || !job->clusterInfo()->isRemote();
    Vector<string> names;
    ClusterFileList::cursor_t cursor = nullptr;
    for (ClusterFile* f = job->clusterInputFiles()->next(cursor); f != nullptr;
         f = job->clusterInputFiles()->next(cursor))
        names.insert(here ? f->localName() : f->resolvedRemoteName());
    return sendFiles(names);
}
