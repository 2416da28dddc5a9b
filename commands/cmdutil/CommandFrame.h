// The frame every command runs in: its name, two printers over the message
// catalog, the check of the command line's characters, a first pass over
// the options that end the command at once (-?, -H, -v), and, at the end,
// the printers released and the exit with the code the command's work left.
// A command is one thread; the frame's state lives until the process exits.
#ifndef QV_COMMANDS_CMDUTIL_COMMAND_FRAME_H
#define QV_COMMANDS_CMDUTIL_COMMAND_FRAME_H

class Printer;
class QvGetOpt;

struct CommandDescription {
    const char* name;      // MyName
    const char* catalog;   // "quivr.cat"
    // The first pass's option string; '?', 'H' and 'v' in it are the
    // frame's, other letters go to firstPassOption.
    const char* firstPass;
    void (*shortUsage)();  // prints the short usage (-?)
    void (*longUsage)();   // prints the long usage (-H)
    // Called for the first pass's other letters, the parser on that option;
    // null: they are passed over.
    void (*firstPassOption)(int letter, QvGetOpt& options);
    // The exit statuses after -? and after an argument outside ASCII.
    int shortUsageStatus = 0;
    int argumentCheckStatus = 1;
};

// Names the command, makes its printers (standard output the default),
// checks its arguments (2512-297 and argumentCheckStatus on a byte outside
// ASCII) and runs the first pass, which may end the command (-?:
// shortUsageStatus; -H, -v: 0).
// From here a call of notImplemented ends the command with status 1 after
// its line.
void startCommand(const CommandDescription& command, int argc, char** argv);

// For the commands that take "-?" anywhere, before their options are
// parsed ("-x -?" is a usage request, not an error): any argument beginning
// with "-?" prints the short usage and ends the command with 0.
void exitOnAnyUsageRequest(int argc, char** argv, void (*shortUsage)());

// Detaches the default printer, releases both printers and exits with
// get_rc().
[[noreturn]] void endCommand();
// set_rc(rc), then endCommand().
[[noreturn]] void exitCommand(int rc);

// The frame's printers (null before startCommand), and the choice of the
// default one among them.
Printer* stdoutPrinter();
Printer* stderrPrinter();
void useStdoutPrinter();
void useStderrPrinter();

// The version banner (set 1, number 1) of the command.
void printVersion();

#endif
