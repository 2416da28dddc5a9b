// Lines a process writes before its log file opens, such as the damage its
// stores find as they are opened: standard error has them then, and the log
// gets them too once it opens. At most EARLY_LINES_KEPT are kept; any
// thread may call.
#ifndef QV_UTIL_EARLY_LINES_H
#define QV_UTIL_EARLY_LINES_H

namespace EarlyLines {

enum { EARLY_LINES_KEPT = 200 };

// dprintfx(D_ALWAYS, ...), and the line is kept while no log file is open.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log file is open: the kept lines are written into it, marked as
// written earlier, with a count of those past the bound; later notes are
// written only.
void logOpened();

}  // namespace EarlyLines

#endif
