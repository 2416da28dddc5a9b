/*
 * Appends RAS records to one shared file per path and rolls the file when it is full. A registry
 * hands out the counted RASLogFile of a path; write() puts records on disk one by one and calls
 * roll() when the count reaches the plan's limit. roll() closes the file, runs the merge program
 * on it or, failing that, renames it aside, and then opens the path again. All of this runs under
 * the file's own mutex, so a long merge holds up whoever else calls open(), isOpen() or write() on
 * the same path.
 */
#include "RASLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "thread/BlockingScope.h"
#include "util/TimedChild.h"
#include "util/Dprintf.h"

namespace {

struct Registry {
    Mutex mtx;  // guards files and each file's user count
    UiList<RASLogFile> files;
};

// Made on first use and not destroyed, so it can still be used while the process runs its static
// destructors.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

RASLogFile* RASLogFile::acquire(const string& path) {
    Registry& r = registry();
    MutexLock held(r.mtx);
    UiList<RASLogFile>::cursor_t cursor = nullptr;
    for (RASLogFile* f = r.files.next(cursor); f; f = r.files.next(cursor)) {
        if (f->path == path) {
            ++f->users;
            return f;
        }
    }
    RASLogFile* f = new RASLogFile(path);
    f->users = 1;
    r.files.insert_last(f);
    return f;
}

void RASLogFile::release(RASLogFile* file) {
    if (!file) return;
    Registry& r = registry();
    {
        MutexLock held(r.mtx);
        if (--file->users > 0) return;
        // Taken off the list under the lock, so that no acquire can find a file about to be
        // deleted. The delete itself, with its fclose, happens outside the lock and does not hold
        // up users of other paths.
        r.files.delete_elem(file);
    }
    delete file;
}

RASLogFile::RASLogFile(const string& path)
    : path(path), users(0), fp(nullptr), count(0), open_failure_logged(false), missing_merge_logged(false) {}

RASLogFile::~RASLogFile() {
    MutexLock held(mtx);
    if (fp) fclose(fp);
    fp = nullptr;
}

int RASLogFile::open() {
    MutexLock held(mtx);
    return fp ? 0 : openLocked(false);
}

bool RASLogFile::isOpen() {
    MutexLock held(mtx);
    return fp != nullptr;
}

// The caller holds mtx and has fp null. Sets fp and count together; on -1 fp stays null, and the
// next write or open tries again.
int RASLogFile::openLocked(bool truncate) {
    // The module's timer opens a log that could not be opened on a
    // controlled thread; counting a long log's records is file work.
    BlockingScope blocked;
    // Never through a symbolic link, like the framework's log files; read
    // as well, since the first open counts the records already there.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                    0644);
    if (fd < 0) {
        if (!open_failure_logged)
            dprintfx(D_ALWAYS, "%s: RAS: cannot open the RAS log %s: %s; its records are not written until it can.\n",
                     dprintf_command(), path.c_str(), strerror(errno));
        open_failure_logged = true;
        return -1;
    }
    count = 0;
    bool torn = false;
    if (!truncate) {
        // The records already there count towards the next roll; a record
        // cut off by a failed write is ended so that the next one starts a
        // line of its own.
        char buf[65536];
        off_t at = 0;
        ssize_t n;
        // Starts as a line end so that an empty file does not pass for one with a cut-off record.
        char last = '\n';
        while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n') ++count;
            last = buf[n - 1];
            at += n;
        }
        torn = last != '\n';
    }
    // From here the stream owns fd, and fclose closes both.
    fp = fdopen(fd, "a");
    if (!fp) {
        ::close(fd);
        if (!open_failure_logged)
            dprintfx(D_ALWAYS, "%s: RAS: cannot open the RAS log %s: %s\n", dprintf_command(), path.c_str(),
                     strerror(errno));
        open_failure_logged = true;
        return -1;
    }
    if (torn && (fputc('\n', fp) == EOF || fflush(fp) != 0)) {
        fclose(fp);
        fp = nullptr;
        return -1;
    }
    // A later failure is news again and gets its own log line.
    open_failure_logged = false;
    return 0;
}

