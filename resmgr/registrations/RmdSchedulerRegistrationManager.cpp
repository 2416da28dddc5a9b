/*
 * Keeps the list of registrations in memory in step with a spool file, which has the last word.
 * Every change opens the file, reloads the list from it, alters the list, saves it whole and
 * closes the file; if the save fails, a second reload undoes the change in memory. Nothing here
 * takes the manager's lock, so callers hold it around a store or removal.
 */
#include "RmdSchedulerRegistrationManager.h"

#include "util/Dprintf.h"

namespace {

const RmSpoolFile::Texts TEXTS = {
    "rmdSchedulerRegistrationManager", "doLoadSchedulerRegistrations", "doSaveSchedulerRegistrations",
    "Loading scheduler registrations.\n", "Saving scheduler registrations.\n"};

typedef ContextList<SchedulerRegistration> RegistrationList;

// A list as the file holds it: no owner, no lookups, one reference each.
void asFileList(RegistrationList& list) {
    list.notOwner();
    list.donotLocate();
}

// The time counts too: the same id, host and port registered again at a later second is a
// different registration.
bool sameRegistration(const SchedulerRegistration& a, const SchedulerRegistration& b) {
    return a.schedulerId() == b.schedulerId() && a.schedulerHostname() == b.schedulerHostname() &&
           a.schedulerPort() == b.schedulerPort() && a.registrationTime() == b.registrationTime();
}

}  // namespace

rmdSchedulerRegistrationManager::rmdSchedulerRegistrationManager(StoreFiles* files)
    : file(TEXTS, "scheduler_registrations", files) {}

// A file that is new empties the list in memory as well, so registrations held before do not
// outlive the file they were kept in.
bool rmdSchedulerRegistrationManager::openFile() {
    if (!file.open()) return false;
    if (file.isNew()) {
        dprintfx(D_FULLDEBUG, "Scheduler registration file is new and will be initialized to contain no "
                              "registrations.\n");
        destroySchedulerRegistrations();
        save();
    }
    return true;
}

void rmdSchedulerRegistrationManager::closeFile() { file.close(); }

// Rebuilds the list from the file, keeping the object already held where it matches. If memory has
// s1 with time 100 and the file says 100, the held object stays; if the file says 200, the file's
// object takes its place. An id the file lacks is dropped.
void rmdSchedulerRegistrationManager::reload() {
    RegistrationList read;
    asFileList(read);
    // What was read before a fault counts all the same.
    file.load(read);
    // The file's flags are not trusted to say who owns what.
    asFileList(read);
    RegistrationList kept;
    asFileList(kept);
    RegistrationList::cursor_t in = nullptr, out = nullptr;
    for (SchedulerRegistration* r = read.next(in); r != nullptr; r = read.next(in)) {
        SchedulerRegistration* held = getSchedulerRegistration(r->schedulerId());
        if (held != nullptr && sameRegistration(*held, *r)) {
            kept.insert_last(held, out);
        } else {
            // Resolved before it is shared, as every registration held is.
            r->schedulerMachine();
            kept.insert_last(r, out);
        }
    }
    replaceSchedulerRegistrations(kept);
}

// The list gets the held objects themselves, not copies.
void rmdSchedulerRegistrationManager::copyHeld(ContextList<SchedulerRegistration>& list) {
    asFileList(list);
    cursor_t cursor = nullptr, out = nullptr;
    for (SchedulerRegistration* r = getFirstSchedulerRegistration(cursor); r != nullptr;
         r = getNextSchedulerRegistration(cursor))
        list.insert_last(r, out);
}

bool rmdSchedulerRegistrationManager::save() {
    RegistrationList list;
    copyHeld(list);
    return file.save(list);
}

void rmdSchedulerRegistrationManager::loadSchedulerRegistrations() {
    if (!openFile()) {
        dprintfx(D_ALWAYS, "loadSchedulerRegistration() ERROR - Stream is not available.\n");
        return;
    }
    reload();
    RegistrationList list;
    copyHeld(list);
    printSchedulerRegistrations(list);
    closeFile();
}

rmdSchedulerRegistrationManager::Outcome rmdSchedulerRegistrationManager::storeSchedulerRegistration(
    SchedulerRegistration* registration) {
    if (registration == nullptr) return NOT_STORED;
    if (!openFile()) {
        dprintfx(D_ALWAYS, "addSchedulerRegistration() ERROR - Stream is not available.\n");
        return NOT_STORED;
    }
    reload();
    // The base class is named on purpose: this class's own addSchedulerRegistration calls back
    // into this method and would never end.
    SchedulerRegistrationManager::addSchedulerRegistration(registration);
    Outcome outcome = STORED;
    if (!save()) {
        // The file kept its old record: memory follows it.
        reload();
        outcome = NOT_STORED;
    }
    closeFile();
    return outcome;
}

rmdSchedulerRegistrationManager::Outcome rmdSchedulerRegistrationManager::unstoreSchedulerRegistration(
    const string& scheduler_id) {
    if (!openFile()) {
        dprintfx(D_ALWAYS, "removeSchedulerRegistration() ERROR - Stream is not available.\n");
        return NOT_STORED;
    }
    reload();
    // Stands when the id is not in the reloaded list; nothing is saved then, as nothing changed.
    Outcome outcome = NOT_HELD;
    if (SchedulerRegistrationManager::removeSchedulerRegistration(scheduler_id)) {
        outcome = STORED;
        if (!save()) {
            reload();
            outcome = NOT_STORED;
        }
    }
    closeFile();
    return outcome;
}

// Drops the outcome; a caller that must know whether the file took the change uses
// storeSchedulerRegistration.
void rmdSchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* registration) {
    storeSchedulerRegistration(registration);
}

// False covers both an id not held and a failed save; unstoreSchedulerRegistration tells them
// apart.
bool rmdSchedulerRegistrationManager::removeSchedulerRegistration(const string& scheduler_id) {
    return unstoreSchedulerRegistration(scheduler_id) == STORED;
}

void printSchedulerRegistrations(ContextList<SchedulerRegistration>& registrations) {
    ContextList<SchedulerRegistration>::cursor_t cursor = nullptr;
    for (SchedulerRegistration* r = registrations.next(cursor); r != nullptr; r = registrations.next(cursor))
        dprintfx(D_FULLDEBUG, "Scheduler <id=\"%s\", hostname=\"%s\", port=%d>\n", r->schedulerId().c_str(),
                 r->schedulerHostname().c_str(), r->schedulerPort());
}
