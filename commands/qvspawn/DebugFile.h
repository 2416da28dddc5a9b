// The file qvspawn writes its messages to when QV_COMMAND_DEBUG is set:
// "<TMPDIR, else /tmp>/<program>.<pid>.XXXXXX", made fresh (never a file
// or link someone put there before), mode 0600, opened for appending.
#ifndef QV_COMMANDS_QVSPAWN_DEBUG_FILE_H
#define QV_COMMANDS_QVSPAWN_DEBUG_FILE_H

#include <cstdio>
#include <string>

#include "util/PrinterToFile.h"

// The open stream, its name in `path`; null when no file could be made.
FILE* openDebugFile(const std::string& program, std::string& path);

// A printer object over the debug file; the stream is open already and
// stays open to the end of the process.
class DebugFilePrinter : public PrinterToFile {
public:
    DebugFilePrinter(FILE* stream, const char* name) : PrinterToFile(stream, name, 0) {}
    int open(char*) override { return 0; }
};

#endif
