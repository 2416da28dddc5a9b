// The second process's side of the conversation with the daemon after the
// ready flag: the job command file parsed again, the file name lists, and
// the files sent and received (docs/user-proxy.md).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "QvUserProxy.h"
#include "fwork/FileDesc.h"
#include "fwork/PipedNetFile.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/JobCommandFileParser.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/StoreFiles.h"

namespace {

const DebugFlags D_PROXY = D_MULTICLUSTER;
// The extra D_FULLDEBUG bit sets these messages apart from the D_PROXY ones. Some plain progress
// messages use this mask too, such as those in getFileLists, so a line logged with it does not by
// itself mean an error.
const DebugFlags D_PROXY_FAILURE = D_MULTICLUSTER | D_FULLDEBUG;

// The route word of the job sent back: from the API to the job-queue
// daemon, with the low 24 bits of the filter code.
int jobRouteWord(int filter_tx_code) { return routeWord(QV_XactAPI, QV_XactSchedd, filter_tx_code & 0xFFFFFF); }

}  // namespace

// Returns 1 only when the temporary file was created, the ready flag went out, the transfer threw
// nothing and nextInputRecord succeeded; otherwise 0. On failure the file is left for
// parseUsersJCF to remove.
int QvUserProxy::receiveUsersJCF(const string& prefix) {
    const char* label = "int QvUserProxy::receiveUsersJCF(const string&)";
    string path;
    int fd = createTemporaryWithPrefix(prefix, 0700, path);
    dprintfx(D_PROXY, "%s: Creating/opening temp file %s.\n", label, path.c_str());
    if (fd < 0) return 0;
    // Recorded before the first step that can fail once the file exists, so the clean-up in
    // parseUsersJCF also covers a refused flag or a broken transfer.
    rememberJcf(path.c_str());
    FileDesc file(fd);
    dprintfx(D_PROXY, "%s: Writing ready to receive flag %d to Schedd.\n", label, 1);
    if (!sendFlag(1)) {
        dprintfx(D_PROXY_FAILURE, "%s: Unable to send ready to receive flag to Schedd for file %s.\n", label,
                 path.c_str());
        return 0;
    }
    dprintfx(D_PROXY, "%s: Calling receiveFile.\n", label);
    int ok = 1;
    try {
        PipedNetFile transfer(path, *input_stream, *output_stream);
        transfer.receiveFile(&file);
    } catch (QvError* error) {
        dprintfx(D_PROXY_FAILURE, "%s: Error receiving file %s. errno = %d\n", label, path.c_str(), error->code());
        delete error;
        ok = 0;
    }
    // Reached after a failed transfer as well, so the stream is moved on in both cases. The next
    // step can only turn ok to 0, so an earlier failure is kept.
    input_record_read = true;
    if (!nextInputRecord()) ok = 0;
    return ok;
}

