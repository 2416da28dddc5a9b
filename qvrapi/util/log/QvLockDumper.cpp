/*
 * Writes the recorded lock events to a dump file, one line per record, and manages the single
 * dumper object that configure installs, replaces or removes. A caller must hold the dumper lock
 * for as long as it uses the lockDumper pointer, because configure deletes the old object once it
 * has swapped the pointer under that lock.
 */
#include "util/QvLockDumper.h"

#include <pthread.h>

#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/DumpFile.h"

namespace {

pthread_mutex_t dumper_mtx = PTHREAD_MUTEX_INITIALIZER;

const char* stateName(LockState state) {
    switch (state) {
    case LOCK_REQUEST: return "request";
    case LOCK_REQ_XMOTE: return "promote";
    case LOCK_HOLD: return "hold";
    case LOCK_RELEASE: return "release";
    }
    return "?";
}

struct DumpTarget {
    FILE* out;
    int lines;
    bool failed;
};

// Called for each record with the DumpTarget as its argument. After the first failed write the
// remaining records are skipped.
void writeRecord(const LOCK_RECORD& r, void* arg) {
    DumpTarget* target = (DumpTarget*)arg;
    if (target->failed) return;
    if (fprintf(target->out, "%ld.%06ld thread=%d lock=%u %s type=%d shared=%d unlocked=%d %s:%d %s\n",
                (long)r.timestamp.tv_sec, (long)r.timestamp.tv_usec, r.threadid, r.lockid, stateName(r.state),
                r.type, r.sharedCount, r.unlocked, r.func_name.c_str(), r.line_no, r.desc.c_str()) < 0)
        target->failed = true;
    else
        target->lines++;
}

}  // namespace

QvLockDumper* QvLockDumper::lockDumper = nullptr;

void QvLockDumper::lockLockDumper() { pthread_mutex_lock(&dumper_mtx); }

void QvLockDumper::unlockLockDumper() { pthread_mutex_unlock(&dumper_mtx); }

void QvLockDumper::configure(bool recording, const string& directory, const char* file) {
    QvLockDumper* made = nullptr;
    // With recording off or no directory the pointer stays null, and the swap below then removes
    // the present dumper.
    if (recording && !directory.empty()) made = new QvLockDumper(directory, file);
    lockLockDumper();
    QvLockDumper* old = lockDumper;
    lockDumper = made;
    unlockLockDumper();
    // No one can still be using the old object: whoever held the lock has released it, and later
    // callers see the new pointer.
    delete old;
}

int QvLockDumper::dumpToFile() {
    FILE* out = DumpFile::open(directory, file.c_str());
    if (out == nullptr) return -1;
    DumpTarget target = {out, 0, false};
    visitLockRecords(writeRecord, &target);
    // Buffered output may fail only when it is flushed here, so the close decides about success
    // too.
    if (fclose(out) != 0) target.failed = true;
    if (target.failed) {
        dprintfx(D_ALWAYS, "Cannot write dump file %s\n", DumpFile::path(directory, file.c_str()).c_str());
        return -1;
    }
    return target.lines;
}
