/*
 * Filters an environment by name and starts a process with what is left. The filtered array is new
 * but points at the input's strings, so it is used only while those exist. The spawn runs between
 * raising and restoring the effective id; afterwards both arrays are released and the spawn's
 * errno is put back for the caller.
 */
#include "PrivilegedEnvironment.h"

#include <stdlib.h>
#include <string.h>

#include <cerrno>

#include "StarterProcess.h"
#include "util/EffectiveIdentity.h"

namespace {

// Names refused whole, and prefixes refusing every name they begin.
const char* const REFUSED[] = {
    // the C library in secure mode
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "NIS_PATH",
    "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR",
    // the shells
    "BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "PS4", "IFS", "CDPATH", "GLOBIGNORE", "PROMPT_COMMAND",
    // the interpreters
    "PERLLIB", "PERLIO", "NODE_OPTIONS", "NODE_PATH", "TCLLIBPATH", "JAVA_TOOL_OPTIONS",
};
// PERL5 covers names such as PERL5LIB; PERLLIB and PERLIO do not begin with it and so stand in the
// list above.
const char* const REFUSED_PREFIXES[] = {"LD_", "MALLOC_", "BASH_FUNC_", "PYTHON", "PERL5", "RUBY"};

}  // namespace

bool privilegedNameAllowed(const char* name, int length) {
    // An entry such as "=x" has an empty name and is refused here.
    if (length <= 0) return false;
    // The name is not null-terminated, since it points into "NAME=value". Lengths are compared
    // first, so ENV does not refuse ENVIRONMENT.
    for (const char* refused : REFUSED)
        if ((int)strlen(refused) == length && strncmp(name, refused, (size_t)length) == 0) return false;
    for (const char* prefix : REFUSED_PREFIXES) {
        int n = (int)strlen(prefix);
        if (length >= n && strncmp(name, prefix, (size_t)n) == 0) return false;
    }
    return true;
}

char** privilegedEnvironment(char** envp) {
    size_t count = 0;
    for (char** e = envp; e != nullptr && *e != nullptr; e++) count++;
    // One more than the count leaves room for the closing null when every entry is kept.
    char** kept = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (kept == nullptr) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        const char* entry = envp[i];
        const char* equals = strchr(entry, '=');
        // An entry without a name is no variable anyone could mean.
        if (equals == nullptr) continue;
        int length = (int)(equals - entry);
        if (!privilegedNameAllowed(entry, length)) continue;
        bool seen = false;
        // The extra character compares the '=' too, so PATH does not match PATHS. The first entry
        // of a name wins.
        for (size_t k = 0; k < n && !seen; k++)
            seen = strncmp(kept[k], entry, (size_t)length + 1) == 0;
        if (!seen) kept[n++] = envp[i];
    }
    kept[n] = nullptr;
    return kept;
}

int spawnPrivileged(StarterProcess* process, const char* path, char** assembled) {
    const char* argv[] = {path, nullptr};
    char** envp = privilegedEnvironment(assembled);
    int pid = -1;
    if (envp != nullptr) {
        // Root for the fork, so that the child can take the administrator's ids.
        EffectiveIdentity::setEuid(0);
        pid = process->spawnve(nullptr, -1, nullptr, path, argv, envp);
        // Saved because restoring the identity may itself change errno.
        int err = errno;
        EffectiveIdentity::unsetEuid();
        errno = err;
    } else {
        errno = ENOMEM;
    }
    int err = errno;
    free(envp);
    // Released on every path, also when no filtered array could be made.
    delete[] assembled;
    errno = err;
    return pid;
}
