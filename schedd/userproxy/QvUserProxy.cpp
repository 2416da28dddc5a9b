// qvuserproxy's start-up, signals, end and the order of its work.
#include "QvUserProxy.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "thread/Env.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/InheritedDescriptors.h"
#include "util/Printer.h"
#include "util/PrinterToStderr.h"
#include "util/PrinterToStdout.h"
#include "util/StoreFiles.h"

// The static functions sigtermSignalHandler and atExit are handed no object, so they reach the
// state of the process through this pointer. The constructor sets it, and the destructor clears it
// only while it still names the object being destroyed.
QvUserProxy* QvUserProxy::theQvUserProxy = nullptr;
// An empty first byte means there is no file to remove; the signal handler tests just that byte
// before it unlinks.
char QvUserProxy::tmp_name_fixed[PATH_MAX];
char QvUserProxy::users_jcf_fixed[PATH_MAX];

namespace {

const char* const RELEASE_VERSION = "1.0.0";
const char* const RELEASE_BUILD = "qs-1.0.0";
const char* const RELEASE_DATE = "2026/12/28";
const char* const OS_LEVEL = "Linux";

// One rule per option letter: the bits that may not come before it and the
// bits it sets. -r is refined below (-rw, and a bare -r after -w).
struct OptionRule {
    char letter;
    // Compared with the bits that earlier arguments left in up_flags, so a conflict has to be
    // listed with both letters to be caught in either order: -d after -w fails on the rule of d,
    // -w after -d on the rule of w.
    int refused_after;
    int sets;
};
// A -p after -r or -rw is refused, so a parse that also copies locally gets its read bit from the
// last field of the -p text (readParseFields).
const OptionRule OPTION_RULES[] = {
    {'i', QvUserProxy::copy_file_function, QvUserProxy::copy_file_init},
    {'f', QvUserProxy::copy_file_init, QvUserProxy::copy_file_function},
    {'d', QvUserProxy::copy_file_write | QvUserProxy::copy_file_read, QvUserProxy::delete_files},
    {'w', QvUserProxy::delete_files | QvUserProxy::copy_file_read, QvUserProxy::copy_file_write},
    {'r', QvUserProxy::delete_files, QvUserProxy::copy_file_read},
    {'p', QvUserProxy::delete_files | QvUserProxy::copy_file_read, QvUserProxy::parse},
};

// Null for a letter without a rule, including the end byte that a bare "-" yields; parseOptions
// answers both with usage().
const OptionRule* ruleOf(char letter) {
    for (const OptionRule& rule : OPTION_RULES)
        if (rule.letter == letter) return &rule;
    return nullptr;
}

// A whole decimal int, nothing after it.
bool readInt(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 10);
    // No digits leave end at text, "12x" leaves a character at end, and a number too big for long
    // sets errno. The INT limits are needed because long is wider than int on 64-bit Linux:
    // 2147483648 converts cleanly and is refused here. On failure the caller's value stays as it
    // was.
    if (errno != 0 || end == text || *end != '\0' || number < INT_MIN || number > INT_MAX) return false;
    *value = (int)number;
    return true;
}

// A null text empties the buffer, which is how a remembered name is withdrawn from the signal
// handler.
void copyFixed(char* fixed, const char* text) {
    size_t n = text ? strlen(text) : 0;
    if (n >= PATH_MAX) n = 0;  // a name that long was never created
    if (n) memcpy(fixed, text, n);
    fixed[n] = '\0';
}

}  // namespace

QvUserProxy::QvUserProxy() : QvSingleNetProcess(2) { theQvUserProxy = this; }

QvUserProxy::~QvUserProxy() {
    // This also frees users_jcf through rememberJcf(nullptr). That pointer comes from strdup, so
    // it must not join the delete[] lines below.
    removeTmpFile();
    delete[] schedd_host;
    delete[] submit_cwd;
    delete[] executable_name;
    // The streams were built on the two descriptors, so they go first.
    delete input_stream;
    delete output_stream;
    delete input;
    delete output;
    if (theQvUserProxy == this) theQvUserProxy = nullptr;
}

