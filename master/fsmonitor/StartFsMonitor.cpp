// Master::start_fs_monitor: the file system monitors of the configuration
// just read, and the timer that checks them, replacing the previous
// configuration's. Runs from init_params, on the thread that reads the
// configuration (under the configuration write lock at a reread).
#include <vector>

#include "FileSystemIntervalTimer.h"
#include "FileSystemMonitor.h"
#include "Master.h"
#include "Threshhold.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/ScaledNumber.h"

namespace {

// Retired timers whose destroy thread could not be started; they never run
// again, and the next replacement hands them to a destroy thread once more.
// Touched only by the thread that reads the configuration.
std::vector<FileSystemIntervalTimer*>& setAside() {
    // Allocated once and never deleted, so no static destructor takes the list away while the
    // process is exiting.
    static std::vector<FileSystemIntervalTimer*>* timers = new std::vector<FileSystemIntervalTimer*>();
    return *timers;
}

// Hands the old timer, and any set aside by earlier calls, to destroy threads. The list is swapped
// out before the loop, so a timer that fails again goes into the emptied list and not into the
// vector being walked. With a null `old` the earlier ones are still retried.
void replace(FileSystemIntervalTimer* old) {
    std::vector<FileSystemIntervalTimer*> going;
    going.swap(setAside());
    if (old) going.push_back(old);
    for (FileSystemIntervalTimer* timer : going) {
        // Retired before the thread is started, so a timer whose thread fails to start is already
        // retired when it is set aside. A retried timer gets this call again.
        timer->retire();
        int rc = Thread::start(*FileSystemIntervalTimer::destroyThreadAttrs, &FileSystemIntervalTimer::destroy, timer,
                               0, "FileSystemIntervalTimer::destroy");
        // No thread took the timer over, so the pointer is kept here; dropping it would leak the
        // timer.
        if (rc < 0) setAside().push_back(timer);
    }
}

string scaled(int64_t value, const char* unit) {
    ScaledNumber number(value);
    number.createUnitLabels(unit);
    return number.format(ScaledNumber::DECIMAL);
}

// Filled by position from the cluster's getters further down, so the order of the members must
// match both initializers.
struct Limits {
    int64_t notify_low, notify_high, suspend_low, suspend_high, terminate_low, terminate_high;
};

// The directory of a history file, with its trailing slash; "." without one.
string folderOf(const string& path) {
    // Cutting at slash + 1 keeps the slash: "/var/acct/history" has its last slash at 9 and gives
    // "/var/acct/". Since a path without a slash gives ".", a history row below is empty only when
    // its condition is off.
    int slash = path.rfind('/');
    return slash < 0 ? string(".") : path.substr(0, slash + 1);
}

// One row per kind of directory. An empty `dir` means the kind is not monitored on this machine;
// otherwise `setter` marks the kind on each monitor that covers the directory.
struct WatchedDir {
    const char* what;        // "log", "savelogs", ...
    const char* kind_word;   // ends the outcome messages
    const char* when_empty;  // null: never empty
    void (FileSystemMonitor::*setter)(int);
    string dir;
};

}  // namespace

