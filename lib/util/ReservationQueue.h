// ReservationQueue: the spool store of advance reservations
// ("qvstore.reservations"), on ObjectQueue, with the next-identifier key
// "QvObject.Reservation.next" (reservation numbers). The daemon owns and
// deletes it; its transactions call it holding the reservation tree lock.
// A reservation is kept by its id: the store gives each id a record number
// of its own (not from the counter, whose numbers name reservations) and
// its own mutex guards that index (a framework Mutex: it is held across the
// store's syncs, for which a controlled holder gives the control lock up).
// Coded under kRouteWord with no lock taken on the reservation; the caller
// guards its fields. Each change is durable before the call returns.
#ifndef QV_UTIL_RESERVATION_QUEUE_H
#define QV_UTIL_RESERVATION_QUEUE_H

#include "thread/Mutex.h"
#include "util/ObjectQueue.h"

#include <map>
#include <string>

class Reservation;

class ReservationQueue : public ObjectQueue {
public:
    ReservationQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
                     StoreFiles* files = StoreFiles::system());

    // Writes the reservation whole, replacing what the store held under its
    // id (so an object that takes over a stored reservation's id takes over
    // its record). The store keeps no pointer. 0, or -1 for a null
    // reservation, an empty id, a coding or file failure.
    int store(Reservation* reservation);
    int update(Reservation& reservation);
    // Removes the reservation of that id; 0 also when there is none.
    int remove(Reservation& reservation);

    // Each stored reservation once, in the order it was first stored, as a
    // new object with one reference that passes to `fn`; a negative return
    // stops the scan. A record that does not decode is logged and skipped.
    // The number delivered, -1 when the store cannot be opened or read.
    // `fn` must not call this store.
    typedef int (*ScanFcn)(Reservation* reservation);
    int scan(ScanFcn fn);
    // The reservations of the old-format store (oldBase()) the same way;
    // `fn` may store into this store. The count, negative when an old
    // record is unreadable or does not decode or `fn` returned a negative
    // value (ObjectQueue::scan_old_spool).
    int scan_old_spool(ScanFcn fn);
    using ObjectQueue::scan_old_spool;

    // The route word reservations are coded under in the store.
    static const int kRouteWord = 0x26000000;
    // The old-format files "reservation_queue.pag" and "reservation_queue.dir".
    static const char* oldBase() { return "reservation_queue"; }

private:
    int indexIds();   // with `mtx` held

    Mutex mtx;
    bool indexed;
    int lastRecord;                     // highest record number in use
    std::map<std::string, int> records;   // reservation id -> record number
};

#endif
