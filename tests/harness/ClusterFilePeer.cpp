/*
 * Plays one end of a file exchange over a single connected descriptor, with one stream for reading
 * and one for writing. Each file starts with a handshake of integer flags, one record each, and
 * its contents follow only when both sides agree. The two transfer loops mirror each other: the
 * sender speaks first in one and listens first in the other. Any refusal, failure or triggered
 * hook ends the loop, and the flags read so far are returned.
 */
#include "ClusterFilePeer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/PipedNetFile.h"
#include "fwork/QvStream.h"
#include "util/QvError.h"

namespace qvharness {

ClusterFilePeer::ClusterFilePeer(int descriptor, int seconds)
    : limit_seconds(seconds), fd(new FileDesc(descriptor)) {
    fd->limitTo(limit_seconds);
    in.reset(new QvStream(fd.get(), XDR_DECODE));
    out.reset(new QvStream(fd.get(), XDR_ENCODE));
}

ClusterFilePeer::~ClusterFilePeer() { close(); }

// The streams were built on the raw fd pointer, so they go before it. The null streams then make
// readFlag() and writeFlag() return false, and a second call does nothing.
void ClusterFilePeer::close() {
    out.reset();
    in.reset();
    fd.reset();
}

bool ClusterFilePeer::readFlag(int& flag) {
    if (!in) return false;
    in->decode();
    // Skips to the record's end so that the next read starts on a fresh record.
    return in->route(flag) && in->skiprecord();
}

bool ClusterFilePeer::writeFlag(int flag) {
    if (!out) return false;
    out->encode();
    // TRUE sends the record at once; the other side waits for this flag before it goes on.
    return out->route(flag) && out->endofrecord(TRUE);
}

bool ClusterFilePeer::sendTorn(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The byte count of the whole file, then half of it, and the end of
    // the record before the file's end marker.
    long long count = (long long)bytes.size();
    // A file of 7 bytes announces 7 but sends 3.
    int half = (int)(bytes.size() / 2);
    out->encode();
    bool ok = out->route(count) && out->route(half) &&
              xdr_opaque(out->stream, const_cast<char*>(bytes.data()), (u_int)half) && out->endofrecord(TRUE);
    close();
    return ok;
}

std::vector<int> ClusterFilePeer::sendFiles(const std::vector<std::string>& sources) {
    std::vector<int> answers;
    for (size_t i = 0; i < sources.size(); i++) {
        if ((int)i == stall) {
            close();
            break;
        }
        int ready = (int)i == not_ready ? 0 : 1;
        if (!writeFlag(ready) || ready == 0) break;
        int answer = 0;
        if (!readFlag(answer)) break;
        // Stored before it is checked, so a refusal shows as the last entry.
        answers.push_back(answer);
        if (answer <= 0) break;
        if ((int)i == torn) {
            sendTorn(sources[i]);
            break;
        }
        std::unique_ptr<FileDesc> file(FileDesc::open(sources[i].c_str(), O_RDONLY));
        try {
            PipedNetFile transfer(string(sources[i].c_str()), *in, *out);
            transfer.sendFile(file.get());
        } catch (QvError* error) {
            // The error is thrown as a pointer, so the catcher frees it.
            delete error;
            break;
        }
    }
    return answers;
}

std::vector<int> ClusterFilePeer::receiveFiles(const std::vector<std::string>& destinations) {
    std::vector<int> flags;
    for (size_t i = 0; i < destinations.size(); i++) {
        if ((int)i == stall) {
            close();
            break;
        }
        int flag = 0;
        if (!readFlag(flag)) break;
        flags.push_back(flag);
        if (flag == 0) break;
        int ready = (int)i == not_ready ? 0 : 1;
        if (!writeFlag(ready) || ready == 0) break;
        // Opened only after both flags agree, so a refused file leaves its destination untouched.
        std::unique_ptr<FileDesc> file(
            FileDesc::open(destinations[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        bool ok = true;
        try {
            PipedNetFile transfer(string(destinations[i].c_str()), *in, *out);
            transfer.receiveFile(file.get());
        } catch (QvError* error) {
            delete error;
            ok = false;
        }
        // Moves past the rest of the contents' record, so that the next file's flag is read from
        // its own.
        in->skiprecord();
        if (!ok) break;
    }
    return flags;
}

}  // namespace qvharness
