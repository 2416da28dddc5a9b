// The job spool files: reception of job command files and executables,
// their removal with the job, the start-up sweep, the checkpoint file list,
// the step rewrites in the job store and the reservation dump.
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_set>
#include <vector>

#include "CkptFileList.h"
#include "util/DumpFile.h"
#include "ScheddWorkers.h"
#include "ScheddStep.h"
#include "SpoolReception.h"
#include "fwork/StoreFileDesc.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "config/AdminIdentity.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "thread/BlockingScope.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"

namespace {

// Ties the files in the spool folder to jobs through names built from the job's store key.
// Reception opens a file, fills it from the stream through a NetFile and hands it to a
// SpoolReception, whose commit() completes the work. Removal at the job's end rebuilds the same
// names, while the start-up sweep reads the key back out of them, so a change of the name format
// must be made on both sides. Step rewrites go through preserveStep(), either directly or on a
// thread that holds its own reference to the step.
const int RECEIVE_FLAGS = O_RDWR | O_CREAT | O_TRUNC;
// Access for the owner alone, with the execute bit because executables are received with this mode
// too.
const int RECEIVE_MODE = 0700;

// Key 7 with ".jcf" gives job000007.jcf. Six digits is a minimum width: key 1234567 is written in
// full, not cut.
string jobFileName(const string& spool, int key, const char* suffix) {
    string name;
    name.sprintf("%s/job%06d%s", spool.c_str(), key, suffix);
    return name;
}

// Key 7, kind "ickpt" and n 0 give job000007.ickpt.0. In this file "ickpt" names a step's
// executable and "ckpt" its checkpoint.
string stepFileName(const string& spool, int key, const char* kind, int n) {
    string name;
    name.sprintf("%s/job%06d.%s.%d", spool.c_str(), key, kind, n);
    return name;
}

// A file that is already gone counts as removed, so a caller may check for it first and still lose
// the race without a false error in the log.
void removeFile(StoreFiles* files, const string& path) {
    if (files->unlink(path.c_str()) != 0 && errno != ENOENT)
        dprintfx(D_ALWAYS, "Cannot remove spool file %s. errno = %d [%s]\n", path.c_str(), errno,
                 strerror(errno));
}

// Creating a file costs the file system a search for a free inode, long
// with many files in the folder: without the control lock, as the store's
// own file work.
FileDesc* openForReceiving(StoreFiles* files, const string& path) {
    FileDesc* fd;
    int saved;
    {
        BlockingScope opening;
        fd = StoreFileDesc::open(files, path.c_str(), RECEIVE_FLAGS, RECEIVE_MODE);
        // Taken before the scope closes, because getting the control lock back may change errno,
        // and the callers log it as the reason for a null result.
        saved = errno;
    }
    errno = saved;
    return fd;
}

bool exists(const string& path) { return access(path.c_str(), F_OK) == 0; }

// The key of a spool file's base name: the number between "job" and the
// first ".".
int spoolFileKey(const char* base) { return atoi(base + 3); }

}  // namespace

// The name is set before the open, so the caller can report it even when the result is null.
FileDesc* WmDaemon::initReceiveSubmitUsersJCF(int key, string& name) {
    name = jobFileName(spoolDirectory(), key, ".jcf");
    dprintfx(D_MULTICLUSTER, "(MUSTER) initReceiveSubmitUsersJCF: fname =%s job_number= %d\n",
             name.c_str(), key);
    return openForReceiving(spoolFiles(), name);
}

// For a caller with just this file to receive: it makes its own reception and commits at once. The
// && chain skips commit() when the transfer failed.
int WmDaemon::receiveSubmitUsersJCF(QvStream& stream, Job* job) {
    SpoolReception reception(spoolFiles(), spoolDirectory());
    return receiveSubmitUsersJCF(stream, job, reception) && reception.commit() ? 1 : 0;
}

