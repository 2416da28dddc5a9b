// The environment of a child that runs as root or as the administrator
// (the prologs, the epilogs, the sshd): it is built from lists that hold
// the job owner's variables, so the names that make the loader, the C
// library, a shell or an interpreter run code or read files of the
// caller's choosing are left out, as is every later entry of a name.
#ifndef QV_STARTER_PRIVILEGED_ENVIRONMENT_H
#define QV_STARTER_PRIVILEGED_ENVIRONMENT_H

// A new null-ended array of the entries of `envp` that are kept, in their
// order: each "NAME=value" whose name is not refused and not already kept.
// The entries are not copied; the caller frees the array (not the strings)
// with free(). Null when memory ran out.
char** privilegedEnvironment(char** envp);

// Whether a child run as root or the administrator may see `name`.
bool privilegedNameAllowed(const char* name, int length);

class StarterProcess;

// Starts `process` running `path` (no arguments) as root for the fork, with
// the kept entries of `assembled`, which it frees (delete[]): the child's
// pid, or -1 with errno.
int spawnPrivileged(StarterProcess* process, const char* path, char** assembled);

#endif
