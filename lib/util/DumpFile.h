// A daemon's diagnostic dumps ("SCHEDD.QvStep", "MASTER.Locks", ...)
// go to its log directory, never to a shared folder: the file is replaced
// (truncated), created 0600, and a symbolic link at its path is refused
// rather than followed.
#ifndef QV_UTIL_DUMP_FILE_H
#define QV_UTIL_DUMP_FILE_H

#include <stdio.h>

#include "util/String.h"

class DumpFile {
public:
    // The path of dump `name` in `directory` ("" : the current directory).
    static string path(const string& directory, const char* name);
    // Opens it for writing; null (logged, with errno kept) when it cannot.
    static FILE* open(const string& directory, const char* name);
};

#endif
