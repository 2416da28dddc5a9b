#include "QuivrProcess.h"

#include <unistd.h>

#include <cerrno>

#include "config/AdminIdentity.h"
#include "util/Dprintf.h"
#include "util/ProcessCredentials.h"

QuivrProcess::QuivrProcess(int u, int g)
    : uid(u), gid(g), report_failure(dprintf_enabled(D_CREDENTIAL)), admin_name(VarrowUidName) {}

void QuivrProcess::initialize() {
    if (geteuid() != 0 && seteuid(0) != 0) {
        childMessage("Error: cannot set uid to %d. errno = %d\n", 0, errno);
        _exit(CREDENTIAL_FAILURE);
    }
    if (qv_linux_setpcred(uid, gid) != 0) {
        int saved = errno;
        // On the child's standard error, where the parent collects it; never
        // a fixed file in a shared folder.
        if (report_failure)
            childMessage("DANGER, setpcred(%s, VarrowCredOverride), FAILED with errno = %d.\n",
                         admin_name.c_str(), saved);
        _exit(CREDENTIAL_FAILURE);
    }
}
