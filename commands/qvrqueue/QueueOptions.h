// qvrqueue's command line: its usage texts, the -S of the first pass, and
// the main pass with its option conflicts and list checks.
#ifndef QV_COMMANDS_QVRQUEUE_QUEUE_OPTIONS_H
#define QV_COMMANDS_QVRQUEUE_QUEUE_OPTIONS_H

class QvGetOpt;

// The display options.
enum MajorDisplayOption { QRY_LONG = 1, QRY_STD = 2, QRY_FF = 4, QRY_RAW = 8, QRY_SUMMARY = 16 };
enum MinorDisplayOption {
    QRY_REGULAR = 1,
    QRY_QRMSTAT = 2,
    QRY_USER = 8,
    QRY_GROUP = 16,
    QRY_CLASSES = 32,
    QRY_TOTAL = 64,
};

// The category list holds this many codes.
enum { QUEUE_CATEGORY_CAPACITY = 32 };

// The command line as the two passes read it.
struct QueueCommandLine {
    int major = 0;
    int minor = 0;
    int summary = 0;  // -S with a valid kind, from the first pass
    int categories[QUEUE_CATEGORY_CAPACITY] = {};
    int category_count = 0;
    char** hosts = nullptr;  // NULL-terminated
    int host_count = 0;
    char** users = nullptr;
    int user_count = 0;
    char** steps = nullptr;  // "host.job.step"
    int step_count = 0;
    char** jobs = nullptr;  // "host.job"
    int job_count = 0;
    int medium = 0;
    // One flag per option, set when the option is met.
    int joblist_flag = 0, f_flag = 0, r_flag = 0, l_flag = 0, w_flag = 0, h_flag = 0, u_flag = 0;
};

extern QueueCommandLine commandLine;

// The short usage; with a code other than 0 the command then ends with 1.
void usage(int code);
// The long usage, then the command ends with 0.
[[noreturn]] void extended_usage();
// 2512-038 for the two options, then usage(1).
[[noreturn]] void optionsIncompatible(const char* option, const char* other);

// The usage printers the frame calls for -? and -H.
void printShortUsage();
void printLongUsage();

// -S in the first pass: the summary kind, or 2512-417 and exit 1.
void firstPassOption(int letter, QvGetOpt& options);
// The main pass over the whole line and the checks after it; a conflict or
// a bad option or list ends the command.
void readMainPass(int argc, char** argv);

#endif