// Adds the file to the caller's reception without committing, so several files of a job can be
// completed by one commit().
int WmDaemon::receiveSubmitUsersJCF(QvStream& stream, Job* job, SpoolReception& reception) {
    const char* label = "int WmDaemon::receiveSubmitUsersJCF(QvStream&, Job*)";
    string name;
    FileDesc* fd = initReceiveSubmitUsersJCF(JobQueue::storeKey(*job), name);
    if (fd == nullptr) {
        // Kept at once, since the logging call could overwrite errno while its arguments are being
        // used.
        int saved = errno;
        dprintfx(D_ALWAYS, "%s: Cannot open file %s. errno = %d [%s]\n", label, name.c_str(),
                 saved, strerror(saved));
        return 0;
    }
    NetFile file(name, fd, stream);
    if (file.receive() < 0) {
        // The NetFile has removed the partial file.
        dprintfx(D_ALWAYS, "%s: Error receiving file %s. errno = %d\n", label, name.c_str(), errno);
        delete fd;
        return 0;
    }
    // Both names are the same: the command file is written under its final name from the start,
    // unlike executables. From here on fd is left to the reception; only the failure path above
    // deletes it.
    reception.add(fd, name, name, label);
    return 1;
}

string WmDaemon::executableFile(int key, int n) { return stepFileName(spoolDirectory(), key, "ickpt", n); }

// Data goes to a name such as job000007.ickpt.0.tmp, so the final name never stands for a
// half-received program, and the start-up sweep can tell a broken transfer by its ending.
FileDesc* WmDaemon::initReceiveSubmitExecutable(int key, int n, string& temporary,
                                                string& final) {
    final = executableFile(key, n);
    temporary = final + ".tmp";
    dprintfx(D_FULLDEBUG, "initReceiveSubmitExecutable: fname =%s job_number = %d\n",
             temporary.c_str(), key);
    return openForReceiving(spoolFiles(), temporary);
}

int WmDaemon::receiveSubmitExecutables(QvStream& stream, Job* job) {
    SpoolReception reception(spoolFiles(), spoolDirectory());
    return receiveSubmitExecutables(stream, job, reception) && reception.commit() ? 1 : 0;
}

// Receives the executables in order and stops at the first failure. Those received before it have
// been added to the reception but not committed; the caller sees 0 and must not commit. A job
// without executables is a failure too.
int WmDaemon::receiveSubmitExecutables(QvStream& stream, Job* job, SpoolReception& reception) {
    const char* label = "RECEIVE_EXECUTABLES";
    StoreFiles* files = spoolFiles();
    int count = job->executables().size();
    if (count < 1) {
        dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Job %s has no executables to receive.\n",
                 job->id().c_str());
        return 0;
    }
    for (int n = 0; n < count; n++) {
        string temporary, final;
        FileDesc* fd = initReceiveSubmitExecutable(JobQueue::storeKey(*job), n, temporary, final);
        if (fd == nullptr) {
            int saved = errno;
            dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Error creating temp file %s. errno = %d [%s]\n",
                     temporary.c_str(), saved, strerror(saved));
            return 0;
        }
        // Executable 0 is in the record the caller has reached.
        if (n > 0) stream.skiprecord();
        NetFile file(temporary, fd, stream);
        long long bytes = file.receive();
        if (bytes < 0) {
            dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Error receiving file %s. errno = %d\n",
                     temporary.c_str(), errno);
            // Removes only the file being received; the earlier ones already belong to the
            // reception.
            removeFile(files, temporary);
            delete fd;
            return 0;
        }
        string text;
        text.sprintf("%lld", bytes);
        dprintfx(D_JOB, "RECEIVE_EXECUTABLES: Received file %s, %s bytes read.\n", final.c_str(),
                 text.c_str());
        // Named once it is synced, with the job's other files.
        reception.add(fd, temporary, final, label);
    }
    return 1;
}

