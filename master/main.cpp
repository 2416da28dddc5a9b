// Quivr_master: the master daemon. Without a first argument -f it forks:
// the parent waits until the child has passed its checks (the child then
// kills it) or has ended, and exits with 0.
#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Master.h"
#include "SetIdStart.h"
#include "util/Dprintf.h"

int main(int argc, char** argv) {
    if (SetIdStart::prepare(argc, argv) != 0) return 1;
    quietmode = 0;
    if (argc > 1 && strncmp(argv[1], "-f", 2) == 0) {
        Master::background = 0;
    } else if (Master::background && getppid() != 0) {
        // The child releases this process, and only it, once its checks
        // pass.
        Master::waiting_parent = getpid();
        pid_t child = fork();
        if (child < 0) {
            dprintfx(D_ALWAYS | D_CATALOG, 29, 107,
                     "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n", argv[0], errno);
            return 1;
        }
        if (child > 0) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return 0;
        }
    }
    Master* master = new Master(1);
    master->main(argc, argv);
    return 0;
}
