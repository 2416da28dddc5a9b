// Gives the calling thread's holds on the configuration lock up for the
// length of a wait, and takes them again (shared) after it, so that a
// thread waiting on a peer never holds a reconfiguration back, nor, since
// readers queue behind a waiting writer, every transaction after it.
#ifndef QV_THREAD_CONFIG_HOLDS_GIVEN_UP_H
#define QV_THREAD_CONFIG_HOLDS_GIVEN_UP_H

#include "thread/SemaphoreConfig.h"

class ConfigHoldsGivenUp {
public:
    explicit ConfigHoldsGivenUp(const char* caller) : caller(caller) {
        holds = SemaphoreConfig::theConfigLock().holdCount();
        for (int i = 0; i < holds; i++) SemaphoreConfig::unlockConfig(caller);
    }
    ~ConfigHoldsGivenUp() {
        for (int i = 0; i < holds; i++) SemaphoreConfig::lockConfigRead(caller);
    }
    ConfigHoldsGivenUp(const ConfigHoldsGivenUp&) = delete;
    ConfigHoldsGivenUp& operator=(const ConfigHoldsGivenUp&) = delete;

private:
    const char* caller;
    int holds;
};

#endif
