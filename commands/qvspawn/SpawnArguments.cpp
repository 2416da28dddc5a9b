#include "SpawnArguments.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/DebugFlags.h"
#include "util/Dprintf.h"

namespace {

// The host is looked for among this many words at most.
const int HOST_WORDS = 4;

bool startsWith(const char* word, const char* prefix) { return strncmp(word, prefix, strlen(prefix)) == 0; }

// Takes entry `at` out of the list: the later entries move down one place
// and the list keeps its terminator.
void removeArg(int at, int& argc, char** argv) {
    for (int i = at; i < argc; i++) argv[i] = argv[i + 1];
    argc--;
    argv[argc] = nullptr;
}

// The index of the host among the first `examined` words after the
// program's name, or 0 for none.
int findHost(int examined, char** argv) {
    for (int i = 1; i <= examined; i++) {
        const char* word = argv[i];
        if (startsWith(word, "-q") || startsWith(word, "-n") || startsWith(word, "-x")) {
            dprintfx(D_FULLDEBUG, "Skipping option \"%s\" while looking for target host.\n", word);
        } else if (startsWith(word, "-l")) {
            const char* user = i + 1 <= examined ? argv[i + 1] : "";
            dprintfx(D_FULLDEBUG, "Skipping option \"%s %s\" while looking for target host.\n", word, user);
            i++;
        } else {
            return i;
        }
    }
    return 0;
}

}  // namespace

const char* programComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool spawnModeOf(const char* name, SpawnMode& mode) {
    if (strcmp(name, "qvspawn") == 0) mode = SpawnMode::PLAIN;
    else if (strcmp(name, "qvspawn.stdio") == 0) mode = SpawnMode::STDIO;
    else if (strcmp(name, "qvspawn.sshd") == 0) mode = SpawnMode::SSHD;
    else return false;
    return true;
}

bool findArgs(const char* text, int count, char** list) {
    for (int i = 0; i < count; i++)
        if (list[i] != nullptr && strstr(list[i], text) != nullptr) return true;
    return false;
}

int readSpawnArguments(SpawnMode mode, int& argc, char** argv, const char* name, SpawnRequest& request) {
    // Only the host is used in sshd mode: the words after it are ignored.
    if (mode == SpawnMode::SSHD && argc > 2) {
        argc = 2;
        argv[argc] = nullptr;
    }
    int words = argc - 1 < HOST_WORDS ? argc - 1 : HOST_WORDS;
    int host = findHost(words, argv);
    if (host > 0) {
        request.host = argv[host];
        removeArg(host, argc, argv);
    }

    const char* step = getenv("QUIVR_STEP_ID");
    if (step == nullptr) {
        fprintf(stderr, "%s: QUIVR_STEP_ID is not set! Cannot continue!\n", name);
        return 255;
    }
    request.step_id = step;

    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "+l:nqx")) != -1) {
        if (c != 'l' && c != 'n' && c != 'q' && c != 'x') {
            fprintf(stderr, "%s: Error processing arguments.  Cannot continue!\n", name);
            return 255;
        }
    }
    for (int i = optind; i < argc; i++) {
        request.command += argv[i];
        request.command += ' ';
        if (request.command.size() >= COMMAND_TEXT_SIZE) {
            fprintf(stderr, "%s: The command is longer than %zu bytes.  Cannot continue!\n", name,
                    COMMAND_TEXT_SIZE - 1);
            return 255;
        }
    }
    dprintfx(D_FULLDEBUG, "%s - DEBUG - host: %s, step_id: %s COMMAND: %s\n", name, request.host.c_str(),
             request.step_id.c_str(), request.command.c_str());
    return 0;
}
