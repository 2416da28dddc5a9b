// The process's lock dumper: asked by an administrator's lock dump, it
// writes the kept lock records (LockTrace.h) into a dump file of the log
// folder. A process has one only while its lock recording (D_LOCKLOG) is
// on; without one the dump is refused as disabled. lockLockDumper and
// unlockLockDumper hold the dumper in place across a dump, so that a
// reconfiguration does not replace it under the dumping thread.
#ifndef QV_UTIL_QV_LOCK_DUMPER_H
#define QV_UTIL_QV_LOCK_DUMPER_H

#include "util/String.h"

class QvLockDumper {
public:
    QvLockDumper(const string& directory, const char* file) : directory(directory), file(file) {}

    // The process's dumper, or null; read and changed under the dumper lock.
    static QvLockDumper* lockDumper;
    static void lockLockDumper();
    static void unlockLockDumper();

    // Installs a dumper writing `file` in `directory` when the process
    // records its locks and the folder is named, else removes the one
    // installed.
    static void configure(bool recording, const string& directory, const char* file);

    // One line per record, oldest first: the number of lines written, or -1
    // when the file cannot be written (logged).
    int dumpToFile();

private:
    string directory;
    string file;
};

#endif
