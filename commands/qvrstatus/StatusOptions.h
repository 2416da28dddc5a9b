// qvrstatus's command line: its usage texts, the -L of the first pass, and
// the second pass with its option conflicts.
#ifndef QV_COMMANDS_QVRSTATUS_STATUS_OPTIONS_H
#define QV_COMMANDS_QVRSTATUS_STATUS_OPTIONS_H

class QvGetOpt;

// The short usage, then the command ends with `code`.
[[noreturn]] void usage(int code);
// The long usage, then the command ends with 0.
[[noreturn]] void extended_usage();
// 2512-039 for `option` against `options`, then usage(1).
[[noreturn]] void flagIncompatibility(const char* option, const char* options);

// The usage printers the frame calls for -? and -H.
void printShortUsage();
void printLongUsage();

// QUIVR_STATUS_LEVEL, read before the first pass.
void applyLevelFromEnvironment();
// -L in the first pass: the level, or 2512-290 and exit 1.
void firstPassOption(int letter, QvGetOpt& options);
// The second pass over the whole line and the final check of -e; a
// conflict or a bad option ends the command.
void readSecondPass(int argc, char** argv);

#endif
