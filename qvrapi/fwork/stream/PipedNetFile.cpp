/*
 * Passes a file from one stream to another without storing it, checking the coding on the way.
 * Sending and receiving are handed to a NetFile bound to this object's output or input stream,
 * while the static forwarders use just the two streams they are given. A relay holds one piece in
 * memory at a time, and its failures are thrown as heap-allocated QvErrors that the catcher
 * deletes.
 */
#include "fwork/PipedNetFile.h"

#include <cerrno>
#include <memory>

#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "util/QvError.h"

// The relay speaks NetFile's coding (docs/record-framing.md, "Files on a
// stream"): the byte count, pieces of 1 to PIECE_BYTES bytes, then 0, or -1
// from a sender that could not read its file.
namespace {
const int END_OF_FILE = 0;
const int SENDER_FAILED = -1;

QvError* relayFailure(int code, const char* reason, DebugFlags extra = 0) {
    return new QvError(code, D_ALWAYS | extra, QvError::SEVERROR, nullptr,
                       "PipedNetFile: cannot relay a file: %s\n", reason);
}
}  // namespace

PipedNetFile::PipedNetFile(const string& path, QvStream& input, QvStream& output)
    : path(path), input(input), output(output) {}

long long PipedNetFile::sendFile(FileDesc* fd) {
    NetFile file(path, fd, output);
    return file.sendFile();
}

long long PipedNetFile::receiveFile(FileDesc* fd) {
    NetFile file(path, fd, input);
    return file.receiveFile();
}

long long PipedNetFile::forwardFileToSocket(QvStream& from, QvStream& to) {
    return forwardFileToPipe(from, to);
}

long long PipedNetFile::forwardFileToPipe(QvStream& from, QvStream& to) {
    from.decode();
    to.encode();
    long long count = -1;
    if (!from.route(count) || count < 0) throw relayFailure(EPROTO, "no byte count");
    if (!to.route(count)) throw relayFailure(EPIPE, "the byte count cannot be written");
    std::unique_ptr<char[]> piece(new char[NetFile::PIECE_BYTES]);
    long long relayed = 0;
    for (;;) {
        int n;
        if (!from.route(n)) throw relayFailure(EPROTO, "the transfer is cut short");
        if (n == END_OF_FILE || n == SENDER_FAILED) {
            // Only a normal end has to match the count; a sender that failed may stop at any
            // point.
            if (n == END_OF_FILE && relayed != count)
                throw relayFailure(EPROTO, "the transfer ended before its byte count");
            if (!to.route(n) || !to.endofrecord(TRUE))
                throw relayFailure(EPIPE, "the end cannot be written");
            // The -1 has been passed on and the output record ended before this throw, so the
            // receiver hears of the failure too.
            if (n == SENDER_FAILED)
                throw relayFailure(EIO, "the sender could not read its file", STREAMS_INTACT);
            return relayed;
        }
        // With a count of 10 and 8 bytes relayed, a piece of 3 is refused before its bytes are
        // read, so neither the buffer nor the promised count is overrun.
        if (n < 0 || n > NetFile::PIECE_BYTES || n > count - relayed)
            throw relayFailure(EPROTO, "a piece does not fit the byte count");
        if (!xdr_opaque(from.stream, piece.get(), (u_int)n))
            throw relayFailure(EPROTO, "the transfer is cut short");
        if (!to.route(n) || !xdr_opaque(to.stream, piece.get(), (u_int)n))
            throw relayFailure(EPIPE, "a piece cannot be written");
        relayed += n;
    }
}
