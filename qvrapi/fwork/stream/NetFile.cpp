/*
 * Copies a regular file over a QvStream as one record, from the descriptor's current position up
 * to the size found at the start. sendFile and receiveFile do the work and throw a QvError pointer
 * on failure; send and receive wrap them, report the error and return -1 with errno set. Both
 * directions count in transferred, which starts from 0 at each call. The receiver stops after the
 * closing int without passing the record's end, so its caller must skip to the next record.
 */
#include "fwork/NetFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "util/QvError.h"

// On the wire: the byte count (XDR hyper), then pieces, each an XDR int n
// (1 to PIECE_BYTES) and n bytes padded to four, then an XDR int 0 when all
// went, or -1 when the sender could not read its file. A sender that fails
// midway still ends its record, so the receiver fails at once instead of
// waiting for bytes that will not come.
namespace {
const int END_OF_FILE = 0;
const int SENDER_FAILED = -1;

// The text of code is used unless a reason is given. The error is allocated here and thrown as a
// pointer, so whoever catches it must delete it.
QvError* failure(int code, const char* what, const string& path, const QvStream& stream,
                 const char* reason = nullptr) {
    return new QvError(code, D_ALWAYS, QvError::SEVERROR, nullptr,
                       "NetFile: cannot %s file %s on stream fd %d: %s\n", what, path.c_str(),
                       stream.get_fd(), reason ? reason : strerror(code));
}
}  // namespace

NetFile::NetFile(const string& path, FileDesc* fd, QvStream& stream)
    : path(path), fd(fd), stream(stream), transferred(0) {}

long long NetFile::sendFile() {
    transferred = 0;
    struct stat st;
    // These checks come before anything is put on the stream, so a refused file leaves no
    // half-begun record. A null descriptor sets no errno, hence EBADF.
    if (fd == nullptr || fstat(fd->fd(), &st) != 0)
        throw failure(fd ? errno : EBADF, "send", path, stream);
    off_t at = fd->lseek(0, SEEK_CUR);
    if (!S_ISREG(st.st_mode) || at < 0) throw failure(EINVAL, "send", path, stream);
    // At position 30 of a 100-byte file the count is 70; a position past the end gives 0.
    long long count = st.st_size > at ? (long long)(st.st_size - at) : 0;

    stream.encode();
    if (!stream.route(count)) throw failure(EPIPE, "send the size of", path, stream);
    std::unique_ptr<char[]> piece(new char[PIECE_BYTES]);
    int readError = 0;
    while (transferred < count) {
        long long left = count - transferred;
        int want = left < PIECE_BYTES ? (int)left : (int)PIECE_BYTES;
        ssize_t got = fd->read(piece.get(), (size_t)want);
        if (got <= 0) {  // shrank or failed under us
            // A read of 0 before the count is reached means the file shrank; that sets no errno,
            // so EIO stands in.
            readError = got < 0 ? errno : EIO;
            break;
        }
        // A read may give less than wanted; the piece then goes out with that shorter length and
        // the loop asks for the rest.
        int n = (int)got;
        if (!stream.route(n) || !xdr_opaque(stream.stream, piece.get(), (u_int)n))
            throw failure(EPIPE, "send", path, stream);
        transferred += n;
    }
    int end = readError ? SENDER_FAILED : END_OF_FILE;
    if (!stream.route(end) || !stream.endofrecord(TRUE))
        throw failure(EPIPE, "send", path, stream);
    // Thrown only after the record has been ended, so the stream can still carry further records.
    if (readError) throw failure(readError, "read", path, stream);
    return transferred;
}

long long NetFile::receiveFile() {
    transferred = 0;
    const char* what = "receive";
    const char* reason = "the transfer is malformed or cut short";
    int code = EPROTO;
    long long count = -1;
    std::unique_ptr<char[]> piece(new char[PIECE_BYTES]);
    stream.decode();
    if (fd != nullptr && stream.route(count) && count >= 0) {
        for (;;) {
            int n;
            if (!stream.route(n)) break;
            if (n == END_OF_FILE) {
                // The closing 0 is accepted only when the announced count has arrived in full.
                if (transferred == count) return transferred;
                break;
            }
            if (n == SENDER_FAILED) {
                reason = "the sender could not read it";
                break;
            }
            // The limit protects the piece buffer, and the last test keeps the total within the
            // count: with a count of 2, a piece of 4 is refused before any of it is written.
            if (n < 0 || n > PIECE_BYTES || n > count - transferred) break;
            if (!xdr_opaque(stream.stream, piece.get(), (u_int)n)) break;
            if (fd->write(piece.get(), (size_t)n) != n) {
                what = "write";
                code = errno;
                reason = nullptr;
                break;
            }
            transferred += n;
        }
    } else if (fd == nullptr) {
        code = EBADF;
        reason = nullptr;
    }
    // Every failure ends up here, since success returns from inside the loop. The error code was
    // saved beforehand because unlink may change errno.
    unlink(path.c_str());
    throw failure(code, what, path, stream, reason);
}

long long NetFile::send() {
    try {
        return sendFile();
    } catch (QvError* error) {
        error->explain(D_ALWAYS);
        // Set after explain, which could change errno itself; a code that is not positive becomes
        // EIO, so the caller finds a usable value.
        errno = error->code() > 0 ? error->code() : EIO;
        delete error;
        return -1;
    }
}

long long NetFile::receive() {
    try {
        return receiveFile();
    } catch (QvError* error) {
        error->explain(D_ALWAYS);
        errno = error->code() > 0 ? error->code() : EIO;
        delete error;
        return -1;
    }
}
