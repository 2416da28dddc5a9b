// The one runner of the installation exits of the road between clusters
// (the cluster metric and the cluster user mapper): the configured command
// run as the administrator with three pipes, its standard input closed at
// once, one read of its standard output, its standard error logged.
#ifndef QV_SCHEDD_CLUSTER_EXIT_H
#define QV_SCHEDD_CLUSTER_EXIT_H

#include <vector>

#include "util/String.h"

class ClusterExit {
public:
    // The most of an exit's standard output that is read.
    enum { OUTPUT_LIMIT = 8192 };

    // What one run gave.
    struct Result {
        string output;        // the one read, terminated; empty when nothing came
        bool read_failed = false;
        int status = 0;       // the wait status
        int exit_code = 0;    // the status byte, 129 to 255 as negative
    };

    // The configured command tested as a path: exists, readable,
    // executable. 0, or -1 with errno of the first failing test.
    static int accessible(const string& command);

    // Runs `command` (the shell script) with `args` as its positional
    // parameters, as the administrator. 0 once the child ended (`result`
    // filled); -1 with errno when it was not started (EPERM: the
    // administrator is unknown, so nothing runs as root by accident).
    static int run(const string& command, const std::vector<string>& args, const char* label,
                   Result& result);

    // The text up to the first new line.
    static string firstLine(const string& output);
};

#endif
