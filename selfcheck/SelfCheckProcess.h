// What the two self-check processes share: a QvNetProcess on built-in
// defaults that plays this machine on 127.0.0.1 (it reads no configuration
// and makes the host map in memory, so no installation or file is needed), logs to a file of the
// run's folder and retries its queues after short pauses. A subclass sets
// the port and the log before initialize runs and fills its command table.
#ifndef QV_SELFCHECK_SELF_CHECK_PROCESS_H
#define QV_SELFCHECK_SELF_CHECK_PROCESS_H

#include <string>

#include "fwork/QvNetProcess.h"

class SelfCheckProcess : public QvNetProcess {
public:
    // The name both processes go by: the system's host name when it is a
    // valid host name, else "localhost".
    static std::string loopbackHostName();
    static const char* loopbackAddress() { return "127.0.0.1"; }

    // The host map "127.0.0.1 <name>", the host name, then the framework's
    // initialize.
    int initialize(int argc, char** argv) override;

    const char* myName() override { return "qvselfcheck"; }
    int netprocessStreamPort() override { return stream_port; }
    void form_logfilename(string& name) override { name = log_file.c_str(); }
    string get_debugflags() override { return string("D_ALWAYS D_FULLDEBUG"); }
    // Pauses of 100 ms doubling to 400 ms: a peer that comes up is reached
    // within half a second.
    int queueRetryDelay() override { return 100; }
    int queueRetryMaxDelay() override { return 400; }

protected:
    SelfCheckProcess() : QvNetProcess(1) { useBuiltInDefaults(); }

    int stream_port = 0;
    std::string log_file;
};

#endif