int QvUserProxy::initialize(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) {
        program_path = argv[0];
        const char* slash = strrchr(argv[0], '/');
        program_name = slash ? slash + 1 : argv[0];
    }
    // In a session of its own the proxy has no controlling terminal, so keyboard signals meant for
    // the daemon's terminal do not reach it.
    setsid();
    // Every file the proxy creates names its own mode.
    umask(0);
    if (argc < 2) usage();
    parseOptions(argc, argv);
    if (up_flags & copy_file_init) closeInheritedDescriptors();
    if (QvSingleNetProcess::initialize(argc, argv) != 0) {
        // The framework's main would return quietly, and the daemon would
        // read an ended pipe as nothing said: say why, and fail.
        string msg;
        msg.sprintf("%s: cannot read the configuration of this machine.\n", myName());
        // sendAcknowledgement writes through output_stream, which is null until initStdIO has run.
        initStdIO();
        sendAcknowledgement(0, msg);
        exit(EXIT_NO_IDENTITY);
    }
    return 0;
}

// Takes the arguments from left to right, checking each letter against the bits set so far and
// then adding its own. Arguments without a leading dash are skipped; a conflict or an unknown
// letter ends in usage().
int QvUserProxy::parseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        dprintfx(D_MULTICLUSTER, "%s: argv[%d] = %s.\n", myName(), i, arg ? arg : "");
        if (arg == nullptr || arg[0] != '-') continue;
        char letter = arg[1];
        if (letter == 'v') {
            Printer* out = new Printer(new PrinterToStdout("stdout"), D_ALWAYS);
            Printer::setDefPrinter(out);
            dprintfx(D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n",
                     myName(), RELEASE_VERSION, RELEASE_BUILD, RELEASE_DATE, OS_LEVEL, PROTOCOL_LEVEL);
            Printer::setDefPrinter(nullptr);
            // _exit does not flush stdio, so without this the version line could be lost when
            // standard output is a pipe.
            fflush(stdout);
            _exit(0);
        }
        const OptionRule* rule = ruleOf(letter);
        if (rule == nullptr || (up_flags & rule->refused_after)) usage();
        int sets = rule->sets;
        // The table cannot tell -r from -rw. "-rw" has length 3 and adds the write bit, giving 4 |
        // 8 = 12; "-r" has length 2 and is refused once the write bit is set; "-rx" is refused as
        // well.
        if (letter == 'r') {
            size_t length = strlen(arg);
            if (length == 3 && arg[2] == 'w')
                sets |= copy_file_write;
            else if (length != 2 || (up_flags & copy_file_write))
                usage();
        }
        if (letter == 'w') dprintfx(D_MULTICLUSTER, "setting copy_file_write\n");
        up_flags |= sets;
        // The whole parse text is one argument and has to be the second, as in argv[1] "-f" and
        // argv[2] "-p /home/u 12 node1 3 a.out 0 -w". The test of fields[0] refuses other
        // positions, and a null argv[2] is refused too.
        if (letter == 'p' && readParseFields(argv[2]) != 0) usage();
    }
    return 0;
}

