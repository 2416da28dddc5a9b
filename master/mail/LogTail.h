// The last lines of a log, read by the master itself: the file is opened
// read-only, never through a symbolic link, and read from its end in pieces,
// so no shell, command or temporary file is involved and a planted link
// leads nowhere.
#ifndef QV_MASTER_LOG_TAIL_H
#define QV_MASTER_LOG_TAIL_H

#include <vector>

#include "util/String.h"

namespace LogTail {
// At most this much of a log is read for a tail, whatever `lines` asks.
enum { PIECE = 8192, MAX_BYTES = 4 * 1024 * 1024 };
// The last `lines` lines of `path`, each with its line end ("\n" added to
// an unfinished last line). False when the file cannot be opened or read.
bool read(const string& path, int lines, std::vector<string>& out);
}  // namespace LogTail

#endif
