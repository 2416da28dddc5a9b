// What qvrqueue holds for its one run: the resource manager it reads from,
// the invoking user, and the options its listings read.
#ifndef QV_COMMANDS_QVRQUEUE_QUEUE_GLOBALS_H
#define QV_COMMANDS_QVRQUEUE_QUEUE_GLOBALS_H

#include "util/String.h"

class Machine;
class QvrHandle;
class ResourceManagerApiProcess;

extern QvrHandle* rm_handle;
extern ResourceManagerApiProcess* api_process;
// The resource manager host: the first of the configured list, replaced by
// the one the API process talks to when it names one.
extern char* activeResd;
extern Machine* MyMachine;
extern string UserName;
extern char* User_Name;
extern int UserIsAdministrator;

extern int Cmd_Debug;  // -D: a line for each step dropped
extern int W_option;   // -W: columns grow to their widest entry
// 1 unless -h, -u or a job list narrowed the query: the trailer's wording.
extern int query_all_jobs;
extern char** Host_List;
extern int Host_List_len;
// 1 until the listing meets its first step.
extern int first_trip;

#endif