// Fills the job fields from text such as "-p /home/u 12 node1 3 a.out 0 -w": directory, job id 12,
// host, step count 3, executable, filter code 0 and the wflag. Runs of blanks count as one
// separator, so a field can be neither empty nor contain a blank. Returns -1 for anything
// malformed, which the caller turns into usage().
int QvUserProxy::readParseFields(const char* text) {
    if (text == nullptr) return -1;
    dprintfx(D_MULTICLUSTER, "Received argv[2] %s\n", text);
    // Exactly eight blank-separated fields, each within its buffer.
    std::vector<std::string> fields;
    const char* p = text;
    while (*p) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ') p++;
        // A field of 1023 characters still fits with its end byte; 1024 is refused. The memcpy
        // below relies on this check.
        if ((size_t)(p - start) >= FIELD_BYTES) return -1;
        fields.emplace_back(start, (size_t)(p - start));
    }
    // The first process leaves the <wflag> out when it adds no transfer.
    if (fields.size() == 7) fields.emplace_back();
    if (fields.size() != 8 || fields[0] != "-p") return -1;
    if (!readInt(fields[2].c_str(), &jobid) || !readInt(fields[4].c_str(), &step_count) ||
        !readInt(fields[6].c_str(), &filter_tx_code))
        return -1;
    // Frees the previous buffer first, so a repeated -p does not leak.
    auto buffer = [](char*& slot, const std::string& value) {
        delete[] slot;
        slot = new char[FIELD_BYTES];
        memcpy(slot, value.c_str(), value.size() + 1);
    };
    buffer(submit_cwd, fields[1]);
    buffer(schedd_host, fields[3]);
    buffer(executable_name, fields[5]);
    const std::string& wflag = fields[7];
    dprintfx(D_MULTICLUSTER, "Received %s %s %d %s %d %s %d %s\n", fields[0].c_str(), submit_cwd, jobid,
             schedd_host, step_count, executable_name, filter_tx_code, wflag.c_str());
    // These bits are set without passing through OPTION_RULES, so the conflicts with earlier
    // options are tested again here.
    if (wflag == "-w") {
        if (up_flags & (delete_files | copy_file_read)) return -1;
        up_flags |= copy_file_write;
        dprintfx(D_MULTICLUSTER, "setting copy_file_write\n");
    } else if (wflag == "-rw") {
        if (up_flags & delete_files) return -1;
        up_flags |= copy_file_read | copy_file_write;
        dprintfx(D_MULTICLUSTER, "setting copy_file_read and copy_file_write\n");
    }
    return 0;
}

void QvUserProxy::usage() {
    dprintfx(D_ALWAYS | D_NOHEADER, "Usage: %s [-v] [-i|-f] [-d|-r|-w|-rw] \n", program_name.c_str());
    dprintfx(D_ALWAYS | D_NOHEADER, "This binary should only ever be invoked by the Quivr_schedd daemon.\n");
    // This is the member exit, not the C library's: it removes temporary files and flushes stdio
    // before the process ends.
    exit(EXIT_USAGE);
}

void QvUserProxy::config() {
    // Log lines go to standard error because descriptor 1 carries the records for the daemon; text
    // mixed into them would break the conversation.
    Printer* printer = new QvPrinter(new PrinterToStderr(), D_ALWAYS);
    printer->catalog("quivr.cat", (up_flags & copy_file_init) ? " qvuserproxy(-i) " : " qvuserproxy(-f) ", 0);
    Printer::setDefPrinter(printer);
    initStdIO();
    init_params();
    DebugFlags flags = D_ALWAYS;
    if (up_flags & copy_file_init) {
        // No configured flags: only what is always written.
        string configured = configuredText("USERPROXY_DEBUG", "");
        parseDebugFlags(configured.c_str(), &flags);
    } else if (const char* passed = getenv("QV_COMMAND_DEBUG")) {
        // The first process passes the configured flags on.
        parseDebugFlags(passed, &flags);
    }
    printer->setFlags(flags);
}

// Each stream has one direction for good: descriptor 0 is decoded, descriptor 1 encoded. Whatever
// sends or receives a record needs this to have run.
void QvUserProxy::initStdIO() {
    input = new FileDesc(0);
    output = new FileDesc(1);
    // The block sizes come from QV_XDR_SEND_BLOCKSIZE and
    // QV_XDR_RECV_BLOCKSIZE, 4096 at least (NetRecordStream).
    input_stream = new QvStream(input, XDR_DECODE);
    output_stream = new QvStream(output, XDR_ENCODE);
    input_stream->peerVersion(PROTOCOL_LEVEL);
    output_stream->peerVersion(PROTOCOL_LEVEL);
}

