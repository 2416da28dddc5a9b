// What the transaction classes ask of the process object: whether there is
// one, and the name of the central manager now in force. The process
// framework's process object implements it and installs itself once built;
// it uninstalls itself before it is destroyed. Any thread may ask.
#ifndef QV_FWORK_TRANSACTION_PROCESS_H
#define QV_FWORK_TRANSACTION_PROCESS_H

#include "util/String.h"

class TransactionProcess {
public:
    virtual ~TransactionProcess() {}

    // A copy of the current central manager's name; empty when none is
    // known. Called from any thread: the implementation guards the name.
    virtual string centralManagerName() = 0;

    // The installed process object, null when there is none.
    static TransactionProcess* current();
    // Installs `process` (null removes the one installed).
    static void install(TransactionProcess* process);
};

#endif
