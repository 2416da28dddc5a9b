// Finding the local master process to signal: the configurator runs as
// root, so it signals only a process that runs as root and whose
// executable is the installation's master program, a file only root can
// have made or changed, never one that merely carries the program's name
// on its command line.
#ifndef QV_CONFIG_MASTER_PROCESS_H
#define QV_CONFIG_MASTER_PROCESS_H

#include <sys/types.h>

// The lowest pid whose /proc/<pid>/exe is `program` (resolved), whose
// executable is owned by root and writable by neither group nor others,
// and whose real and effective uids are 0; with `program` null or empty,
// whose executable's file name is "Quivr_master". 0 when there is none.
pid_t findMasterProcess(const char* program);

// Whether `pid` is such a process: its executable is `program` (resolved;
// with `program` null or empty, a file named "Quivr_master"), owned by root
// and writable by neither group nor others, and it runs as root.
bool isMasterProcess(pid_t pid, const char* program);

#endif