void QvUserProxy::set_sigs() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = sigtermSignalHandler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTRAP);
    // No restart: a runtime that defers handlers to the end of the call
    // (ThreadSanitizer's) would otherwise never run it while the proxy
    // waits for a stalled daemon. The handler ends the process, or
    // returns once exit has begun, and every framework call retries what
    // is interrupted.
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigset_t term;
    // A blocked signal mask survives fork and exec, so a parent that had SIGTERM blocked would
    // otherwise leave the proxy deaf to it.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    // A daemon that closed its end gives EPIPE, not the end of the proxy.
    Thread::ignore_signal(SIGPIPE);
}

// The signal may land in the middle of malloc or stdio, so the removal uses only unlink on the
// fixed arrays and ends with _exit, without flushing or destructors.
void QvUserProxy::sigtermSignalHandler(int) {
    QvUserProxy* proxy = theQvUserProxy;
    // Once exit has begun it removes the files and ends itself.
    if (proxy == nullptr || proxy->exit_status) return;
    proxy->exit_status = 1;
    static const char line[] = "Received SIGTERM, exiting...\n";
    if (Printer::mayWant(D_MULTICLUSTER | D_FULLDEBUG)) {
        ssize_t ignored = write(2, line, sizeof(line) - 1);
        (void)ignored;
    }
    if (tmp_name_fixed[0]) unlink(tmp_name_fixed);
    if (users_jcf_fixed[0]) unlink(users_jcf_fixed);
    _exit(EXIT_SIGTERM);
}

// Setting exit_status before the clean-up makes a SIGTERM that arrives during it return at once,
// so the files are not removed from two sides and the exit code stays the one given here. A nested
// call returns to its caller. The flush is needed because _exit skips it.
void QvUserProxy::exit(int code) {
    if (exit_status) return;
    exit_status = 1;
    removeTmpFile();
    fflush(nullptr);
    _exit(code);
}

// Both copies must change together: removeTmpFile goes by the string, the signal handler by the
// array.
void QvUserProxy::rememberTemporary(const string& name) {
    tmp_name = name;
    copyFixed(tmp_name_fixed, name.c_str());
}

// The old name is freed before the new one is copied, so `path` must not point into users_jcf.
void QvUserProxy::rememberJcf(const char* path) {
    free(users_jcf);
    users_jcf = path ? strdup(path) : nullptr;
    copyFixed(users_jcf_fixed, path);
}

// May be called repeatedly, since each name is cleared once its file is unlinked. The fixed copy
// is cleared after the unlink, not before, so that a SIGTERM in between can still remove the file.
void QvUserProxy::removeTmpFile() {
    StoreFiles* files = Env::current().files();
    if (!tmp_name.empty()) {
        files->unlink(tmp_name.c_str());
        tmp_name = "";
        tmp_name_fixed[0] = '\0';
    }
    if (users_jcf != nullptr) {
        files->unlink(users_jcf);
        rememberJcf(nullptr);
    }
}

void QvUserProxy::atExit() {
    if (theQvUserProxy != nullptr) theQvUserProxy->removeTmpFile();
}

