#include "LogTail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "thread/Env.h"
#include "util/StoreFiles.h"

bool LogTail::read(const string& path, int lines, std::vector<string>& out) {
    out.clear();
    StoreFiles* files = Env::current().files();
    int fd = files->open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        files->close(fd);
        return false;
    }
    // Pieces from the end until the text holds `lines` line ends before its
    // last line, the file's start or the bound is reached.
    std::string text;
    off_t end = st.st_size;
    int found = 0;
    char piece[PIECE];
    while (end > 0 && (off_t)text.size() < MAX_BYTES && found <= lines) {
        off_t start = end > PIECE ? end - PIECE : 0;
        ssize_t n = files->pread(fd, piece, end - start, start);
        if (n <= 0) break;
        std::string chunk(piece, n);
        for (char c : chunk)
            if (c == '\n') found++;
        text.insert(0, chunk);
        end = start;
    }
    files->close(fd);
    if (lines <= 0) return true;
    if (!text.empty() && text.back() != '\n') text += '\n';
    // Walk back over `lines` line ends from the last.
    size_t begin = text.size();
    int taken = 0;
    while (begin > 0 && taken < lines) {
        size_t prev = begin >= 2 ? text.rfind('\n', begin - 2) : std::string::npos;
        begin = prev == std::string::npos ? 0 : prev + 1;
        taken++;
    }
    // A first line cut by the bound is not whole: it goes.
    if (begin == 0 && end > 0) {
        size_t first = text.find('\n');
        begin = first == std::string::npos ? text.size() : first + 1;
    }
    size_t at = begin;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        out.push_back(string(text.substr(at, nl - at + 1).c_str()));
        at = nl + 1;
    }
    return true;
}
