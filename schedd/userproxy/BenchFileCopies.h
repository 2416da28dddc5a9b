// The file set-up and plain copies that the user proxy benchmarks share: a
// source file of a given size, and the physical baseline of moving its
// bytes through a pipe with no framing.
#ifndef QV_SCHEDD_USERPROXY_BENCH_FILE_COPIES_H
#define QV_SCHEDD_USERPROXY_BENCH_FILE_COPIES_H

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace qvbench {

// A file of `bytes` bytes of 'q' at `path`.
inline void writeFilledFile(const std::string& path, long long bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1 << 20, 'q');
    for (long long done = 0; fd >= 0 && done < bytes; done += (long long)block.size())
        if (write(fd, block.data(), block.size()) < 0) break;
    if (fd >= 0) close(fd);
}

// Reads the source into `to`, then closes it.
inline void copyInto(const std::string& source, int to) {
    int fd = open(source.c_str(), O_RDONLY);
    std::vector<char> buf(65536);
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0)
        if (write(to, buf.data(), (size_t)n) != n) break;
    if (fd >= 0) close(fd);
    close(to);
}

// Writes what `from` delivers into a file, then closes it.
inline void drainInto(int from, const std::string& path) {
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(65536);
    ssize_t n;
    while ((n = read(from, buf.data(), buf.size())) > 0)
        if (write(out, buf.data(), (size_t)n) != n) break;
    close(out);
    close(from);
}

// The source's bytes through one pipe into `destination`; false without a
// pipe.
inline bool pipeCopy(const std::string& source, const std::string& destination) {
    int ends[2];
    if (pipe(ends) != 0) return false;
    std::thread writer([&] { copyInto(source, ends[1]); });
    drainInto(ends[0], destination);
    writer.join();
    return true;
}

}  // namespace qvbench

#endif
