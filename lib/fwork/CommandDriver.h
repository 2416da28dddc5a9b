// The dispatch entry of one inbound transaction class: CommandDriver<T>::run
// is what a daemon stores in its CommandTable for each code it accepts. The
// connection's thread calls it once per received transaction, after reading
// the header, with the configuration lock held shared. The driver owns the
// transaction it builds for the length of the run (one reference); the
// stream and the machine stay the caller's.
#ifndef QV_FWORK_COMMAND_DRIVER_H
#define QV_FWORK_COMMAND_DRIVER_H

#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/TransActionCounter.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

// Whether the stream still has its connection (an open descriptor).
int commandDriverConnected(const QvStream& stream);

template <class T>
class CommandDriver {
public:
    // Builds T on the stream for the sending machine, counts it against the
    // machine, lets its filter refuse it or runs it to completion, and
    // releases it. Returns 0 when the transaction failed (status 0) or the
    // stream has lost its connection, else 1: the connection may carry the
    // next transaction.
    static int run(QvStream& stream, Machine* machine, void* parm) {
        T* transaction = new T(stream, machine);
        transaction->get_ref(nullptr);
        dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n",
                 __PRETTY_FUNCTION__, (void*)transaction, transaction->display_ref());
        transaction->setParm(parm);
        if (machine != nullptr)
            machine->transActionCounter().incrData(TransActionCounter::TOTAL_IN_TRANSACTIONS);

        if (transaction->commandFilter() != 0) {
            // Refused: counted as received, not as failed, and the global
            // control lock is left as it was.
            dprintfx(D_CATALOG | 0x8, 29, 1, "%1$s: Filter prevented transaction from executing.\n",
                     dprintf_command());
        } else {
            while (transaction->reExecute() == 0) {
            }
            Thread::loseControl();
        }

        int result;
        if (transaction->getStatus() == 0) {
            if (machine != nullptr)
                machine->transActionCounter().incrData(TransActionCounter::FAILED_IN_TRANSACTIONS);
            result = 0;
        } else {
            result = commandDriverConnected(stream) ? 1 : 0;
        }
        dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n",
                 __PRETTY_FUNCTION__, (void*)transaction, transaction->display_ref() - 1);
        transaction->rel_ref(nullptr);
        return result;
    }
};

#endif