// Receives the command file, parses and verifies it, then tells the Schedd the outcome and sends
// the job if all went well. Returns 0 on success, -2 when the file was not received, -3 when the
// flag or the job could not be sent, and otherwise the parser's own code or -1.
int QvUserProxy::parseUsersJCF(string&) {
    const char* label = "int QvUserProxy::parseUsersJCF(string&)";
    errorCode = 1;
    string prefix;
    // The process id keeps the names of processes running at the same time apart: pid 4321 gives
    // the prefix /tmp/qv_proxy_UJCF.4321. and createTemporaryWithPrefix completes the name.
    prefix.sprintf("/tmp/qv_proxy_UJCF.%d.", (int)getpid());
    // The flag tells the Schedd what to expect: 1 means a job object follows, 2 that receiving,
    // parsing or verifying failed, 3 that the step count differs. The job is routed only for 1.
    int job_flag = 1;
    int result = 0;
    Job* job = nullptr;
    if (!receiveUsersJCF(prefix)) {
        dprintfx(D_PROXY_FAILURE,
                 "(MUSTER) parseUsersJCF: receiveUsersJCF failed, sending ready_to_receive = 2 to Schedd.\n");
        job_flag = 2;
        result = -2;
    } else {
        dprintfx(D_PROXY,
                 "(MUSTER) parseUsersJCF: Calling qvparseM with submit_cwd %s, jobid %d, schedd_host %s, "
                 "executable_name %s, remote_submission %d\n",
                 submit_cwd, jobid, schedd_host, executable_name, 1);
        QvError* error = nullptr;
        int rc = qvparseM(users_jcf, &job, 0, 0, 210, 0, jobid, schedd_host, nullptr, &error, 0, submit_cwd,
                          executable_name, 1);
        // A zero return code without a job also counts as failure. With rc 5 the result is 5; with
        // rc 0 and a null job it is -1, so the caller never sees 0 for a missing job.
        if (rc != 0 || job == nullptr) {
            dprintfx(D_PROXY_FAILURE, "(MUSTER) parseUsersJCF: Error occurred during the parsing of the job.\n");
            job_flag = 2;
            result = rc != 0 ? rc : -1;
        } else if (qvparseV(job, nullptr, &error, 0) != 0) {
            dprintfx(D_PROXY_FAILURE,
                     "(MUSTER) parseUsersJCF: Error occurred during the parse verificaion of the job.\n");
            job_flag = 2;
            result = -1;
        } else {
            // A job without a step list counts as 0 steps. If step_count is 3 and the new parse
            // yields 2, the flag becomes 3, the result -1, and the job is not sent.
            int steps = job->steps() ? job->steps()->size() : 0;
            if (steps != step_count) {
                dprintfx(D_PROXY_FAILURE,
                         "(MUSTER) parseUsersJCF: The step count %d of the new job object does not match the "
                         "original step count %d\n",
                         steps, step_count);
                job_flag = 3;
                result = -1;
            }
        }
        // Both parser calls share this pointer, and it is checked whatever they returned, so an
        // error object that came with a success is logged and freed too.
        if (error != nullptr) {
            error->explain(D_ALWAYS);
            delete error;
        }
    }
    // The file is needed only for the parse, so it goes before the Schedd is answered, whether
    // parsing worked or not. A file already gone (ENOENT) is not reported.
    if (users_jcf != nullptr) {
        dprintfx(D_PROXY, "%s: Removing temporary JCF file %s\n", label, users_jcf);
        if (Env::current().files()->unlink(users_jcf) != 0 && errno != ENOENT)
            dprintfx(D_PROXY_FAILURE, "%s: Unlink of temporary JCF file %s failed.  Error is %d (%s)\n", label,
                     users_jcf, errno, strerror(errno));
        rememberJcf(nullptr);
    }
    dprintfx(D_PROXY, "%s: Writing ready to send job flag %d to Schedd.\n", label, job_flag);
    if (!sendFlag(job_flag)) {
        dprintfx(D_PROXY_FAILURE, "%s: Unable to send ready to receive flag to Schedd for job object.\n", label);
        // This early return skips the release at the end of the method, so the reference must be
        // dropped here.
        if (job) job->rel_ref(label);
        return -3;
    }
    if (job_flag == 1) {
        dprintfx(D_ALWAYS, "(MUSTER) Routing job object for job %s back to schedd\n", job->id().c_str());
        output_stream->encode();
        int word = jobRouteWord(filter_tx_code);
        output_stream->routeFlag(word);
        // The route word goes first, then the job, then the end of the record; the first failure
        // stops the rest. The stream's route flag is set to the same word for this time and put
        // back to 0 afterwards, even on failure.
        int ok = output_stream->route(word) && job->routeFastPath(*output_stream) &&
                 output_stream->endofrecord(TRUE);
        output_stream->routeFlag(0);
        errorCode &= ok;
        if (!ok) result = -3;
        dprintfx(D_ALWAYS, "(MUSTER) Done routing job object for job %s back to schedd\n", job->id().c_str());
    }
    if (job) job->rel_ref(label);
    return result;
}

// Reads up to three name lists, in the fixed order read, write, delete, each only if its bit is
// set in up_flags. The sender must use the same order and flags. After one list fails the later
// ones are not tried.
int QvUserProxy::getFileLists(string& msg) {
    const char* label = "int QvUserProxy::getFileLists(string&)";
    errorCode = 1;
    input_stream->decode();
    int ok = 1;
    if (ok && (up_flags & copy_file_read)) {
        dprintfx(D_PROXY_FAILURE, "Reading names of files to read.\n");
        ok = source_file_list.route(*input_stream);
    }
    if (ok && (up_flags & copy_file_write)) {
        dprintfx(D_PROXY_FAILURE, "%s: Reading names of files to write.\n", label);
        ok = dest_file_list.route(*input_stream);
    }
    if (ok && (up_flags & delete_files)) {
        dprintfx(D_PROXY_FAILURE, "Reading names of files to delete.\n");
        ok = delete_file_list.route(*input_stream);
    }
    input_record_read = true;
    errorCode &= ok;
    if (!ok) {
        string text;
        dprintfToBuf(text, D_CATALOG | D_ALWAYS, 57, 38, "%s2539-863 Cannot read vector of filenames from the Schedd.\n",
                     (string(myName()) + ": ").c_str());
        msg += text;
        dprintfx(D_PROXY_FAILURE, "(MUSTER) %s: %s", label, text.c_str());
        return 0;
    }
    return 1;
}