int RASLogFile::write(UiList<string>& records, const RollPlan& plan) {
    MutexLock held(mtx);
    int lost = 0;
    int first_error = 0;
    // Taking a record off the list passes its ownership here, so both the lost and the written
    // ones are deleted in this loop.
    while (string* record = records.delete_first()) {
        // Tried again for each record: after one failure the following records still get their
        // chance.
        if (!fp && openLocked(false) != 0) {
            ++lost;
            delete record;
            continue;
        }
        // Flushed one by one: a record is on disk whole, or counted as lost.
        if (fputs(record->c_str(), fp) < 0 || fputc('\n', fp) == EOF || fflush(fp) != 0) {
            // Saved before fclose, which may change errno; the first error is the one reported.
            if (!first_error) first_error = errno ? errno : EIO;
            // Closing makes the next record go through openLocked, which counts the lines afresh
            // and ends a half-written one.
            fclose(fp);
            fp = nullptr;
            ++lost;
        } else if (++count >= plan.max_records && plan.max_records > 0) {
            // The count is compared with >=, so a log found already over the limit rolls after the
            // next record. With a limit of 5 and 3 old records, the second new one brings the
            // roll. A limit of 0 or less means no roll.
            roll(plan);
        }
        delete record;
    }
    if (lost) {
        dprintfx(D_ALWAYS, "%s: RAS: %d record(s) for %s could not be written%s%s.\n", dprintf_command(), lost,
                 path.c_str(), first_error ? ": " : "", first_error ? strerror(first_error) : "");
    }
    return lost;
}

void RASLogFile::roll(const RollPlan& plan) {
    // Closed before the merge program or the rename touches the file. If the reopening below
    // fails, fp stays null and write() tries again at the next record.
    fclose(fp);
    fp = nullptr;
    bool truncate = plan.mode.length() > 0 && plan.mode[0] == 'w';
    if (merge(plan)) {
        openLocked(truncate);
    } else if (renameAside()) {
        openLocked(true);
    } else {
        // The old records are counted again, so the count is still at the limit and the next
        // record tries another roll.
        openLocked(false);  // the records stay where they are, none is lost
    }
}

// True means the program has dealt with the records and roll() may truncate the file; on false
// they must be kept.
bool RASLogFile::merge(const RollPlan& plan) {
    const string& program = plan.loading_prog;
    // Reading is enough, since the interpreter is what gets executed and the program is its
    // argument.
    if (program.length() == 0 || program[0] != '/' || access(program.c_str(), R_OK) != 0) {
        if (!missing_merge_logged)
            dprintfx(D_ALWAYS, "%s: RAS: the merge program \"%s\" is missing; full RAS logs are kept beside %s.\n",
                     dprintf_command(), program.c_str(), path.c_str());
        missing_merge_logged = true;
        return false;
    }
    missing_merge_logged = false;
    const string& interpreter = plan.interpreter;
    if (interpreter.length() == 0 || interpreter[0] != '/') {
        dprintfx(D_ALWAYS, "%s: RAS: %s not merged: the interpreter \"%s\" is not an absolute path.\n",
                 dprintf_command(), path.c_str(), interpreter.c_str());
        return false;
    }
    const char* argv[] = {interpreter.c_str(), program.c_str(), path.c_str(), nullptr};
    string output, why;
    if (TimedChild::run(interpreter.c_str(), argv, string(), MERGE_TIME_LIMIT, output, why) != 0) {
        dprintfx(D_ALWAYS, "%s: RAS: merging %s with %s %s failed: the interpreter %s.\n", dprintf_command(),
                 path.c_str(), interpreter.c_str(), program.c_str(), why.c_str());
        TimedChild::logOutput("RAS merge program", output);
        return false;
    }
    dprintfx(D_FULLDEBUG, "%s: RAS: %s merged by %s.\n", dprintf_command(), path.c_str(), program.c_str());
    return true;
}

bool RASLogFile::renameAside() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    string base = path + "." + stamp;
    string aside = base;
    struct stat st;
    // lstat also sees a dangling symbolic link as a taken name. Without the search a second roll
    // within the same second would have rename() replace the file kept by the first; it gets the
    // suffix ".1" instead, the next ".2".
    for (int n = 1; lstat(aside.c_str(), &st) == 0; ++n) aside = base + "." + string(n);
    if (rename(path.c_str(), aside.c_str()) != 0) {
        dprintfx(D_ALWAYS, "%s: RAS: %s could not be renamed to %s: %s; its records stay in it.\n",
                 dprintf_command(), path.c_str(), aside.c_str(), strerror(errno));
        return false;
    }
    dprintfx(D_ALWAYS, "%s: RAS: the full RAS log %s was kept as %s.\n", dprintf_command(), path.c_str(),
             aside.c_str());
    return true;
}
