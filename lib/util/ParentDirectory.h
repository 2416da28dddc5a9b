// Whether a file may be made at a path: its parent directory exists, is a
// directory, and the caller may write and search it. The calls go through
// the process's Env, so tests can fail them.
#ifndef QV_UTIL_PARENT_DIRECTORY_H
#define QV_UTIL_PARENT_DIRECTORY_H

#include <sys/types.h>

// 0, or the errno that stops the creation (ENOTDIR for a parent that is no
// directory). `mode` is the mode the file would get; it does not change the
// answer.
int checkParentDirectory(const char* path, mode_t mode);

#endif
