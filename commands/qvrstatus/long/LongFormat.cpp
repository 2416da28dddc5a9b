#include "LongFormat.h"

#include <climits>

#include "cmdutil/CmdUtil.h"
#include "util/ByteFormat.h"
#include "util/TextFunctions.h"

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A size as a plain decimal number and its unit; negative as 0.
string sized(long long value, const char* unit) {
    string out(value < 0 ? 0LL : value);
    out += " ";
    out += unit;
    return out;
}

void timeLine(int number, const char* format, int when) {
    longLine(number, format, NLS_Time_r((time_t)when).c_str());
}

}  // namespace

void longLine(int number, const char* format, const char* value) {
    dprintfx(USER_MESSAGE, 16, number, format, orEmpty(value));
}

void longLine(int number, const char* format, int value) { dprintfx(USER_MESSAGE, 16, number, format, value); }

void longLine(int number, const char* format, long long value) { dprintfx(USER_MESSAGE, 16, number, format, value); }

void longLine(int number, const char* format, double value) { dprintfx(USER_MESSAGE, 16, number, format, value); }

long long largePageBytes(long long size, long long count) {
    if (size < 0) size = 0;
    if (count < 0) count = 0;
    long long bytes;
    if (__builtin_mul_overflow(size, count, &bytes)) return LLONG_MAX;
    return bytes;
}

void printLongSeparator() {
    dprintfx(USER_MESSAGE, 16, 74, "===============================================================================\n");
}

void DisplayConfigEntryLongFormat(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        printLongSeparator();
        return;
    }
    dprintfx(PLAIN_MESSAGE, "%s = %s\n", key, value);
}

