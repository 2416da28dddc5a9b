// A file's contents carried over a stream: the sender writes the byte count
// and then the bytes in pieces, in one record that it ends; the receiver
// reads them into an open file from the record it is at. The NetFile holds
// neither the stream nor the file descriptor: the caller owns both, opens
// the file before and closes it after.
#ifndef QV_FWORK_NET_FILE_H
#define QV_FWORK_NET_FILE_H

#include "util/String.h"

class FileDesc;
class QvStream;

class NetFile {
public:
    // Largest piece on the wire; the buffer either side uses.
    enum { PIECE_BYTES = 64 * 1024 };

    // `path` names the file in error texts, and is the file removed when a
    // receive fails.
    NetFile(const string& path, FileDesc* fd, QvStream& stream);
    NetFile(const NetFile&) = delete;
    NetFile& operator=(const NetFile&) = delete;

    // Sends the rest of the file, from its current offset to its end; the
    // result is the number of bytes sent. A failure throws a QvError*
    // (the catcher deletes it; its code is the errno of the failure).
    long long sendFile();
    // Receives a file into the descriptor; the result is the number of
    // bytes received. A failure removes the partial file and throws a
    // QvError*. The record is left where the file ended in it.
    long long receiveFile();

    // The same without the exception: the byte count, or -1 with errno set
    // (the error is logged under D_ALWAYS).
    long long send();
    long long receive();

    long long bytes() const { return transferred; }

private:
    string path;
    FileDesc* fd;
    QvStream& stream;
    long long transferred;
};

#endif
