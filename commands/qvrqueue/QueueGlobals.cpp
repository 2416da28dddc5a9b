/*
 * Defines the command's shared state with its starting values, as they stand before any option is
 * read.
 */
#include "QueueGlobals.h"

QvrHandle* rm_handle = nullptr;
ResourceManagerApiProcess* api_process = nullptr;
char* activeResd = nullptr;
Machine* MyMachine = nullptr;
string UserName;
char* User_Name = nullptr;
int UserIsAdministrator = 0;

int Cmd_Debug = 0;
int W_option = 0;
int query_all_jobs = 1;
char** Host_List = nullptr;
int Host_List_len = 0;
int first_trip = 1;
