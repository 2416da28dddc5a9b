/*
 * Replaces the calling process with argv[0], either directly or as a given user. For a user,
 * qvsetpenv() finds the identity, builds the new environment on its own stack, switches ids
 * through takeIdentity() and only then calls execve, so the program file is opened with that
 * user's rights. The account's HOME, USER, LOGNAME and SHELL are merged into the environment on
 * the way.
 */
#include "util/UserExec.h"

#include <alloca.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "ChildSafe.h"
#include "PreparedIdentities.h"
#include "RawCredentials.h"
#include "util/UserLookup.h"

extern char** environ;

namespace {

// As the first environment entry, this asks for missing account variables to be added; the marker
// itself is not passed on.
const char MARKER[] = "USRENVIRON:";
const char* const ACCOUNT_NAMES[] = {"HOME", "USER", "LOGNAME", "SHELL"};
const int ACCOUNT_COUNT = 4;

bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The length of the name of "NAME=value", or -1 without "=".
int nameLength(const char* entry) {
    for (int i = 0; entry[i]; ++i)
        if (entry[i] == '=') return i;
    return -1;
}

// Both lengths must agree: for HOME, "HOMEDIR=x" fails in the loop at 'D', and "HOM=x" fails at
// the end because 'E' is left over.
bool hasName(const char* entry, const char* name) {
    int n = nameLength(entry);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i)
        if (name[i] != entry[i]) return false;
    return name[n] == '\0';
}

// "NAME=value" into a fresh stack-like buffer the caller provides.
char* makeEntry(char* buf, const char* name, const char* value) {
    char* p = buf;
    while (*name) *p++ = *name++;
    *p++ = '=';
    while (*value) *p++ = *value++;
    *p = '\0';
    return buf;
}

// Supplementary groups are not compared. When all six ids match, takeIdentity() leaves the groups
// alone, so a process without root can still run a program as itself.
bool alreadyIs(uid_t uid, gid_t gid) {
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) return false;
    return r == uid && e == uid && s == uid && rg == gid && eg == gid && sg == gid;
}

int takeIdentity(const PreparedIdentity* id) {
    if (alreadyIs(id->uid, id->gid)) return 0;
    // Groups can only change as root; a set-up that lowered only the
    // effective id can still go back up.
    // A failure here shows as EPERM in the next step.
    if (geteuid() != 0) RawCredentials::raiseToRoot();
    return RawCredentials::setProcessIds(id->uid, id->gid, id->group_count, id->groups);
}

}  // namespace

// Returns only on failure, with -1 and errno set. Without SPAWNPENV in mode, user is ignored and
// the environment is passed unchanged.
int qvsetpenv(const char* user, int mode, const char* const* envp, const char* const* argv) {
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    const char* const* env = envp ? envp : environ;
    if (!(mode & ProcessArgs::SPAWNPENV)) {
        execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(env));
        return -1;
    }

    // Looked up here only when the parent did not record the user; that is
    // safe in a single-threaded parent or a program that was not forked.
    const PreparedIdentity* id = PreparedIdentities::byName(user);
    PreparedIdentity looked_up = {};
    struct passwd entry;
    char* buffer = nullptr;
    gid_t* groups = nullptr;
    // Keeps the errno of the failed step across free(). Both pointers are still null when the
    // identity came from the parent, which free() accepts.
    auto release = [&]() {
        int err = errno;
        free(buffer);
        free(groups);
        errno = err;
    };
    if (!id) {
        if (getpwnam_qv(user, &entry, &buffer, 1024) != 0) {
            // A failed lookup that leaves errno at 0 is reported as ENOENT.
            if (errno == 0) errno = ENOENT;
            release();
            return -1;
        }
        int count = 0;
        if (lookupUserGroups(entry.pw_name, entry.pw_gid, &groups, &count) != 0) {
            release();
            return -1;
        }
        // Borrows the group list and the account strings, so release() must wait until execve has
        // failed.
        looked_up = {entry.pw_uid, entry.pw_gid, count, groups, entry.pw_name,
                     entry.pw_dir ? entry.pw_dir : "", entry.pw_shell ? entry.pw_shell : "", nullptr};
        id = &looked_up;
    }

    // The environment is built on the stack: no allocation in a child.
    const char* account_values[ACCOUNT_COUNT] = {id->home, id->name, id->name,
                                                 *id->shell ? id->shell : "/bin/sh"};
    char* account[ACCOUNT_COUNT];
    for (int i = 0; i < ACCOUNT_COUNT; ++i) {
        // The 2 covers '=' and the final NUL: "USER=bob" needs 4 + 3 + 2 = 9 bytes. The alloca has
        // to stay in this function, as its memory lasts until the function returns, not just for
        // one loop pass.
        size_t size = ChildSafe::length(ACCOUNT_NAMES[i]) + ChildSafe::length(account_values[i]) + 2;
        account[i] = makeEntry(static_cast<char*>(alloca(size)), ACCOUNT_NAMES[i], account_values[i]);
    }
    bool user_environment = env[0] && sameText(env[0], MARKER);
    const char* const* given = user_environment ? env + 1 : env;
    int given_count = 0;
    while (given[given_count]) ++given_count;
    // Room for the worst case: every given entry, all four account entries and the closing null.
    const char** fresh =
        static_cast<const char**>(alloca(sizeof(char*) * static_cast<size_t>(given_count + ACCOUNT_COUNT + 1)));
    int k = 0;
    if (user_environment) {
        for (int a = 0; a < ACCOUNT_COUNT; ++a) {
            bool named = false;
            // An entry such as "HOME=" counts as named here; the loop below gives it its value, so
            // HOME is not added twice.
            for (int i = 0; i < given_count && !named; ++i) named = hasName(given[i], ACCOUNT_NAMES[a]);
            if (!named) fresh[k++] = account[a];
        }
    }
    for (int i = 0; i < given_count; ++i) {
        const char* e = given[i];
        int n = nameLength(e);
        // Just an empty value is replaced, marker or not: "HOME=" becomes the account's entry,
        // while "HOME=/tmp" stays.
        if (n >= 0 && e[n + 1] == '\0')
            for (int a = 0; a < ACCOUNT_COUNT; ++a)
                if (hasName(e, ACCOUNT_NAMES[a])) e = account[a];
        fresh[k++] = e;
    }
    fresh[k] = nullptr;

    // Comes after the lookup and the building of the environment, so a failure in the lookup
    // leaves the process with its old ids.
    if (takeIdentity(id) != 0) {
        release();
        return -1;
    }
    execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(fresh));
    release();
    return -1;
}
