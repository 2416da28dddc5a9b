// ReservationQueue: the spool store of advance reservations
// ("qvstore.reservations"), on ObjectQueue, with the next-identifier key
// "QvObject.Reservation.next". The daemon owns and deletes it. Only the store
// itself is here until the reservation class exists; store, update and
// remove of a reservation come with it.
#ifndef QV_UTIL_RESERVATION_QUEUE_H
#define QV_UTIL_RESERVATION_QUEUE_H

#include "util/ObjectQueue.h"

class ReservationQueue : public ObjectQueue {
public:
    ReservationQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
                     StoreFiles* files = StoreFiles::system())
        : ObjectQueue(spoolDirectory, "qvstore.reservations", flags, mode, errorFcn, files)
    {
        setNextIDKey("QvObject.Reservation.next");
    }

    // The old-format files "reservation_queue.pag" and "reservation_queue.dir".
    static const char* oldBase() { return "reservation_queue"; }
};

#endif
