// The manager record files: one file per manager role in the cluster's log
// folder, naming the host that manages the role now. The master writes them
// when it learns of a new manager and removes them when it rereads its
// configuration; commands and daemons read them (ReadCmRec for the central
// manager). Each holds the host name as raw bytes, no line end, at most
// CM_RECORD_MAX bytes. A file is written aside and renamed over the old one,
// so a reader sees the old name or the new one, never a part; neither the
// file nor its aside copy is ever reached through a symbolic link (the
// master runs as root). Every call goes through Env::current().files(), and
// any thread may make it.
#ifndef QV_UTIL_MANAGER_RECORD_FILES_H
#define QV_UTIL_MANAGER_RECORD_FILES_H

#include "util/CmRecordFile.h"

// The file names beside CM_RECORD_FILE ("Quivr_CM").
extern const char* const RESD_RECORD_FILE;    // "Quivr_RESD"
extern const char* const REGMGR_RECORD_FILE;  // "Quivr_REGMGR"

// Each returns 0, or -1 with errno set (a null or empty folder: EINVAL).
// The writers keep the file's mode 0644.
int write_cm_rec(const char* dir, const char* name);
int write_resd_rec(const char* dir, const char* name);
int write_regmgr_rec(const char* dir, const char* name);
// A file that is not there counts as removed.
int remove_cm_rec(const char* dir);
int remove_resd_rec(const char* dir);
int remove_regmgr_rec(const char* dir);

// The writer and remover of any of the three names.
int writeManagerRecord(const char* dir, const char* file, const char* name);
int removeManagerRecord(const char* dir, const char* file);

#endif