// Works in three steps: retire the old timer, describe the directories to watch in a table, then
// build size and inode monitors from it and give them to a new timer. After a return for a short
// interval fs_timer is null, which means that nothing is monitored.
void Master::start_fs_monitor() {
    const char* label = "void Master::start_fs_monitor()";
    QvCluster* cluster = QvConfig::this_cluster;
    // Tested before the old timer is touched, so without a cluster the previous monitoring stays
    // as it was.
    if (cluster == nullptr) {
        dprintfx(D_ALWAYS, "%s: Filesystem monitor cannot be started because cluster does not exist\n", label);
        return;
    }
    // Done before the interval is read, so that a new interval below 1 also ends the old
    // monitoring. Clearing fs_timer keeps the next call from handing the same timer over a second
    // time.
    replace(fs_timer);
    fs_timer = nullptr;

    int minutes = cluster->filesystemInterval();
    if (minutes < 1) {
        dprintfx(D_FULLDEBUG, "%s: Filesystem monitor interval is %d minutes so no monitoring will occur.\n", label,
                 minutes);
        return;
    }

    bool schedd_here = false;
    bool startd_here = false;
    // The shared pointer keeps this configuration alive while its stanza is read. With no
    // configuration, or neither a stanza for this host nor a default one, both flags stay false
    // and only log and savelogs can be monitored.
    if (std::shared_ptr<const Configuration> config = configuration()) {
        const Stanza* machine = config->stanza(myHostName().c_str(), StanzaMachine);
        if (machine == nullptr) machine = config->stanzas().defaultStanza(StanzaMachine);
        if (machine != nullptr) {
            schedd_here = machine->settings().boolean("SCHEDD_RUNS_HERE");
            startd_here = machine->settings().boolean("STARTD_RUNS_HERE");
        }
    }
    int accounting = acctFlags();
    // The order of the rows decides which directory creates a monitor and which later ones join
    // it. Where the schedd does not run, spool and both history rows are empty whatever the
    // accounting flags say, and each logs its own reason.
    WatchedDir dirs[] = {
        {"log", "log files", nullptr, &FileSystemMonitor::setLogs, cluster->get_log_directory()},
        {"savelogs", "savelog files", "savelogs is empty -- will not monitor\n", &FileSystemMonitor::setSavelogs,
         cluster->savelogsEnabled() ? cluster->get_savelogs() : string()},
        {"spool", "spool", "Schedd not running here -- will not monitor spool\n", &FileSystemMonitor::setSchedd,
         schedd_here ? cluster->get_spool_directory() : string()},
        {"execute", "executable files", "Startd not running here -- will not monitor execute directory\n",
         &FileSystemMonitor::setStartd, startd_here ? cluster->get_execute_directory() : string()},
        {"history", "history directory", "Accounting not enabled here -- will not monitor history file\n",
         &FileSystemMonitor::setHistory,
         schedd_here && (accounting & A_ON) ? folderOf(cluster->get_history()) : string()},
        {"reservation history", "reservation history directory",
         "Reservation accounting not enabled here -- will not monitor reservation history file\n",
         &FileSystemMonitor::setReservationHistory,
         schedd_here && (accounting & A_RES) ? folderOf(cluster->get_reservation_history()) : string()},
    };

    Limits bytes = {cluster->filesystemNotifyLow(),    cluster->filesystemNotifyHigh(),
                    cluster->filesystemSuspendLow(),   cluster->filesystemSuspendHigh(),
                    cluster->filesystemTerminateLow(), cluster->filesystemTerminateHigh()};
    Limits inodes = {cluster->inodeNotifyLow(),    cluster->inodeNotifyHigh(),    cluster->inodeSuspendLow(),
                     cluster->inodeSuspendHigh(),  cluster->inodeTerminateLow(), cluster->inodeTerminateHigh()};
    // The strings made by scaled() live until the end of this whole statement, so their c_str()
    // pointers stay valid during the call.
    dprintfx(D_FULLDEBUG,
             "%s:\n\tNotify Interval = %d minute%s\n\tFilesystem Size Notify range = %s bytes to %s bytes\n"
             "\tFilesystem Size Suspend range = %s bytes to %s bytes \n\tFilesystem Size Terminate range = %s bytes "
             "to %s bytes \n\tInode Size Notify range = %s bytes to %s bytes\n\tInode Size Suspend range = %s bytes "
             "to %s bytes \n\tInode Size Terminate range = %s bytes to %s bytes \n",
             label, minutes, minutes == 1 ? "" : "s", scaled(bytes.notify_low, "B").c_str(),
             scaled(bytes.notify_high, "B").c_str(), scaled(bytes.suspend_low, "B").c_str(),
             scaled(bytes.suspend_high, "B").c_str(), scaled(bytes.terminate_low, "B").c_str(),
             scaled(bytes.terminate_high, "B").c_str(), scaled(inodes.notify_low, "").c_str(),
             scaled(inodes.notify_high, "").c_str(), scaled(inodes.suspend_low, "").c_str(),
             scaled(inodes.suspend_high, "").c_str(), scaled(inodes.terminate_low, "").c_str(),
             scaled(inodes.terminate_high, "").c_str());

    // What differs between size and inode monitoring, so that one loop can build both. Each kind
    // gathers its monitors in its own list, which create() also searches for one that already
    // fits.
    struct MonitorKind {
        FileSystemMonitor* (*create)(const string&, UiList<FileSystemMonitor>&);
        const char* object_word;  // "filesystem", "inode"
        const char* name;
        const char* unit;
        const Limits* limits;
        UiList<FileSystemMonitor> list;
    };
    // The limits are pointers to the local `bytes` and `inodes`, so this table must not outlive
    // the function.
    MonitorKind kinds[2] = {
        {&FileSystemSizeMonitor::create, "filesystem", "File System Size", "B", &bytes, {}},
        {&FileSystemInodeMonitor::create, "inode", "Available Inodes", "", &inodes, {}},
    };
    for (WatchedDir& watched : dirs) {
        if (watched.dir.empty()) {
            if (watched.when_empty) dprintfx(D_FULLDEBUG, "%s", watched.when_empty);
            continue;
        }
        dprintfx(D_FULLDEBUG, "Initializing file system monitor for %s directory: %s\n", watched.what,
                 watched.dir.c_str());
        for (MonitorKind& kind : kinds) {
            // create() returns a monitor in both cases, so the list's size tells a new one from
            // one found. If log and spool share a file system, log takes the list from 0 to 1 and
            // adds thresholds; spool leaves it at 1 and only adds its directory.
            int before = kind.list.size();
            FileSystemMonitor* monitor = kind.create(watched.dir, kind.list);
            // Only this kind is skipped; the other is still tried for the same directory.
            if (monitor == nullptr) continue;
            if (kind.list.size() == before) {
                monitor->addDir(watched.dir);
                (monitor->*watched.setter)(1);
                dprintfx(D_FULLDEBUG, "Found existing %s object for %s\n", kind.object_word, watched.kind_word);
                continue;
            }
            const Limits& l = *kind.limits;
            // Added only to a new monitor, since a second set would repeat every mail and command.
            // They are in place before the setter runs, because the suspend threshold is what
            // keeps the marks for the kinds of directory.
            monitor->addThreshhold(
                new TerminateThreshhold(kind.name, kind.unit, l.terminate_low, l.terminate_high, this));
            monitor->addThreshhold(new SuspendThreshhold(kind.name, kind.unit, l.suspend_low, l.suspend_high, this));
            monitor->addThreshhold(new NotifyThreshhold(kind.name, kind.unit, l.notify_low, l.notify_high, this));
            (monitor->*watched.setter)(1);
            dprintfx(D_FULLDEBUG, "Create %s object for %s\n", kind.object_word, watched.kind_word);
        }
    }

    // Size monitors first, then inode monitors.
    while (FileSystemMonitor* monitor = kinds[1].list.delete_first()) kinds[0].list.insert_last(monitor);
    fs_timer = new FileSystemIntervalTimer(kinds[0].list, minutes);
    // Empties the local list once the timer has been built from it. delete_first() only unlinks,
    // as the move between the lists above relies on, so the monitors themselves live on.
    while (kinds[0].list.delete_first()) {
    }
}
