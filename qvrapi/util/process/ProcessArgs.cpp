/*
 * Owns the copied command, arguments and environment of a child, together with a shell form of the
 * command and a message for a failed exec. setCommand prepares all of this ahead of the spawn and
 * replaces the old set only when the new one is complete, so a failure leaves the object as it
 * was.
 */
#include "util/ProcessArgs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "util/Dprintf.h"

namespace {

void freeVector(char** v) {
    if (!v) return;
    for (char** p = v; *p; ++p) free(*p);
    free(v);
}

// A malloc'd null-terminated copy; false (nothing kept) when memory ran out.
bool copyVector(const char* const* from, char*** to) {
    int n = 0;
    while (from[n]) ++n;
    // Zeroed, so a partly filled vector is already terminated and freeVector can release it when a
    // strdup fails.
    char** v = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (!v) return false;
    for (int i = 0; i < n; ++i) {
        v[i] = strdup(from[i]);
        if (!v[i]) {
            freeVector(v);
            return false;
        }
    }
    *to = v;
    return true;
}

char* joined(const char* a, const char* b, const char* c) {
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    char* text = static_cast<char*>(malloc(la + lb + lc + 1));
    if (!text) return nullptr;
    memcpy(text, a, la);
    memcpy(text + la, b, lb);
    // The extra byte copies the terminator of c.
    memcpy(text + la + lb, c, lc + 1);
    return text;
}

}  // namespace

ProcessArgs::ProcessArgs(int spawn_type, int spawn_rc, SynchronizationEvent* sync_event, int descriptor_count,
                         FileDesc** descriptor_array)
    : _spawn_type(spawn_type),
      _spawn_rc(spawn_rc),
      _sync_event(sync_event),
      _descriptor_count(descriptor_count),
      _descriptor_array(descriptor_array),
      _command(nullptr),
      _arg_array(nullptr),
      _env_array(nullptr) {}

// The event and the descriptor array are borrowed and not released here.
ProcessArgs::~ProcessArgs() {
    free(_command);
    freeVector(_arg_array);
    freeVector(_env_array);
    free(child_fds);
    free(spare_fds);
    if (shell_array) free(shell_array[2]);  // the script; the rest are borrowed
    free(shell_array);
    free(exec_message);
}

int ProcessArgs::setCommand(const char* path, const char* const* argv, const char* const* envp) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    const char* alone[] = {path, nullptr};
    // Without arguments the path itself becomes argument 0, so args[0] exists for the script
    // below.
    if (!argv || !argv[0]) argv = alone;

    char* command = strdup(path);
    char** args = nullptr;
    char** env = nullptr;
    // Stops at the first failure. Whatever was not made stays null, which the cleanup accepts.
    bool ok = command && copyVector(argv, &args) && (!envp || copyVector(envp, &env));

    int n = 0;
    while (ok && args[n]) ++n;
    // Room for four leading entries, n - 1 arguments and the final null. For {"ls", "-l"}, n is 2
    // and the six entries are sh, -c, the script ls "$@", sh, -l and null.
    char** shell = ok ? static_cast<char**>(calloc(static_cast<size_t>(n) + 4, sizeof(char*))) : nullptr;
    char* script = ok ? joined(args[0], " \"$@\"", "") : nullptr;
    const char* program = dprintf_command();
    char* message = ok ? joined(program && *program ? program : "process", ": Unable to execute ", path) : nullptr;
    if (!shell || !script || !message) {
        free(command);
        freeVector(args);
        freeVector(env);
        free(shell);
        free(script);
        free(message);
        errno = ENOMEM;
        return -1;
    }
    shell[0] = const_cast<char*>("sh");
    shell[1] = const_cast<char*>("-c");
    shell[2] = script;
    shell[3] = const_cast<char*>("sh");  // $0 of the script
    // Borrowed from args, so the shell array is valid only as long as _arg_array.
    for (int i = 1; i < n; ++i) shell[3 + i] = args[i];
    shell[n + 3] = nullptr;

    // Nothing can fail from here on, so the old set can go.
    free(_command);
    freeVector(_arg_array);
    freeVector(_env_array);
    if (shell_array) free(shell_array[2]);
    free(shell_array);
    free(exec_message);
    _command = command;
    _arg_array = args;
    _env_array = env;
    shell_array = shell;
    exec_message = message;
    return 0;
}
