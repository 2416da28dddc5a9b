// The job-queue daemon's side of qvuserproxy (docs/user-proxy.md): starts
// the program for one piece of work on a job's files, hands it the job's
// credential, and drives it over its pipes, relaying file contents between
// a transaction stream (the other cluster's daemon) and the proxy, or
// having it copy, delete, or parse the job command file again as the owner.
//
// A caller constructs one, takes a reference, calls one entry point (the
// re-parse: spawnChild, then mergeJobObjects, then with a copy flag the
// input file operation on the same object) and releases its reference.
// Each entry point ends by stopping the child (childTermination), which
// hands a reference to a thread that waits for the child's exit. Results:
// 0 success; -1 a refusal that leaves the connection usable; -2 a
// communication failure or one the proxy reported; -3 (re-parse) the
// re-parsed job was not taken over. Every failure leaves its text in the
// caller's `message`. One transaction's thread uses the object.
#ifndef QV_SCHEDD_USER_PROXY_PROCESS_H
#define QV_SCHEDD_USER_PROXY_PROCESS_H

#include "fwork/Vector.h"
#include "thread/Semaphore.h"
#include "util/Process.h"
#include "util/String.h"

class Event;
class FileDesc;
class QvStream;
class WmJob;

class UserProxyProcess : public Process {
public:
    // The stream form: `stream` is the transaction stream to the other
    // cluster's daemon (not owned); `filter_code` selects the route word of
    // a re-parsed job (-1 for the file relays).
    UserProxyProcess(QvStream* stream, const char* options, WmJob* job, string& message, int filter_code);
    // The local form: no transaction stream.
    UserProxyProcess(const char* options, WmJob* job, string& message);

    int get_ref(const char* label);
    // The release that reaches 0 deletes the object.
    int rel_ref(const char* label);
    int display_ref() const { return ref_count; }

    // Starts "<BIN>/qvuserproxy -i <options>" over three pipes: 0 or -2.
    int spawnChild();
    // Sends the credential and reads the ready flag: 0 or -2.
    int giveChildIdentity();
    // Reads the ready flag: 1 ready, 0 not (message set).
    int childIsReady();
    // One acknowledgement; `func` is "copy" or "delete": 0, -1 or -2.
    int receiveAck(const char* func);

    // Transaction stream to the proxy, which writes the files.
    int receiveOutputFiles();
    int receiveInputFiles();
    int receiveFiles(Vector<string>& dest_file_list, int start_child);
    int transmitFilesToChild(Vector<string>& dest_file_list, int start_child);
    // The proxy reads the files, onto the transaction stream.
    int sendOutputFiles();
    int sendInputFiles();
    int sendFiles(Vector<string>& source_file_list);
    int transmitFilesFromChild(Vector<string>& source_file_list);
    // Copies inside this cluster: 0 or -2.
    int copyOutputFiles();
    int copyInputFiles(int start_child);
    int copyLocalFiles(Vector<string>& source_file_list, Vector<string>& dest_file_list, int start_child);
    int doCopyLocalFiles(Vector<string>& source_file_list, Vector<string>& dest_file_list, int start_child);
    // Removes the job's copies: 0 or -2; no child for an empty list.
    int deleteFiles();
    int deleteFiles(Vector<string>& file_vector);
    int doDeleteFiles(Vector<string>& file_vector);

    // The re-parse: sends the job command file `users_jcf`, reads the
    // proxy's verdict and merges the re-parsed job into the daemon's. With
    // `perform_copyfile` 1 the child stays running for the input file
    // operation that follows. 0, -1, -2 or -3.
    int mergeJobObjects(const char* users_jcf, int perform_copyfile);
    int sendUsersJCF(const string& users_jcf);
    int getJobObject();
    int routeJobObject();

    // Stops the child and hands a reference to a thread that waits for it.
    void childTermination();
    static void waitAndDeRef(void* proxy);

    // The child's standard input and output streams once spawned (tests).
    QvStream* childInput() const { return stdin_stream; }
    QvStream* childOutput() const { return stdout_stream; }

protected:
    ~UserProxyProcess() override;
    void initialize() override;
    void exec_failure() override;

private:
    void construct(const char* options, WmJob* job);
    // A message of the table, catalog set 57, replacing `message`.
    void say(int number, const char* format, ...);
    void sayAgain(const string& text);
    // A relay's QvError: -1 when it left both streams in step, else -2 with
    // the usability flags updated.
    int relayFailure(class QvError* error, const string& file, bool into_child, bool& stream_usable,
                     bool& pipes_usable);
    int finalResult(int result);
    const char* host() const { return my_machine.c_str(); }

    string& message;
    Semaphore ref_lock;
    int ref_count = 0;
    string my_machine;
    Event* _event = nullptr;
    string command_line;
    string argument_line;
    FileDesc** fvec;
    WmJob* job;
    int filter_tx_code = -1;
    QvStream* tx_stream = nullptr;
    QvStream* stdin_stream = nullptr;   // owned
    QvStream* stdout_stream = nullptr;  // owned
};

#endif