void DisplayLongFormat(MACH_STATUS_LONG* record) {
    if (record == nullptr) {
        printLongSeparator();
        return;
    }
    const MACH_STATUS_LONG& r = *record;
    longLine(8, "Name                = %1$s\n", r.name);
    longLine(9, "Machine             = %1$s\n", r.full_name);
    longLine(294, "Machine Group       = %1$s\n", r.machine_group);
    longLine(10, "Arch                = %1$s\n", r.arch);
    longLine(11, "OpSys               = %1$s\n", r.op_sys);
    longLine(305, "Island              = %1$s\n", r.island);
    longLine(117, "VirtualMemory       = %1$s\n", sized(r.virt_mem, "kb").c_str());
    longLine(118, "Disk                = %1$s\n", sized(r.exe_disk, "kb").c_str());
    longLine(16, "KeyboardIdle        = %1$d\n", r.kbd_idle);
    longLine(119, "Tmp                 = %1$s\n", sized(r.tmp, "kb").c_str());
    longLine(18, "LoadAvg             = %1$f\n", r.load_avg);
    longLine(19, "ConfiguredClasses   = %1$s\n", r.config_classes);
    longLine(23, "Pool                = %1$s\n", r.pool_list);
    longLine(93, "FabricConnectivity  = %1$s\n", r.switchConnectivity);
    longLine(24, "Adapter             = %1$s\n", r.adapter_list);
    longLine(25, "Feature             = %1$s\n", r.feature_list);
    longLine(26, "Max_Starters        = %1$d\n", r.max_tasks);
    longLine(247, "Max_Dstg_Starters   = %1$d\n", r.max_dstg_tasks);
    longLine(132, "Prestarted_Starters = %1$d\n", r.prestarted_starters);
    longLine(131, "Total Memory        = %1$s\n", sized(r.total_real_mem, "mb").c_str());
    longLine(120, "Memory              = %1$s\n", sized(r.real_mem, "mb").c_str());
    longLine(121, "FreeRealMemory      = %1$s\n", sized(r.free_real_memory, "mb").c_str());
    longLine(128, "LargePageSize       = %1$s\n",
         r.large_page_size > 0 ? AbbreviatedByteFormat2(r.large_page_size).c_str() : "undefined");
    longLine(129, "LargePageMemory     = %1$s\n",
         AbbreviatedByteFormat2(largePageBytes(r.large_page_size, r.large_page_count)).c_str());
    longLine(130, "FreeLargePageMemory = %1$s\n",
         AbbreviatedByteFormat2(largePageBytes(r.large_page_size, r.large_page_free)).c_str());
    longLine(122, "PagesFreed          = %1$lld\n", r.pages_freed);
    longLine(123, "PagesScanned        = %1$lld\n", r.pages_scanned);
    longLine(124, "PagesPagedIn        = %1$lld\n", r.pages_paged_in);
    longLine(125, "PagesPagedOut       = %1$lld\n", r.pages_paged_out);
    longLine(99, "ConsumableResources = %1$s\n", r.consumable_res);
    timeLine(28, "ConfigTimeStamp     = %1$s\n", r.config_time_stamp);
    longLine(29, "Cpus                = %1$d\n", r.cpus);
    dprintfx(PLAIN_MESSAGE, "RSetSupportType     = %s\n", orEmpty(r.rset_sup_type));
    if (r.rset_sup_type != nullptr && strcmpx(r.rset_sup_type, "RSET_MCM_AFFINITY") == 0) {
        dprintfx(PLAIN_MESSAGE, "Mcms                = ");
        dprintfx(PLAIN_MESSAGE, "%s\n", orEmpty(r.mcms));
    }
    longLine(30, "Speed               = %1$f\n", r.speed);
    longLine(31, "Subnet              = %1$s\n", r.subnet);
    longLine(32, "MasterMachPriority  = %1$f\n", r.master_mach_prio);
    longLine(33, "CustomMetric        = %1$d\n", r.custom_metric);
    longLine(34, "StartdAvail         = %1$d\n", r.startd_avail);
    longLine(35, "State               = %1$s\n", r.startd_state);
    timeLine(36, "EnteredCurrentState = %1$s\n", r.entered_cur_state);
    longLine(37, "START               = %1$s\n", r.start_expr);
    longLine(38, "SUSPEND             = %1$s\n", r.suspend_expr);
    longLine(39, "CONTINUE            = %1$s\n", r.continue_expr);
    longLine(40, "VACATE              = %1$s\n", r.vacate_expr);
    longLine(41, "KILL                = %1$s\n", r.kill_expr);
    longLine(82, "Machine Mode        = %1$s\n", r.machine_mode);
    longLine(43, "ScheddAvail         = %1$d\n", r.schedd_avail);
    longLine(44, "ScheddState         = %1$s\n", r.schedd_state);
    longLine(45, "ScheddRunning       = %1$d\n", r.schedd_running);
    longLine(46, "Pending             = %1$d\n", r.schedd_pending);
    longLine(47, "Starting            = %1$d\n", r.schedd_starting);
    longLine(48, "Idle                = %1$d\n", r.schedd_idle);
    longLine(49, "Unexpanded          = %1$d\n", r.schedd_unexpanded);
    longLine(50, "Held                = %1$d\n", r.schedd_held);
    longLine(51, "Removed             = %1$d\n", r.schedd_removed);
    longLine(52, "RemovedPending      = %1$d\n", r.schedd_removed_pending);
    longLine(53, "Completed           = %1$d\n", r.schedd_completed);
    longLine(54, "TotalJobs           = %1$d\n", r.schedd_jobq);
    longLine(133, "Running Steps       = %1$s\n", r.step_ids);
    longLine(213, "SMT                 = %1$s\n", r.smt_state);
    longLine(253, "Region              = %1$s\n", r.region);
    timeLine(55, "TimeStamp           = %1$s\n", r.time_stamp);
    if (r.adapter_heartbeat_interval != 0) {
        longLine(249, "AdapterHBInterval   = %1$d\n", r.adapter_heartbeat_interval);
        longLine(250, "AdapterHBRetries    = %1$d\n", r.adapter_heartbeat_retries);
    }
    if (r.energy_aware_enabled != 0) {
        longLine(306, "Current Frequency   = %1$.2f GHZ\n", r.current_power_frequency / 1000000.0);
        longLine(307, "Supported Freq. List= %1$s\n", r.supported_power_frequency);
    }
}
