// The reservation history file: plain text, one line per recorded
// occurrence of an ended reservation (Reservation::getHistory).
#ifndef QV_SCHEDD_RESERVATION_HISTORY_FILE_H
#define QV_SCHEDD_RESERVATION_HISTORY_FILE_H

#include "HistoryFile.h"

class ReservationHistoryFile : public HistoryFile {
public:
    // How the daemon traces the lock when it opens and closes the file.
    static constexpr const char* LOCK_LABEL = "Reservation History File Lock";

    explicit ReservationHistoryFile(const string& path) : HistoryFile(path) {}

    // Appends one line for each occurrence the reservation lists to record
    // (a recurring reservation's current occurrence gives the line of its
    // own index), each flushed to the disk. No open file or a short write
    // clears A_RES and mails the administrators once (after the lock is
    // released); the result is then -1.
    int append(Context* reservation) override;
    // A_RES of the daemon's accounting flags.
    int acctEnabled() override;
};

#endif
