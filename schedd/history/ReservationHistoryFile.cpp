/*
 * Appends the history text of an ended reservation, one write and one sync per occurrence, all
 * under one hold of the history lock. Failures are counted during the loop and reported once after
 * the unlock, so a bad write does not stop the remaining occurrences from being tried.
 */
#include "ReservationHistoryFile.h"

#include <errno.h>

#include "WmDaemon.h"
#include "fwork/FileDesc.h"
#include "job/Reservation.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {

const char* const HISTORY_LOCK = "History File Lock";

}  // namespace

int ReservationHistoryFile::acctEnabled() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    return daemon != nullptr && (daemon->acctFlags() & QvNetProcess::A_RES) ? 1 : 0;
}

int ReservationHistoryFile::append(Context* record) {
    Reservation* reservation = dynamic_cast<Reservation*>(record);
    if (reservation == nullptr) return -1;
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    int failures = 0;
    int error = 0;
    SEM_WRITE_LOCK(lock, HISTORY_LOCK);
    open();
    if (historyFd == nullptr) {
        error = ENOENT;
        failures = 1;
        daemon->acctResOn(false);
    } else {
        Reservation* current = reservation->firstOccurrence();
        for (int occurrence : reservation->occurrencesToRecord()) {
            Reservation* source = reservation;
            if (current != nullptr && Reservation::cut_occurrence_id(current->id()) == occurrence)
                source = current;
            string text;
            source->getHistory(text, occurrence);
            if (historyFd->write(text.c_str(), text.length()) != text.length()) {
                error = errno;
                failures++;
                daemon->acctResOn(false);
            }
            historyFd->sync();
        }
    }
    SEM_UNLOCK(lock, HISTORY_LOCK);
    // Two failed writes out of three still give one log line, one mail and -1, with the errno of
    // the last failure.
    if (failures == 0) return 0;

    dprintfx(D_ALWAYS, "RES: Writing %s to reservation history file FAILED, errno = %d.\n",
             reservation->id().c_str(), error);
    string line;
    dprintfToBuf(line, D_ALWAYS | D_CATALOG, 21, 67,
                 "%s: Error appending reservation %s to the reservation history file, errno = "
                 "%d.\n",
                 dprintf_command(), reservation->id().c_str(), error);
    mailAppendFailure(line, 68,
                      "%s: Accounting for reservations has been disabled on machine: %s.\n");
    return -1;
}