void WmDaemon::clearSpoolDirectory(Job* job, int remove_all) { clearSpoolFiles(job, remove_all, false); }

// With tree_locked the caller already holds the lock of the step tree, so steps are looked up with
// doFindStep() instead of findStep().
void WmDaemon::clearSpoolFiles(Job* job, int remove_all, bool tree_locked) {
    const char* label = "void WmDaemon::clearSpoolDirectory(Job*, int)";
    const char* lock_label = "executable lock in void WmDaemon::clearSpoolDirectory(Job*, int)";
    StoreFiles* files = spoolFiles();
    string spool = spoolDirectory();
    int key = JobQueue::storeKey(*job);
    JobStepList::cursor_t cursor = nullptr;
    Step* first = job->steps()->next(cursor);
    // The first step speaks for the whole job. A recurring job needs its program again for the
    // next run, so only checkpoints are removed unless remove_all is set.
    bool keep_program = remove_all == 0 && first != nullptr && first->recurring();

    // Looking at the first step moved the cursor on; without this reset the loop would begin at
    // the second step while n still said 0.
    cursor = nullptr;
    int n = 0;
    // n is the step's position in the list and the number in its file names. It is advanced in the
    // loop header so that a skipped step still counts: if step 1 is not found, step 2 still gets
    // ckpt.2 and ickpt.2.
    for (Step* step = job->steps()->next(cursor); step != nullptr;
         step = job->steps()->next(cursor), n++) {
        ScheddStep* ss = tree_locked ? doFindStep(step->id(), label) : findStep(step->id(), label);
        if (ss == nullptr) continue;
        // A transfer of the executable to a start daemon reads under the
        // same lock, so it never sees a file half removed.
        SEM_WRITE_LOCK(step->executableLock(), lock_label);
        string ckpt = stepFileName(spool, key, "ckpt", n);
        if (exists(ckpt)) {
            dprintfx(D_ALWAYS, "CLEAR_SPOOL: Step %s.%d removing checkpoint file %s.\n",
                     job->id().c_str(), n, ckpt.c_str());
            removeFile(files, ckpt);
        }
        string executable = stepFileName(spool, key, "ickpt", n);
        if (!keep_program && exists(executable)) {
            dprintfx(D_FULLDEBUG, "CLEAR_SPOOL: Step %s.%d removing executable %s.\n",
                     job->id().c_str(), n, executable.c_str());
            removeFile(files, executable);
        }
        SEM_UNLOCK(step->executableLock(), lock_label);
        // Gives back the reference that came with the lookup; every path past the null check must
        // reach this line.
        ss->rel_stepRef(label);
    }
    // A kept program also keeps the job's command file and its cluster file copies.
    if (keep_program) return;
    string jcf = jobFileName(spool, key, ".jcf");
    if (exists(jcf)) {
        dprintfx(D_FULLDEBUG, "CLEAR_SPOOL: Job %s removing user's JCF %s.\n", job->id().c_str(),
                 jcf.c_str());
        removeFile(files, jcf);
    }
    // Cluster file copies are known only to a WmJob; for another kind of Job the cast gives null
    // and there is nothing more to remove.
    WmJob* wj = dynamic_cast<WmJob*>(job);
    string copies_error;
    if (wj != nullptr && wj->deleteClusterFiles(copies_error) != 0)
        dprintfx(D_ALWAYS, "CLEAR_SPOOL: Job %s: %s", job->id().c_str(), copies_error.c_str());
}

