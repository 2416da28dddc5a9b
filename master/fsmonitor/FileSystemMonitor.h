// The free space (FileSystemSizeMonitor) or free inodes
// (FileSystemInodeMonitor) of one file system holding some of the system's
// working directories, checked against its thresholds at each pass of the
// timer. The directories on one file system share one monitor of each kind;
// create finds it by the file system's identity or makes it. Every statfs
// goes through the process's Env.
//
// Ownership: a monitor owns its thresholds, the timer that checks it owns
// the monitor; a monitor is built by the thread that reads the
// configuration and afterwards checked only by its timer. The class-wide
// list of live monitors has a lock of its own, since the monitors of a
// replaced timer are deleted on the thread that destroys it.
#ifndef QV_MASTER_FSMONITOR_FILE_SYSTEM_MONITOR_H
#define QV_MASTER_FSMONITOR_FILE_SYSTEM_MONITOR_H

#include <sys/statfs.h>

#include "Threshhold.h"
#include "fwork/Vector.h"
#include "util/String.h"
#include "util/UiList.h"

// Both words of the identity.
bool operator==(const __fsid_t& a, const __fsid_t& b);

class FileSystemMonitor {
public:
    // Stores `dir` as the first directory, joins _monitors and reads the
    // file system's statistics.
    explicit FileSystemMonitor(const string& dir);
    // Leaves _monitors and deletes the thresholds.
    virtual ~FileSystemMonitor();
    FileSystemMonitor(const FileSystemMonitor&) = delete;
    FileSystemMonitor& operator=(const FileSystemMonitor&) = delete;

    // One pass: the statistics again, then every threshold in list order.
    virtual void check() = 0;

    // Appends `dir` unless the same text is listed.
    void addDir(const string& dir);
    // Appends `threshhold`, which the monitor then owns.
    void addThreshhold(Threshhold* threshhold);
    // statfs of the first directory: 1 when it succeeded (or there is no
    // directory), 0 with errno set when it failed.
    int refresh();
    // The same setter on every threshold.
    void setLogs(int on);
    void setSavelogs(int on);
    void setSchedd(int on);
    void setStartd(int on);
    void setHistory(int on);
    void setReservationHistory(int on);

    const __fsid_t& fileSystem() const { return _fs_info.f_fsid; }
    Vector<string>& directories() { return _directories; }
    UiList<Threshhold>& threshholds() { return _threshholds; }
    // The description of the file system, empty before the first
    // successful check.
    const string& description() const { return _msg; }
    // How many monitors are alive in the process.
    static int liveMonitors();

protected:
    // The identity and directories, made once, at the first successful check.
    void describe();
    // Every threshold checks `value`.
    void checkThreshholds(int64_t value);

    Vector<string> _directories;
    UiList<Threshhold> _threshholds;
    string _msg;
    struct statfs _fs_info;

private:
    static UiList<FileSystemMonitor> _monitors;
};

class FileSystemSizeMonitor : public FileSystemMonitor {
public:
    using FileSystemMonitor::FileSystemMonitor;
    // The monitor of `list` whose file system holds `dir` (with `dir`
    // added to it), else a new one appended to `list`; null when statfs of
    // `dir` fails.
    static FileSystemMonitor* create(const string& dir, UiList<FileSystemMonitor>& list);
    // Free bytes: block size times free blocks, the superuser's reserve
    // included.
    void check() override;
};

class FileSystemInodeMonitor : public FileSystemMonitor {
public:
    // A file system of this type does not limit its inodes: no inode monitor.
    enum { UNLIMITED_INODES_TYPE = 0x52654973 };

    using FileSystemMonitor::FileSystemMonitor;
    // As FileSystemSizeMonitor::create; also null for a file system of
    // UNLIMITED_INODES_TYPE.
    static FileSystemMonitor* create(const string& dir, UiList<FileSystemMonitor>& list);
    // Free inodes.
    void check() override;
};

#endif
