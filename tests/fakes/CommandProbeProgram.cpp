// qv_command_probe: the command frame and nothing else, for the tests of the
// frame as a real process. Its first pass knows -?, -H and -v; with no
// option it prints one plain line and ends with the exit code the command
// line's last word gives after "rc=" (0 without one); the word "unbuilt"
// makes it reach work that is not built.
#include <cstdlib>
#include <cstring>

#include "cmdutil/CmdUtil.h"
#include "util/NotImplemented.h"

namespace {

void shortUsage() { dprintfx(PLAIN_MESSAGE, "%s: Usage: qv_command_probe [-?] [-H] [-v]\n", MyName); }

void longUsage() {
    shortUsage();
    dprintfx(PLAIN_MESSAGE, "\n  -?  Provides a short usage message.\n"
                            "  -H  Provides extended help information.\n"
                            "  -v  Outputs the name of the command and its version.\n");
}

}  // namespace

int main(int argc, char** argv) {
    CommandDescription probe = {"qv_command_probe", "quivr.cat", "?Hv", shortUsage, longUsage,
                                nullptr};
    startCommand(probe, argc, argv);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "unbuilt") == 0) notImplemented("the probe's unbuilt work");
    }
    dprintfx(PLAIN_MESSAGE, "%s: ran\n", MyName);
    if (argc > 1 && strncmp(argv[argc - 1], "rc=", 3) == 0) set_rc(atoi(argv[argc - 1] + 3));
    endCommand();
}