// Removes files whose key is not in spool_list, so the list must be filled from the job store
// before this runs; with an empty list every job would look unknown. Returns 0 after a sweep or
// when no file matches, and -1 when the search or the raising of the job numbers fails.
int WmDaemon::removeJobFilesFromSpool() {
    const char* label = "int WmDaemon::removeJobFilesFromSpool()";
    StoreFiles* files = spoolFiles();
    string spool = spoolDirectory();
    string pattern = spool + "/job*";
    glob_t found;
    // Each file is decided alone: unsorted, since sorting the names was a
    // good part of the sweep.
    int rc = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found);
    if (rc == GLOB_NOMATCH) {
        dprintfx(D_MULTICLUSTER | D_FULLDEBUG, "%s: No job files were found in the %s directory.\n",
                 label, spool.c_str());
        globfree(&found);
        return 0;
    }
    if (rc != 0) {
        dprintfx(D_ALWAYS, "%s: glob system call failed. glob_rc=%d\n", label, rc);
        globfree(&found);
        return -1;
    }
    // A spool may hold 100,000 jobs: each file is looked up, not searched.
    std::unordered_set<int> keys;
    UiList<Job>::cursor_t cursor = nullptr;
    for (Job* job = spool_list.next(cursor); job != nullptr; job = spool_list.next(cursor))
        keys.insert(JobQueue::storeKey(*job));
    // Files are gathered first and removed last, so that the numbering can be settled while they
    // all still exist. The pointers lead into found, which must not be freed before the removal
    // loop ends.
    std::vector<const char*> doomed;
    // Being sorted, its last element is the highest key. With keys 9 and 12 here and a lastID() of
    // 10, numbering is raised to 12.
    std::set<int> dropped;  // keys of files of no stored job
    for (size_t i = 0; i < found.gl_pathc; i++) {
        const char* path = found.gl_pathv[i];
        const char* slash = strrchr(path, '/');
        const char* base = slash != nullptr ? slash + 1 : path;
        // The old job store's files share the prefix.
        if (strcmp(base, "job_queue.dir") == 0 || strcmp(base, "job_queue.pag") == 0) continue;
        dprintfx(D_FULLDEBUG, "%s: Processing file %s\n", label, path);
        // From job000007.ickpt.0 this reads "000007" as decimal 7 and stops at the dot. A name
        // without digits after "job" gives 0.
        int key = spoolFileKey(base);
        size_t length = strlen(base);
        // A transfer cut off by a crash is never resumed.
        bool partial = length > 4 && strcmp(base + length - 4, ".tmp") == 0;
        // With only job 7 stored, job000007.jcf stays, while job000007.ickpt.0.tmp and
        // job000009.jcf are both removed. Any new kind of file that starts with "job" but belongs
        // to no job needs an exception above.
        if (keys.count(key) != 0 && !partial) continue;
        // A partial file of a stored job is removed without counting its key as dropped, and key 0
        // is no job number, so neither affects the numbering.
        if (keys.count(key) == 0 && key > 0) dropped.insert(key);
        doomed.push_back(path);
    }
    // A store cut short may have lost jobs whose files are still here: their
    // numbers must not be handed out again once the files are gone.
    if (!dropped.empty() && jobQueue != nullptr && *dropped.rbegin() > jobQueue->lastID() &&
        jobQueue->setNextID(*dropped.rbegin()) < 0) {
        // Nothing has been unlinked yet, so this return leaves the partial files in place as well.
        dprintfx(D_ALWAYS,
                 "%s: Job numbering cannot be raised past %d; the spool files of jobs that are not "
                 "in the job store are kept.\n",
                 label, *dropped.rbegin());
        globfree(&found);
        return -1;
    }
    for (int key : dropped)
        dprintfx(D_ALWAYS,
                 "%s: Job key %d has files in the spool but no job in the job store; its files "
                 "are removed.\n",
                 label, key);
    for (const char* path : doomed) {
        dprintfx(D_FULLDEBUG,
                 "%s: Found job file that isn't owned by a current job, removing file %s.\n", label,
                 path);
        removeFile(files, path);
    }
    globfree(&found);
    return 0;
}

void WmDaemon::recordCkptFileName(Step* step) {
    CkptFileList::record(*step, ckptCleanupInterval(), spoolDirectory(), spoolFiles(),
                         ckpt_cleanup_lock, VarrowUid);
}

