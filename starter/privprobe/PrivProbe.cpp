/*
 * Tries three files in turn, the first for reading and the other two for writing, and stops at the
 * first that cannot be opened. Each name goes through one function that builds the path, repeats
 * the open while the error may pass, and reports the last error. Opens and pauses use the current
 * Env, so a caller can substitute both.
 */
#include "PrivProbe.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/ParentDirectory.h"
#include "util/ReleaseBanner.h"
#include "util/StoreFiles.h"
#include "util/String.h"

namespace privprobe {

namespace {

const int PROTOCOL_LEVEL = 230;

// Errors that another attempt may cure. Any other, such as EACCES, ends the attempts at once.
bool passing(int error) { return error == EINTR || error == EIO || error == ETIMEDOUT; }

}  // namespace

void priv_perror(const char* path, int error) {
    // Straight to standard error: the starter puts the line into the
    // step's message, which takes no log header.
    fprintf(stderr, "%s: %s (%d)\n", path, strerror(error), error);
    fflush(stderr);
}

int open_file(const char* iwd, const char* name, int flags, int mode, int attempts) {
    string path;
    if (name[0] == '/') path = name;
    else path.sprintf("%s/%s", iwd, name);
    // Checked before the first attempt, so an overlong path costs no pause; exactly 4095
    // characters still pass.
    if ((unsigned)path.length() > MAX_PATH) {
        priv_perror(path.c_str(), ENAMETOOLONG);
        return 0;
    }
    Env& env = Env::current();
    StoreFiles* files = env.files();
    int error = 0;
    for (int attempt = 0; attempt < attempts; attempt++) {
        // O_RDONLY has no O_WRONLY bit, so input skips this check. A failed check skips the open
        // but meets the same retry decision below.
        error = (flags & O_WRONLY) ? checkParentDirectory(path.c_str(), (mode_t)mode) : 0;
        if (error == 0) {
            // Without O_TRUNC an existing output file keeps its contents.
            int fd = files->open(path.c_str(), flags | O_CLOEXEC, (mode_t)mode);
            if (fd >= 0) {
                files->close(fd);
                return 1;
            }
            error = errno;
        }
        if (!passing(error)) break;
        // The pause follows the last attempt too: 30 failing attempts make 30 pauses.
        env.sleepMs(1000);
    }
    priv_perror(path.c_str(), error);
    return 0;
}

int run(int argc, char** argv) {
    // Only a lone "-v..." asks for the version: among the four names it is
    // a file name like any other.
    if (argc == 2 && strncmp(argv[1], "-v", 2) == 0) {
        printReleaseBanner("privprobe", PROTOCOL_LEVEL);
        return PROBE_OK;
    }
    if (argc < 5) {
        fprintf(stderr, "Usage: privprobe <iwd> <stdin> <stdout> <stderr>\n");
        return PROBE_USAGE;
    }
    const char* iwd = argv[1];
    if (!open_file(iwd, argv[2], O_RDONLY, 0, ATTEMPTS)) return PROBE_STDIN;
    if (!open_file(iwd, argv[3], O_WRONLY | O_CREAT, 0666, ATTEMPTS)) return PROBE_STDOUT;
    if (!open_file(iwd, argv[4], O_WRONLY | O_CREAT, 0666, ATTEMPTS)) return PROBE_STDERR;
    return PROBE_OK;
}

}  // namespace privprobe
