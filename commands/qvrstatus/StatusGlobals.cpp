/*
 * Defines the one copy of the state that the command's parts share, with the values a run starts
 * from.
 */
#include "StatusGlobals.h"

StatusCommandLine commandLine;

int Cmd_Debug = 0;
int W_option = 0;
int T_option = 0;
int ShortFormat_wide = 0;
int F_FORMAT_virt_mem_64 = 0, F_FORMAT_real_mem_64 = 0, F_FORMAT_exe_disk_64 = 0, F_FORMAT_load_avg_large = 0;

int resources_from_startd = 0, resource_generated = 0, some_startd_is_down = 0;
ResourceManagerApiProcess* api_process = nullptr;
string ResourceManager;
char* activeResd = nullptr;