// A daemon without a job queue reports -1, which callers testing for a negative result treat like
// a failed write.
int WmDaemon::preserveStep(Step* step) {
    if (jobQueue == nullptr) return -1;
    return jobQueue->update(*step);
}

// The reference taken here belongs to the new thread, which gives it back at its end. It must be
// taken before the start, since the thread may finish before start() returns.
void WmDaemon::startPreserveStepThread(Step* step) {
    const char* label = "void WmDaemon::startPreserveStepThread(Step*)";
    step->get_ref(label);
    // The thread may release the step before the lines below are written.
    string id = step->id();
    int rc = ScheddWorkers::start(Thread::default_attrs, preserveStepThread, step,
                           Thread::UNCONTROLLED_THREAD, "WmDaemon::preserveStepThread");
    if (rc >= 0) {
        dprintfx(D_JOB, "%s: Thread TI-%d successfully started to update step %s in spool.\n",
                 label, rc, id.c_str());
        return;
    }
    dprintfx(D_ALWAYS, "%s: Cannot start thread to update step %s in spool, rc = %d\n", label,
             id.c_str(), rc);
    // No thread exists to give the reference back, so it is released here.
    step->rel_ref(label);
}

// Holds the step's lock while the step is written, so the record is not a mix of two updates. The
// unlock must come before rel_ref(): that may drop the last reference, after which the step cannot
// be touched.
void WmDaemon::preserveStepThread(void* arg) {
    const char* label = "static void WmDaemon::preserveStepThread(void*)";
    Step* step = static_cast<Step*>(arg);
    step->lockStep(label, __LINE__);
    if (theWmDaemon != nullptr) theWmDaemon->preserveStep(step);
    step->unlockStep(label, __LINE__);
    step->rel_ref(label);
}

// Writes the step with another state by setting it, storing the step and setting the old one back.
// In between, the step in memory shows the passing state, so the caller has to keep other threads
// from acting on it.
void WmDaemon::storeCompleteStepStatus(Step* step, Step::state_code state) {
    Step::state_code current = step->state();
    bool changed = state != current;
    if (changed) step->state(state);
    if (preserveStep(step) < 0) {
        int saved = errno;
        dprintfx(D_ALWAYS, "storeCompleteStepStatus: Cannot store updated step %s, errno = %d (%s)\n",
                 step->id().c_str(), saved, strerror(saved));
    }
    // The state in memory is what it was: only the store saw `state`.
    if (changed) step->state(current);
}

// Does nothing unless D_STREAM logging is on. The read lock is held for the whole walk, because
// each locate_next() continues from the path kept in stack, which a change to the tree would
// upset.
void WmDaemon::print_Reservation(const char* file) {
    const char* label = "void WmDaemon::print_Reservation(char*)";
    const char* lock_label = "globalScheddReservationTreeLock in void WmDaemon::print_Reservation(char*)";
    if (!dprintf_enabled(D_STREAM)) return;
    string directory = logDirectory();
    if (directory.empty()) {
        dprintfx(D_ALWAYS, "%s: no LOG_DIRECTORY to write %s in.\n", label, file);
        return;
    }
    SEM_READ_LOCK(globalScheddReservationTreeLock, lock_label);
    // With no reservations the dump file is not opened, so one from an earlier call stays as it
    // was.
    if (globalScheddReservationTree.tree_count() > 0) {
        FILE* out = DumpFile::open(directory, file);
        if (out != nullptr) {
            BT_Path::Levels stack;
            for (Reservation* r = globalScheddReservationTreePath.locate_first(stack); r != nullptr;
                 r = globalScheddReservationTreePath.locate_next(stack)) {
                string text;
                r->to_string(text);
                fprintf(out, "%s\n\n", text.c_str());
            }
            fclose(out);
        }
    }
    SEM_UNLOCK(globalScheddReservationTreeLock, lock_label);
}
