/*
 * Counts connections and transactions, totals and failures apart, behind one lock. incrData() and
 * getData() both let counter() pick the field and then hold dataLock for the access itself.
 */
#include "fwork/TransActionCounter.h"

TransActionCounter::TransActionCounter()
    : dataLock(1, 0, Semaphore::SEM_DEFAULT), totalConnections(0), failedConnections(0),
      totalInboundTransactions(0), failedInboundTransactions(0), totalOutboundTransactions(0),
      failedOutboundTransactions(0) {}

// A value outside the enum, such as 6, gives nullptr; incrData() then does nothing and getData()
// returns 0.
int* TransActionCounter::counter(countType type) {
    switch (type) {
        case TOTAL_CONNECTIONS: return &totalConnections;
        case FAILED_CONNECTIONS: return &failedConnections;
        case TOTAL_IN_TRANSACTIONS: return &totalInboundTransactions;
        case FAILED_IN_TRANSACTIONS: return &failedInboundTransactions;
        case TOTAL_OUT_TRANSACTIONS: return &totalOutboundTransactions;
        case FAILED_OUT_TRANSACTIONS: return &failedOutboundTransactions;
    }
    return nullptr;
}

void TransActionCounter::incrData(countType type) {
    // Picking the field needs no lock, since its address does not change.
    int* value = counter(type);
    if (value == nullptr) return;
    dataLock.p();
    (*value)++;
    dataLock.v();
}

int TransActionCounter::getData(countType type) {
    int* value = counter(type);
    if (value == nullptr) return 0;
    dataLock.p();
    int now = *value;
    dataLock.v();
    return now;
}
