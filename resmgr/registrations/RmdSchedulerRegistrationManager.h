// The resource manager's registrations of outside schedulers, kept in the
// spool file "scheduler_registrations" (RmSpoolFile). The file is
// authoritative: it is read at configuration and again before every add
// and remove, so a change another resource manager made in it meanwhile
// survives. A registration read back under an id held, unchanged, stays
// the object held, so the events waiting for it, its disabled queue and a
// give-up still concern it; a changed one is the file's.
//
// The resource manager is the one the job-queue daemons tell of a
// disabled queue, so nobody is told here. The caller of every operation
// holds the manager's lock for write.
#ifndef QV_RESMGR_RMD_SCHEDULER_REGISTRATION_MANAGER_H
#define QV_RESMGR_RMD_SCHEDULER_REGISTRATION_MANAGER_H

#include <string>

#include "RmSpoolFile.h"
#include "job/SchedulerRegistrationManager.h"
#include "util/ContextList.h"

class StoreFiles;

class rmdSchedulerRegistrationManager : public SchedulerRegistrationManager {
public:
    // What a registration or a removal came to.
    enum Outcome { STORED, NOT_HELD, NOT_STORED };

    // `files` (not owned) carries the file calls; the system's by default.
    explicit rmdSchedulerRegistrationManager(StoreFiles* files = nullptr);

    const std::string& spoolDirectory() const { return file.spoolDirectory(); }
    void spoolDirectory(const std::string& directory) { file.spoolDirectory(directory); }
    const std::string& filename() const { return file.filename(); }
    void filename(const std::string& name) { file.filename(name); }

    // At configuration: the file's registrations replace those held (kept
    // as they are when the file cannot be opened), then they are logged.
    void loadSchedulerRegistrations();

    // addSchedulerRegistration and removeSchedulerRegistration with their
    // outcome: STORED when the change is in the file and in memory;
    // NOT_HELD for a removal of an id not registered; NOT_STORED when the
    // file could not be opened or saved, and then memory holds what the
    // file holds, without the change.
    Outcome storeSchedulerRegistration(SchedulerRegistration* registration);
    Outcome unstoreSchedulerRegistration(const string& scheduler_id);

    void addSchedulerRegistration(SchedulerRegistration* registration) override;
    bool removeSchedulerRegistration(const string& scheduler_id) override;
    void eventQueueDisabled(SchedulerRegistration*) override {}

private:
    // Opens and locks the file; a new one is initialised with no
    // registration, and memory then holds none either.
    bool openFile();
    void closeFile();
    // The open file's registrations replace those held.
    void reload();
    bool save();
    // Appends every registration held to `list`, made a file list.
    void copyHeld(ContextList<SchedulerRegistration>& list);

    RmSpoolFile file;
};

// Logs each registration under D_FULLDEBUG.
void printSchedulerRegistrations(ContextList<SchedulerRegistration>& registrations);

#endif
