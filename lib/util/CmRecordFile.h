// The central manager record: the file "Quivr_CM" in a directory, holding the
// central manager's host name as raw bytes (no terminator needed; a reader
// takes at most CM_RECORD_MAX of them). The master writes it, commands and
// daemons read it. Callers may run as root, so the file is never reached
// through a symbolic link, and no call changes the process's file creation
// mask (other threads share it).
#ifndef QV_UTIL_CM_RECORD_FILE_H
#define QV_UTIL_CM_RECORD_FILE_H

#include <cstdio>

// The record's file name, the one name every writer and reader uses.
extern const char* const CM_RECORD_FILE;
enum { CM_RECORD_MAX = 256 };

// Opens "<directory>/Quivr_CM" with an fopen mode ("r", "w", "a", each with
// "+" and "b" as fopen takes them): "w" and "a" create the file, "w"
// empties it. A file it creates gets mode 0644. Null for a null directory,
// a bad mode, a symbolic link at the path or any failure of the open. The
// caller closes the stream.
FILE* OpenCmFile(const char* directory, const char* mode);

// The host name of the record in `directory`: a heap copy (free() it) of its
// first CM_RECORD_MAX bytes up to the first NUL byte; "" for an empty file;
// null when the file cannot be opened or read.
char* ReadCmRec(const char* directory);

#endif
