/*
 * Relays bytes between two descriptors, waiting in select before each read and writing a block out
 * in full before the next wait. End of input, a timeout or a failed write ends the copy with the
 * total so far. The block buffer is static, so calls must not overlap in time.
 */
#include "TransferToStdout.h"

#include <errno.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstring>

#include "util/DebugFlags.h"
#include "util/Dprintf.h"

namespace {

// Writes all `n` bytes; false when standard output is gone.
bool writeAll(int out, const char* bytes, ssize_t n) {
    // write may take only part of a block: if 5000 of 8192 bytes go out, the next pass offers the
    // remaining 3192.
    while (n > 0) {
        ssize_t w = write(out, bytes, (size_t)n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= w;
    }
    return true;
}

}  // namespace

long long transferToStdout(int fd, int timeout_ms, const char* name, int out) {
    static char buffer[TRANSFER_BLOCK];
    long long total = 0;
    // FD_SET is defined only for descriptors from 0 to FD_SETSIZE - 1.
    if (fd < 0 || fd >= FD_SETSIZE) return -1;
    for (;;) {
        // select overwrites the set and may change the limit, so both are filled anew on each
        // pass; the timeout bounds one wait, not the whole copy.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval limit;
        int ready;
        if (timeout_ms > 0) {
            // 1500 ms becomes 1 second and 500000 microseconds.
            limit.tv_sec = timeout_ms / 1000;
            limit.tv_usec = (timeout_ms % 1000) * 1000;
            dprintfx(D_FULLDEBUG, "%s - DEBUG - entering select for file descriptor %d, timeout = %d.%06d seconds.\n",
                     name, fd, (int)limit.tv_sec, (int)limit.tv_usec);
            ready = select(fd + 1, &readable, nullptr, nullptr, &limit);
        } else {
            dprintfx(D_FULLDEBUG, "%s - DEBUG - entering select for file descriptor %d, No timeout.\n", name, fd);
            ready = select(fd + 1, &readable, nullptr, nullptr, nullptr);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) {
            dprintfx(D_FULLDEBUG, "%s - DEBUG - select timed out for file descriptor %d.\n", name, fd);
            return total;
        }
        memset(buffer, 0, sizeof(buffer));
        dprintfx(D_FULLDEBUG, "%s - DEBUG - entering read for file descriptor %d attempting to read %d bytes.\n",
                 name, fd, TRANSFER_BLOCK);
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0) {
            dprintfx(D_FULLDEBUG, "%s - DEBUG - encountered EOF from file descriptor %d.\n", name, fd);
            return total;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            dprintfx(D_FULLDEBUG, "%s - DEBUG - encountered rc = %d, errno = %d, from file descriptor %d.\n", name,
                     (int)n, errno, fd);
            return ready;
        }
        // A block whose write fails is not counted, even if part of it went out.
        if (!writeAll(out, buffer, n)) return total;
        dprintfx(D_FULLDEBUG, "%s - DEBUG - read %d bytes from file descriptor %d.\n", name, (int)n, fd);
        total += n;
    }
}
