// One of the resource manager's spool files ("keys", "scheduler_registrations"):
// a single XDR record holding the protocol version and one list in its
// compact coding. The file is open only for one operation: open takes the
// fcntl write lock on the whole file (five attempts without waiting, a
// second apart), load and save work on it, close gives the lock up.
//
// A save never rewrites the record in place: it writes a new file in the
// spool directory, syncs it, renames it over the old one and syncs the
// directory, so a crash at any point leaves the old record or the new one,
// whole. The lock moves with the save to the new file; an opener that won
// the lock on a file the path no longer names opens the path again. A file
// that could not be decoded is kept as "<name>.damaged.<YYYYMMDDhhmmss>"
// before a save replaces it.
//
// The file calls go through a StoreFiles, so tests can fail them. One
// thread uses an object at a time (its manager's lock guards it).
#ifndef QV_RESMGR_RM_SPOOL_FILE_H
#define QV_RESMGR_RM_SPOOL_FILE_H

#include <string>

class FileDesc;
class QvListContext;
class StoreFiles;

class RmSpoolFile {
public:
    // The trace texts of the manager that uses the file.
    struct Texts {
        const char* class_name;  // "JobKeySetManager": the lock and error lines
        const char* load_name;   // "doLoadJobKeySets"
        const char* save_name;   // "doSaveJobKeySets"
        const char* loading;     // "Loading Job Key Sets.\n"
        const char* saving;      // "Saving Job Key Sets.\n"
    };

    RmSpoolFile(const Texts& texts, const char* filename, StoreFiles* files = nullptr);
    ~RmSpoolFile();
    RmSpoolFile(const RmSpoolFile&) = delete;
    RmSpoolFile& operator=(const RmSpoolFile&) = delete;

    const std::string& spoolDirectory() const { return spool_directory; }
    void spoolDirectory(const std::string& directory) { spool_directory = directory; }
    const std::string& filename() const { return file_name; }
    void filename(const std::string& name) { file_name = name; }
    std::string path() const { return spool_directory + "/" + file_name; }

    // Opens (creating with mode 0660 when missing) and locks the file. True
    // when it is open and locked; false after "Error opening file" or the
    // five failed attempts, with nothing held. Open already: true.
    bool open();
    bool isOpen() const { return fd != nullptr; }
    // The file open now holds no record yet (made by this open, or left
    // empty by a crash right after its creation).
    bool isNew() const { return is_new; }

    // Reads the version and `list` (compact coding, refresh mode 1: what
    // is read is added to what the list holds). False when the record
    // could not be decoded: what was read before the fault stays in the
    // list, and the next save keeps the file's copy first.
    bool load(QvListContext& list);
    // Replaces the record by version 230 and `list`. False when anything
    // failed; the file then still holds its old record.
    bool save(QvListContext& list);
    // Gives the lock up and closes the file; nothing when not open.
    void close();

private:
    // One open of the path; false after "Error opening file".
    bool openPath();
    bool namesLockedFile();
    void dropFile();
    bool writeRecord(FileDesc* target, QvListContext& list);
    bool keepDamagedCopy();

    Texts texts;
    std::string spool_directory;
    std::string file_name;
    StoreFiles* files;         // not owned
    FileDesc* fd;  // the locked file; owned
    bool is_new;
    bool damaged;  // the record read last could not be decoded
};

#endif
