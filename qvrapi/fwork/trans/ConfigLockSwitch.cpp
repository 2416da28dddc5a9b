#include "fwork/ConfigLockSwitch.h"

#include "fwork/TransactionProcess.h"
#include "thread/SemaphoreConfig.h"

// The traced helpers of the configuration lock write the LOCK: lines and,
// under the lock-record flag, the loglock records.

void switchConfigToWrite(const char* signature, int line) {
    if (TransactionProcess::current() == nullptr) return;
    SemaphoreConfig::unlockConfig(signature, line);
    SemaphoreConfig::lockConfigWrite(signature, line);
}

void switchConfigToRead(const char* signature, int line) {
    if (TransactionProcess::current() == nullptr) return;
    SemaphoreConfig::unlockConfig(signature, line);
    SemaphoreConfig::lockConfigRead(signature, line);
}
