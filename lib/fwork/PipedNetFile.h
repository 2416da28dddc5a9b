// A file's contents between two programs joined by a pair of pipes (the
// job-queue daemon and its user proxy): each side has an input stream from
// its peer and an output stream to it. A file goes in NetFile's coding as
// one record on the sender's output stream and is read from the receiver's
// input stream; a program in the middle can relay such a record from one
// stream to another without a file. The PipedNetFile holds neither stream
// nor descriptor: the caller owns them, opens the file before and closes it
// after. Failures throw a QvError* (the catcher deletes it).
#ifndef QV_FWORK_PIPED_NET_FILE_H
#define QV_FWORK_PIPED_NET_FILE_H

#include "util/DebugFlags.h"
#include "util/String.h"

class FileDesc;
class QvStream;

class PipedNetFile {
public:
    // `input` reads from the peer, `output` writes to it. `path` names the
    // file in error texts, and is the file removed when a receive fails.
    PipedNetFile(const string& path, QvStream& input, QvStream& output);
    PipedNetFile(const PipedNetFile&) = delete;
    PipedNetFile& operator=(const PipedNetFile&) = delete;

    // Sends the file open on `fd`, from its offset to its end, as one
    // record on the output stream, which it ends. The bytes sent.
    long long sendFile(FileDesc* fd);
    // Receives the record the input stream is at into the open `fd`; the
    // stream is left where the file ended in the record (the caller skips
    // it). The bytes received.
    long long receiveFile(FileDesc* fd);

    // Relays one file record from `from` (at the record's start) to `to`,
    // piece by piece, checking the pieces against the byte count as a
    // receiver does, and ends the record on `to`. `from` is left where the
    // file ended. A sender that failed midway is relayed as such, and the
    // relay then throws as well. The bytes relayed.
    static long long forwardFileToPipe(QvStream& from, QvStream& to);
    // The same relay the other way: from a pipe onto a connection.
    static long long forwardFileToSocket(QvStream& from, QvStream& to);

    // The flag of a thrown error after which both streams are still in
    // step: the sender could not read its file and said so, and the relay
    // passed that on whole.
    static const DebugFlags STREAMS_INTACT = 0x40;

private:
    string path;
    QvStream& input;
    QvStream& output;
};

#endif
