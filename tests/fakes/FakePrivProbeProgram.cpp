// Stands in for the privilege probe in the starter's tests: it ends the way
// the test names in its environment and writes the test's text to its
// standard error a few bytes at a time, as a real program might.
//   QV_FAKE_PRIVPROBE_EXIT  an exit code (0 to 255, default 0), or "KILL":
//                           it kills itself with SIGKILL
//   QV_FAKE_PRIVPROBE_TEXT  written to standard error in pieces of 7 bytes
//   QV_FAKE_PRIVPROBE_RECORD a file its arguments, ids and umask are
//                           appended to, one line
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* record = getenv("QV_FAKE_PRIVPROBE_RECORD");
    if (record != nullptr && *record) {
        FILE* out = fopen(record, "a");
        if (out != nullptr) {
            mode_t mask = umask(0);
            uid_t r, e, s;
            getresuid(&r, &e, &s);
            fprintf(out, "uid=%d,%d,%d umask=%03o args=", (int)r, (int)e, (int)s, (unsigned)mask);
            for (int i = 0; i < argc; i++) fprintf(out, "%s|", argv[i]);
            fprintf(out, "\n");
            fclose(out);
        }
    }
    const char* text = getenv("QV_FAKE_PRIVPROBE_TEXT");
    if (text != nullptr) {
        size_t length = strlen(text);
        for (size_t at = 0; at < length; at += 7) {
            size_t piece = length - at < 7 ? length - at : 7;
            if (write(2, text + at, piece) < 0) return 3;
        }
    }
    const char* exit_code = getenv("QV_FAKE_PRIVPROBE_EXIT");
    if (exit_code != nullptr && strcmp(exit_code, "KILL") == 0) {
        kill(getpid(), SIGKILL);
        return 4;
    }
    return exit_code != nullptr ? atoi(exit_code) & 255 : 0;
}
