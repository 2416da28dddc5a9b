// The other cluster's job-queue daemon on the transaction stream of a file
// relay through the daemon's user proxy: per file its ready flag, the
// flag the daemon passes back, and the contents when both are ready, in
// either direction. Hooks make it answer 0 for one file, tear a file's
// record midway (and close), or stall before a file. It runs on the
// caller's thread (a test runs it beside the daemon's side); every read
// waits at most the peer's limit.
#ifndef QV_TESTS_HARNESS_CLUSTER_FILE_PEER_H
#define QV_TESTS_HARNESS_CLUSTER_FILE_PEER_H

#include <memory>
#include <string>
#include <vector>

class FileDesc;
class QvStream;

namespace qvharness {

class ClusterFilePeer {
public:
    // Takes the connected descriptor `fd` (closed with the peer).
    explicit ClusterFilePeer(int fd, int seconds = 30);
    ~ClusterFilePeer();
    ClusterFilePeer(const ClusterFilePeer&) = delete;
    ClusterFilePeer& operator=(const ClusterFilePeer&) = delete;

    // Hooks, by the file's position in the list (-1: none).
    int not_ready = -1;   // answers 0 for this file
    int torn = -1;        // sends half of this file's record, then closes
    int stall = -1;       // closes without a word at this file

    // Sends `sources` as the daemon receives them (its proxy writes them):
    // per file the ready flag, then reads the flag the daemon returns and,
    // when both are 1, sends the contents. The flags the daemon returned.
    std::vector<int> sendFiles(const std::vector<std::string>& sources);
    // Receives what the daemon sends (its proxy reads the files) into
    // `destinations`: per file reads the daemon's flag and, when it is not
    // 0, answers its own and then receives the contents. The flags the
    // daemon sent (files that never came are missing).
    std::vector<int> receiveFiles(const std::vector<std::string>& destinations);

    // Closes the connection.
    void close();

private:
    bool readFlag(int& flag);
    bool writeFlag(int flag);
    bool sendTorn(const std::string& path);

    int limit_seconds;
    std::unique_ptr<FileDesc> fd;
    std::unique_ptr<QvStream> in;
    std::unique_ptr<QvStream> out;
};

}  // namespace qvharness

#endif
