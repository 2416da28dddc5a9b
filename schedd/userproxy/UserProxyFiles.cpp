// The owner's files as the owner: temporary names, the local copy and the
// deletion. Every file the proxy makes is written under a temporary name,
// created exclusively and never through a link, and renamed into place
// when complete.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "QvUserProxy.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/StoreFiles.h"

namespace {

// Despite its name, this level also carries the progress lines of directCopy, not just failures.
const DebugFlags D_PROXY_FAILURE = D_MULTICLUSTER | D_FULLDEBUG;
// The longest directory part a temporary name is made in.
const size_t DIRECTORY_BYTES = 10240;
// Names tried before giving up on a directory full of planted names.
const int NAME_TRIES = 100;
const int COPY_BLOCK = 4096;

// Six characters of [A-Za-z0-9].
void appendRandom(string& name) {
    // sizeof counts the end byte, hence the "- 1" below: the modulus is 62. A byte of 200 gives
    // 200 % 62 = 14, the letter 'O'.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof(bytes), 0) != (ssize_t)sizeof(bytes)) {
        // Still unique enough with the exclusive creation's retries.
        unsigned long seed = (unsigned long)getpid() ^ (unsigned long)Env::current().monotonicMs();
        for (unsigned char& b : bytes) b = (unsigned char)(seed = seed * 1103515245UL + 12345UL) >> 3;
    }
    char six[7];
    for (int i = 0; i < 6; i++) six[i] = letters[bytes[i] % (sizeof(letters) - 1)];
    six[6] = '\0';
    name += six;
}

// The directory part of `path`, as dirname(3) gives it.
string directoryOf(const string& path) {
    // "/a/b" gives "/a", "/b" gives "/" and a plain "b" gives ".". Repeated slashes before the
    // last part are dropped, so "a//b" gives "a".
    const char* text = path.c_str();
    const char* slash = strrchr(text, '/');
    if (slash == nullptr) return string(".");
    while (slash > text && slash[-1] == '/') slash--;
    if (slash == text) return string("/");
    return string(std::string(text, (size_t)(slash - text)).c_str());
}

}  // namespace