// Runs the whole job of either process and leaves through exit(). With -i, becomeUser comes back
// only on failure, which is reported as flag 0 with the reason. Otherwise the order is ready flag,
// optional parse, file lists, one file operation, final acknowledgement.
void QvUserProxy::startThreads() {
    const char* label = "virtual void QvUserProxy::startThreads()";
    string msg;
    if (up_flags & copy_file_init) {
        becomeUser(msg);
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", label, msg.c_str());
        if (!sendAcknowledgement(0, msg))
            dprintfx(D_MULTICLUSTER | D_FULLDEBUG, "%s: Unable to send not-ready-to-read flag to Schedd.\n",
                     label);
        exit(EXIT_NO_IDENTITY);
    }
    // A set-user-id install would lend its rights to whoever runs it.
    if (getuid() != geteuid() || getgid() != getegid()) {
        dprintfx(D_ALWAYS, "%s: %s refuses to run with borrowed rights (uid %d, euid %d).\n", label,
                 myName(), (int)getuid(), (int)geteuid());
        exit(EXIT_NO_IDENTITY);
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Writing ready flag to Schedd.\n", label);
    if (!sendFlag(1)) {
        dprintfx(D_MULTICLUSTER | D_FULLDEBUG, "%s: Unable to send ready-to-read flag to Schedd.\n", label);
        exit(EXIT_NO_READY_FLAG);
    }
    if (up_flags & parse) {
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Calling parseUsersJCF.\n", label);
        int rc = parseUsersJCF(msg);
        if (rc != 0) {
            // A failed parse ends here, with no file work and no final acknowledgement; the exit
            // code alone carries the result.
            dprintfx(D_MULTICLUSTER | D_FULLDEBUG, "(MUSTER) %s: parseUsersJCF failed, rc = %d.\n", label, rc);
            // A result whose low byte is 0 would read as success.
            exit((rc & 0xFF) != 0 ? rc : 255);
        }
    }
    int code = EXIT_DONE;
    // A parse without any file bits skips this conversation and ends with EXIT_DONE.
    if (up_flags & (copy_file_read | copy_file_write | delete_files)) {
        int result = getFileLists(msg);
        if (result != 1) {
            // The test for both bits has to come first, because -rw also satisfies each of the
            // single tests after it.
            code = EXIT_NO_FILE_LISTS;
        } else if ((up_flags & copy_file_read) && (up_flags & copy_file_write)) {
            result = localFileCopy(msg);
            if (result != 1) code = EXIT_COPY_FAILED;
        } else if (up_flags & copy_file_read) {
            result = writeFilesToPipe(msg);
            if (result != 1) code = EXIT_SEND_FAILED;
        } else if (up_flags & copy_file_write) {
            result = readFilesFromPipe(msg);
            if (result != 1) code = EXIT_RECEIVE_FAILED;
        } else {
            result = deleteFiles(msg);
            if (result != 1) code = EXIT_DELETE_FAILED;
        }
        // The daemon gets the outcome twice: `result` in the record and `code` as the exit status.
        // A failure to read the lists is acknowledged in the same way.
        dprintfx(D_MULTICLUSTER, "Sending acknowledgement(%d).\n", result);
        if (!sendAcknowledgement(result, msg))
            dprintfx(D_MULTICLUSTER | D_FULLDEBUG, "%s: Unable to send acknowledgement to Schedd.\n", label);
    }
    dprintfx(D_MULTICLUSTER, "Calling exit\n");
    exit(code);
}

// errorCode starts at 1 and is and-ed with each outcome, so one failure keeps it at 0.
int QvUserProxy::sendFlag(int flag) {
    output_stream->encode();
    int ok = output_stream->route(flag) && output_stream->endofrecord(TRUE) ? 1 : 0;
    errorCode &= ok;
    return ok;
}

// The text follows only a flag of 0; 1 and -1 travel alone. For -1, or when the flag could not be
// routed, the message goes to the log instead.
int QvUserProxy::sendAcknowledgement(int ack, const string& msg) {
    output_stream->encode();
    int ok = output_stream->route(ack);
    if (ack == 0 && ok) {
        dprintfx(D_MULTICLUSTER, "Sending acknowledgement message (%s).\n", msg.c_str());
        string text = msg;
        ok = output_stream->route(text);
    } else if (ack != 1) {
        dprintfx(D_MULTICLUSTER | D_FULLDEBUG, "%s", msg.c_str());
    }
    // The && also reduces ok to 0 or 1, which the bitwise and into errorCode depends on.
    ok = ok && output_stream->endofrecord(TRUE);
    errorCode &= ok;
    return ok;
}

// Does nothing and succeeds unless a record has been read since the last skip. The flag is cleared
// first, so a second call cannot skip a record that nobody has read.
int QvUserProxy::nextInputRecord() {
    if (!input_record_read) return 1;
    input_record_read = false;
    input_stream->decode();
    int ok = input_stream->skiprecord() ? 1 : 0;
    errorCode &= ok;
    return ok;
}