// Sends the source files one by one and stops at the first that fails. Returns 1 when all were
// sent, which includes an empty list, -1 when a transfer threw an error of severity SEVERROR, and
// 0 for other failures.
int QvUserProxy::writeFilesToPipe(string& msg) {
    const char* label = "int QvUserProxy::writeFilesToPipe(string&)";
    StoreFiles* files = Env::current().files();
    int result = 1;
    for (int i = 0; i < source_file_list.size() && result == 1; i++) {
        const string& name = source_file_list[i];
        int fd = files->open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        int ready = 1;
        if (fd < 0) {
            // Saved at once, because building the message may change errno.
            int err = errno;
            string text;
            dprintfToBuf(text, D_CATALOG | D_ALWAYS, 57, 43, "%s2539-868 Cannot open the input file %s, errno = %ld (%s).\n",
                         (string(myName()) + ": ").c_str(), name.c_str(), (long)err, strerror(err));
            msg += text;
            ready = 0;
        }
        FileDesc file(fd);
        dprintfx(D_PROXY, "Step 1: Writing ready to send flag to Schedd for file %s.\n", name.c_str());
        // The flag is sent even when the open failed, as 0, so the Schedd learns that no data
        // follows for this file.
        if (!sendFlag(ready)) {
            dprintfx(D_PROXY_FAILURE, "%s: Unable to send ready to send flag to Schedd for file %s.\n", label,
                     name.c_str());
            result = 0;
        } else if (ready == 1) {
            dprintfx(D_PROXY, "%s: Step 3: Writing file %s.\n", label, name.c_str());
            nextInputRecord();
            try {
                PipedNetFile transfer(name, *input_stream, *output_stream);
                transfer.sendFile(&file);
            } catch (QvError* error) {
                error->explain(msg);
                result = error->severity() == QvError::SEVERROR ? -1 : 0;
                delete error;
                errorCode = 0;
            }
        } else {
            result = 0;
        }
    }
    return result;
}

// Receives each destination file under a temporary name and renames it into place once the
// transfer has ended without an error. For each file the order is ready flag, data, rename,
// acknowledgement. The return values are those of writeFilesToPipe, and the first failure ends the
// loop.
int QvUserProxy::readFilesFromPipe(string& msg) {
    const char* label = "int QvUserProxy::readFilesFromPipe(string&)";
    // An interrupted run leaves no temporary file behind.
    atexit(QvUserProxy::atExit);
    StoreFiles* files = Env::current().files();
    int result = 1;
    for (int i = 0; i < dest_file_list.size() && result == 1; i++) {
        const string& destination = dest_file_list[i];
        string name;
        int fd = createTemporary(destination, 0700, name);
        int ready = 1;
        if (fd < 0) {
            int err = errno;
            string text;
            dprintfToBuf(text, D_CATALOG | D_ALWAYS, 57, 41,
                         "%s2539-866 Cannot open output file %s (temporary for %s), errno = %ld (%s).\n",
                         (string(myName()) + ": ").c_str(), name.c_str(), destination.c_str(), (long)err,
                         strerror(err));
            msg += text;
            ready = 0;
        } else {
            // From here on removeTmpFile can find the file, so this must come before the flag and
            // the transfer, either of which may fail.
            rememberTemporary(name);
            dprintfx(D_PROXY_FAILURE, "%s: Writing temp file %s for dest file %s.\n", label, name.c_str(),
                     destination.c_str());
            nextInputRecord();
        }
        FileDesc file(fd);
        dprintfx(D_PROXY, "Step2: Writing ready to receive flag to Schedd for file %s.\n", destination.c_str());
        if (!sendFlag(ready)) {
            dprintfx(D_PROXY_FAILURE, "%s: Unable to send ready to receive flag to Schedd for file %s.\n", label,
                     destination.c_str());
            removeTmpFile();
            return 0;
        }
        if (ready == 0) {
            // The file's own answer comes before the final one, as for a
            // file that failed later.
            sendAcknowledgement(0, msg);
            return 0;
        }
        int ack = 1;
        try {
            PipedNetFile transfer(name, *input_stream, *output_stream);
            transfer.receiveFile(&file);
            input_record_read = true;
            if (files->rename(name.c_str(), destination.c_str()) != 0) {
                int err = errno;
                string text;
                text.sprintf("%1$s cannot rename %2$s to %3$s. errno = %4$d. (%5$s).\n", myName(), name.c_str(),
                             destination.c_str(), err, strerror(err));
                msg += text;
                // The two values serve different readers: result ends the loop and reaches the
                // caller, while ack tells the Schedd that this file did not get its final name.
                result = 0;
                ack = 0;
            } else {
                // In place: nothing of this name to remove any more.
                rememberTemporary(string());
            }
        } catch (QvError* error) {
            input_record_read = true;
            error->explain(msg);
            result = error->severity() == QvError::SEVERROR ? -1 : 0;
            delete error;
            errorCode = 0;
        }
        // Closed before the removal and the acknowledgement. After a failed rename or transfer the
        // temporary name is still remembered, so the next call has a file to remove.
        file.close();
        removeTmpFile();
        // The collected message text travels only with a 0 acknowledgement; otherwise an empty
        // string is sent.
        string text = ack == 0 ? msg : string();
        if (!sendAcknowledgement(ack, text)) {
            dprintfx(D_PROXY_FAILURE, "%s: Unable to send acknowledgement to Schedd.\n", label);
            // Only a success is lowered to 0, so a -1 from a severe transfer error still reaches
            // the caller.
            if (result == 1) result = 0;
        }
    }
    return result;
}
