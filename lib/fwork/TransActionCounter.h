// The transaction counts of one machine: connections and transactions in and
// out, total and failed. A member of every Machine; any thread may count,
// under dataLock.
#ifndef QV_FWORK_TRANS_ACTION_COUNTER_H
#define QV_FWORK_TRANS_ACTION_COUNTER_H

#include "thread/Semaphore.h"

class TransActionCounter {
public:
    enum countType {
        TOTAL_CONNECTIONS = 0,
        FAILED_CONNECTIONS = 1,
        TOTAL_IN_TRANSACTIONS = 2,
        FAILED_IN_TRANSACTIONS = 3,
        TOTAL_OUT_TRANSACTIONS = 4,
        FAILED_OUT_TRANSACTIONS = 5,
    };

    TransActionCounter();
    TransActionCounter(const TransActionCounter&) = delete;
    TransActionCounter& operator=(const TransActionCounter&) = delete;

    // Raises one counter by 1; an unknown type changes nothing.
    void incrData(countType type);
    // The counter's value; 0 for an unknown type.
    int getData(countType type);

private:
    Semaphore dataLock;
    int totalConnections;
    int failedConnections;
    int totalInboundTransactions;
    int failedInboundTransactions;
    int totalOutboundTransactions;
    int failedOutboundTransactions;

    int* counter(countType type);
};

#endif
