// privprobe: run by the starter as a step's owner, with the owner's file
// creation mask, before the step's tasks start. It opens the step's input,
// output and error files as a task will need them, closes each at once,
// and exits with a code that names the first that failed; its standard
// error says why. Its opens and pauses go through the process's Env.
#ifndef QV_STARTER_PRIVPROBE_PRIV_PROBE_H
#define QV_STARTER_PRIVPROBE_PRIV_PROBE_H

namespace privprobe {

enum exit_code {
    PROBE_OK = 0,
    PROBE_USAGE = 2,  // the starter's "privileges not validated"
    PROBE_STDIN = -1,
    PROBE_STDOUT = -2,
    PROBE_STDERR = -3,
};

// Longest path the probe opens; a longer one fails with ENAMETOOLONG.
const unsigned MAX_PATH = 4095;
// Attempts per file on a passing error, one second apart.
const int ATTEMPTS = 30;

// Opens `name` (relative names under `iwd`) with `flags` and `mode` and
// closes it: 1. Interrupted, I/O and time-out errors are tried again, up to
// `attempts` times with a one-second pause after each; a write mode first
// checks the parent directory. 0 after priv_perror.
int open_file(const char* iwd, const char* name, int flags, int mode, int attempts);
// "<path>: <text> (<errno>)" on standard error.
void priv_perror(const char* path, int error);
// The program: argv as main has it; the exit code.
int run(int argc, char** argv);

}  // namespace privprobe

#endif