// O_EXCL makes the open fail if the name exists in any form, a link included, and only that
// failure (EEXIST) earns another random name; other errors return at once. `name` keeps the last
// name tried for the caller's message. The mode arrives unreduced because initialize() set the
// umask to 0; under 022, a 0666 would become 0644.
int QvUserProxy::createTemporaryWithPrefix(const string& prefix, int mode, string& name) {
    StoreFiles* files = Env::current().files();
    for (int tries = 0; tries < NAME_TRIES; tries++) {
        name = prefix;
        appendRandom(name);
        int fd = files->open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int QvUserProxy::createTemporary(const string& destination, int mode, string& name) {
    string directory = directoryOf(destination);
    // No name is built in this case, so `name` is set to the destination to give the caller's
    // message something to show.
    if ((size_t)directory.length() >= DIRECTORY_BYTES) {
        name = destination;
        errno = ENAMETOOLONG;
        return -1;
    }
    string prefix;
    // The temporary file shares the destination's directory so that the later rename stays within
    // one file system; across two it would fail with EXDEV. A destination of "/x" gives the prefix
    // "//<pid>.", which Linux resolves like a single slash.
    prefix.sprintf("%s/%d.", directory.c_str(), (int)getpid());
    return createTemporaryWithPrefix(prefix, mode, name);
}

// Copies into a temporary file and renames it, so the destination shows either its old content or
// the complete new one. Each failure throws a heap-allocated QvError that the catcher must delete,
// after closing what was opened and removing the temporary file if it exists.
void QvUserProxy::directCopy(const char* program, const string& source, const string& destination) {
    const char* label = "void QvUserProxy::directCopy(const char*, const string&, const string&)";
    StoreFiles* files = Env::current().files();
    dprintfx(D_PROXY_FAILURE, "%s: Copying source file, %s, to destination file, %s.\n", label, source.c_str(),
             destination.c_str());
    struct stat st;
    // The mask keeps the permission and set-id bits and drops the file type and the sticky bit:
    // 0100644 gives 0644, 01777 gives 0777. If stat fails, the copy is made with 0700, for the
    // owner alone.
    int mode = files->stat(source.c_str(), &st) == 0 ? (int)(st.st_mode & 06777) : 0700;
    int in = files->open(source.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) {
        int err = errno;
        throw new QvError(err, D_ALWAYS | D_NOHEADER, QvError::SEVERROR, nullptr,
                          "%1$s is unable to open input file %2$s, errno = %3$ld (%4$s).\n", program,
                          source.c_str(), (long)err, strerror(err));
    }
    string temporary;
    int out = createTemporary(destination, mode, temporary);
    if (out < 0) {
        // errno is saved first because the close that follows may change it.
        int err = errno;
        files->close(in);
        throw new QvError(err, D_ALWAYS | D_NOHEADER, QvError::SEVERROR, nullptr,
                          "%1$s is unable to open output file %2$s (temporary for %3$s), errno = %4$ld (%5$s).\n",
                          program, temporary.c_str(), destination.c_str(), (long)err, strerror(err));
    }
    dprintfx(D_PROXY_FAILURE, "%s: Created temporary file, %s, for initial output.\n", label, temporary.c_str());
    // Shared by the failures that come after the temporary file exists. It restores errno, which
    // its own calls may overwrite.
    auto cleanUp = [&]() {
        int err = errno;
        files->unlink(temporary.c_str());
        files->close(in);
        files->close(out);
        errno = err;
    };
    char block[COPY_BLOCK];
    off_t at = 0;
    for (;;) {
        // Reading and writing use the same explicit offset, so a short read merely advances `at`
        // by less. A file of 10000 bytes takes blocks of 4096, 4096 and 1808, and then a read of 0
        // ends the loop.
        ssize_t got = files->pread(in, block, sizeof(block), at);
        if (got == 0) break;
        if (got < 0) {
            int err = errno;
            cleanUp();
            throw new QvError(err, D_ALWAYS | D_NOHEADER, QvError::SEVERROR, nullptr,
                              "%1$s encountered an error trying to read file %2$s, rc = %3$d, errno = %4$ld (%5$s).\n",
                              program, source.c_str(), (int)got, (long)err, strerror(err));
        }
        ssize_t put = files->pwrite(out, block, (size_t)got, at);
        // A short write counts as a failure but leaves errno unset, so EIO stands in: 1000 bytes
        // written out of 4096 are reported as rc 1000 with EIO.
        if (put != got) {
            int err = put < 0 ? errno : EIO;
            cleanUp();
            throw new QvError(err, D_MULTICLUSTER | D_FULLDEBUG | D_NOHEADER, QvError::SEVERROR, nullptr,
                              "%1$s encountered an error trying to write file %2$s (temporary for %3$s), rc = %4$d, "
                              "errno = %5$ld (%6$s).\n",
                              program, temporary.c_str(), destination.c_str(), (int)put, (long)err, strerror(err));
        }
        at += got;
    }
    dprintfx(D_PROXY_FAILURE, "%s: Renaming temporary file, %s, to destination file, %s.\n", label,
             temporary.c_str(), destination.c_str());
    // rename replaces an existing destination in one step; if that is a symbolic link, the link
    // itself is replaced and its target stays untouched.
    if (files->rename(temporary.c_str(), destination.c_str()) != 0) {
        int err = errno;
        cleanUp();
        throw new QvError(err, D_ALWAYS | D_NOHEADER, QvError::SEVERROR, nullptr,
                          "%1$s cannot rename %2$s to %3$s. errno = %4$d.\n", program, temporary.c_str(),
                          destination.c_str(), err);
    }
    files->close(in);
    files->close(out);
}

// Copies source i to destination i and keeps going after a failure, so `msg` gathers the reason
// for every pair that failed. Lists of different length are refused before anything is copied.
int QvUserProxy::localFileCopy(string& msg) {
    const char* label = "int QvUserProxy::localFileCopy(string&)";
    int sources = source_file_list.size();
    int destinations = dest_file_list.size();
    if (sources != destinations) {
        string text;
        dprintfToBuf(text, D_CATALOG | D_ALWAYS, 57, 39,
                     "%s2539-864 The number of source files %d does not match the number of destination files %d.\n",
                     "", sources, destinations);
        msg += text;
        dprintfx(D_PROXY_FAILURE, "(MUSTER) %s: %s", label, text.c_str());
        return 0;
    }
    // Which destinations this run wrote: only those may be taken back.
    std::vector<bool> written((size_t)sources, false);
    int last_failed = -1;
    for (int i = 0; i < sources; i++) {
        // A file copied onto itself counts as done, but `written` stays false; otherwise the
        // clean-up below would delete the owner's source.
        if (source_file_list[i] == dest_file_list[i]) continue;
        try {
            directCopy(myName(), source_file_list[i], dest_file_list[i]);
            written[(size_t)i] = true;
        } catch (QvError* error) {
            // The reason is appended to `msg` before the error, which this catch owns, is deleted.
            error->explain(msg);
            delete error;
            last_failed = i;
        }
    }
    if (last_failed < 0) return 1;
    StoreFiles* files = Env::current().files();
    // The clean-up runs up to the last failure. With five pairs where 1 and 3 fail, destinations 0
    // and 2 are removed and 4 stays.
    for (int i = 0; i <= last_failed; i++)
        if (written[(size_t)i]) files->unlink(dest_file_list[i].c_str());
    return 0;
}

// One failure does not stop the rest: each adds its line to `msg` and turns the result to 0. An
// empty list succeeds with 1.
int QvUserProxy::deleteFiles(string& msg) {
    StoreFiles* files = Env::current().files();
    int result = 1;
    for (int i = 0; i < delete_file_list.size(); i++) {
        const string& name = delete_file_list[i];
        if (files->unlink(name.c_str()) == 0) continue;
        // Saved before the message is built, since the formatting calls may change errno.
        int err = errno;
        string text;
        dprintfToBuf(text, D_CATALOG | D_ALWAYS, 57, 40, "%s2539-865 The unlink of file %s failed, errno=%d [%s].\n", "",
                     name.c_str(), err, strerror(err));
        msg += text;
        result = 0;
    }
    return result;
}
