// qvuserproxy's process object: the short-lived program the job-queue
// daemon runs to touch a job owner's files with the owner's rights. The
// daemon starts it as root with -i over three pipes; it reads the owner's
// credential from its standard input, takes the owner's identity and
// executes itself again with -f. The second process, as the owner, sends
// or receives files, copies or deletes them, or parses the owner's job
// command file again, following the daemon record by record over its
// standard input and output (docs/user-proxy.md). One object per process
// (theQvUserProxy); everything runs on the main thread, and the process
// always ends through exit().
#ifndef QV_SCHEDD_USERPROXY_QV_USER_PROXY_H
#define QV_SCHEDD_USERPROXY_QV_USER_PROXY_H

#include <limits.h>
#include <signal.h>

#include "fwork/QvSingleNetProcess.h"
#include "fwork/Vector.h"
#include "util/String.h"

class FileDesc;
class QvStream;

class QvUserProxy : public QvSingleNetProcess {
public:
    enum copyfile_flag_bits {
        copy_file_init = 1,
        copy_file_function = 2,
        copy_file_read = 4,
        copy_file_write = 8,
        delete_files = 16,
        parse = 32,
    };
    // Exit codes the daemon reads after the conversation.
    enum exit_code {
        EXIT_DONE = 0,
        EXIT_NO_IDENTITY = 1,
        EXIT_USAGE = 2,
        EXIT_NO_READY_FLAG = 4,
        EXIT_NO_FILE_LISTS = 8,
        EXIT_COPY_FAILED = 10,
        EXIT_SEND_FAILED = 12,
        EXIT_RECEIVE_FAILED = 14,
        EXIT_SIGTERM = 15,
        EXIT_DELETE_FAILED = 16,
    };
    // The -p text fields' buffers; a field must leave room for its end.
    enum { FIELD_BYTES = 1024 };
    // The protocol level of the version line and of both streams.
    static const int PROTOCOL_LEVEL = 230;

    QvUserProxy();
    ~QvUserProxy() override;

    static QvUserProxy* theQvUserProxy;

    // ---- framework hooks, in slot order ----
    void startThreads() override;
    void exit(int code) override;
    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void usage() override;
    const char* myName() override { return "qvuserproxy"; }
    // config() made the printer; the framework's would reset its flags.
    void init_printer(int) override {}
    // The identity is the work's own (becomeUser), not the framework's.
    void init_userid() override {}

    // ---- the program's own ----
    // First process only: takes the owner's identity from the credential on
    // standard input and executes the second process. Returns only on
    // failure, with the reason in `msg`.
    void becomeUser(string& msg);
    void initStdIO();
    void removeTmpFile();
    static void atExit();
    static void sigtermSignalHandler(int sig);

    // The conversation (docs/user-proxy.md). Each returns 1 on success, 0
    // on failure with the reason appended to `msg`, -1 on failure without
    // one; parseUsersJCF returns 0 or the exit code of its failure.
    int getFileLists(string& msg);
    int parseUsersJCF(string& msg);
    // Receives the job command file into a new "<prefix>XXXXXX" (users_jcf).
    int receiveUsersJCF(const string& prefix);
    int writeFilesToPipe(string& msg);
    int readFilesFromPipe(string& msg);
    // The file operations as the owner.
    int localFileCopy(string& msg);
    // Copies one file under a temporary name, renamed into place; throws
    // a QvError* (SEVERROR) naming `program`, both files and errno.
    void directCopy(const char* program, const string& source, const string& destination);
    int deleteFiles(string& msg);

    // Makes "<directory of `destination`>/<pid>.XXXXXX" exclusively with
    // `mode` (never through a link): the descriptor, or -1 with errno set
    // and the name tried in `name`.
    static int createTemporary(const string& destination, int mode, string& name);
    // The same for a fixed directory prefix ("/tmp/qv_proxy_UJCF.<pid>.").
    static int createTemporaryWithPrefix(const string& prefix, int mode, string& name);

    int errorCode = 1;
    int up_flags = 0;
    string tmp_name;
    char* users_jcf = nullptr;
    char* schedd_host = nullptr;
    char* submit_cwd = nullptr;
    char* executable_name = nullptr;
    int jobid = 0;
    int step_count = 0;
    int filter_tx_code = 0;
    volatile sig_atomic_t exit_status = 0;
    Vector<string> source_file_list;
    Vector<string> dest_file_list;
    Vector<string> delete_file_list;
    QvStream* input_stream = nullptr;
    FileDesc* input = nullptr;
    QvStream* output_stream = nullptr;
    FileDesc* output = nullptr;

private:
    // The work argument again, for the second process.
    string workArgument() const;
    int parseOptions(int argc, char** argv);
    int readParseFields(const char* text);
    // Writes one flag as a record; and-ed into errorCode. 1 or 0.
    int sendFlag(int flag);
    // Flag and message string as one record (a per-file or final answer).
    int sendAcknowledgement(int ack, const string& msg);
    // Moves past the daemon's record just read (once per record).
    int nextInputRecord();
    // The temporary file being written, as the signal handler sees it.
    void rememberTemporary(const string& name);
    void rememberJcf(const char* path);

    string program_path;
    bool input_record_read = false;
    // Fixed copies of tmp_name and users_jcf: a SIGTERM handler may only
    // unlink what it finds without the heap.
    static char tmp_name_fixed[PATH_MAX];
    static char users_jcf_fixed[PATH_MAX];
};

#endif
