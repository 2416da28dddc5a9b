/*
 * Undoes what a finished job may have left on a thread that will run another: thread control,
 * configuration lock holds and switches of the effective user.
 */
#include "fwork/ReusedThread.h"

#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

void ReusedThread::endJob(const char* job) {
    Thread::loseControl();
    int holds = SemaphoreConfig::theConfigLock().releaseAll(Thread::currentThreadId());
    // The next job must not run as the user a handler switched to.
    int switches = 0;
    // The limit of 64 ends the loop even if depth does not fall.
    while (EffectiveIdentity::depth() > 0 && switches < 64) {
        EffectiveIdentity::unsetEuid();
        switches++;
    }
    if (holds > 0 || switches > 0)
        dprintfx(D_ALWAYS, "%s: %s left %d configuration lock holds and %d identity switches; "
                           "they are undone.\n",
                 dprintf_command(), job, holds, switches);
}
