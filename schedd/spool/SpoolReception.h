// The files one job brings into the spool (its executables, its job command
// file), made durable together once all have arrived: each file's own sync,
// then the moves of the temporary files to their names, then one sync of
// the spool folder, shared with the other arrivals waiting for one
// (FolderSync). A file's name appears only after its bytes are on the disk.
// Whatever is not committed, or fails to commit, is removed with the
// reception.
#ifndef QV_SCHEDD_SPOOL_RECEPTION_H
#define QV_SCHEDD_SPOOL_RECEPTION_H

#include <vector>

#include "util/String.h"

class FileDesc;
class StoreFiles;

class SpoolReception {
public:
    SpoolReception(StoreFiles* files, const string& spool);
    ~SpoolReception();
    SpoolReception(const SpoolReception&) = delete;
    SpoolReception& operator=(const SpoolReception&) = delete;

    // Takes over `fd`, the file received at `written`, to be named `final`
    // (the same path when it was written in place); `who` begins its lines.
    void add(FileDesc* fd, const string& written, const string& final, const char* who);
    // Syncs, names and syncs the folder: true once every file is durable
    // under its name; false (logged) with none of them left.
    bool commit();

private:
    struct Received {
        FileDesc* fd;
        string written, final;
        const char* who;
    };
    void removeAll();

    StoreFiles* files;  // not owned
    string spool;
    std::vector<Received> received;
    bool committed = false;
};

#endif
