#include "LongFormat.h"

#include <climits>

#include "cmdutil/CmdUtil.h"
#include "util/ByteFormat.h"
#include "util/TextFunctions.h"

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

void line(int number, const char* format, const char* value) {
    dprintfx(USER_MESSAGE, 16, number, format, orEmpty(value));
}

void line(int number, const char* format, int value) { dprintfx(USER_MESSAGE, 16, number, format, value); }

void line(int number, const char* format, long long value) { dprintfx(USER_MESSAGE, 16, number, format, value); }

void line(int number, const char* format, double value) { dprintfx(USER_MESSAGE, 16, number, format, value); }

// A size as a plain decimal number and its unit; negative as 0.
string sized(long long value, const char* unit) {
    string out(value < 0 ? 0LL : value);
    out += " ";
    out += unit;
    return out;
}

void timeLine(int number, const char* format, int when) {
    line(number, format, NLS_Time_r((time_t)when).c_str());
}

}  // namespace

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
    line(8, "Name                = %1$s\n", r.name);
    line(9, "Machine             = %1$s\n", r.full_name);
    line(294, "Machine Group       = %1$s\n", r.machine_group);
    line(10, "Arch                = %1$s\n", r.arch);
    line(11, "OpSys               = %1$s\n", r.op_sys);
    line(305, "Island              = %1$s\n", r.island);
    line(117, "VirtualMemory       = %1$s\n", sized(r.virt_mem, "kb").c_str());
    line(118, "Disk                = %1$s\n", sized(r.exe_disk, "kb").c_str());
    line(16, "KeyboardIdle        = %1$d\n", r.kbd_idle);
    line(119, "Tmp                 = %1$s\n", sized(r.tmp, "kb").c_str());
    line(18, "LoadAvg             = %1$f\n", r.load_avg);
    line(19, "ConfiguredClasses   = %1$s\n", r.config_classes);
    line(23, "Pool                = %1$s\n", r.pool_list);
    line(93, "FabricConnectivity  = %1$s\n", r.switchConnectivity);
    line(24, "Adapter             = %1$s\n", r.adapter_list);
    line(25, "Feature             = %1$s\n", r.feature_list);
    line(26, "Max_Starters        = %1$d\n", r.max_tasks);
    line(247, "Max_Dstg_Starters   = %1$d\n", r.max_dstg_tasks);
    line(132, "Prestarted_Starters = %1$d\n", r.prestarted_starters);
    line(131, "Total Memory        = %1$s\n", sized(r.total_real_mem, "mb").c_str());
    line(120, "Memory              = %1$s\n", sized(r.real_mem, "mb").c_str());
    line(121, "FreeRealMemory      = %1$s\n", sized(r.free_real_memory, "mb").c_str());
    line(128, "LargePageSize       = %1$s\n",
         r.large_page_size > 0 ? AbbreviatedByteFormat2(r.large_page_size).c_str() : "undefined");
    line(129, "LargePageMemory     = %1$s\n",
         AbbreviatedByteFormat2(largePageBytes(r.large_page_size, r.large_page_count)).c_str());
    line(130, "FreeLargePageMemory = %1$s\n",
         AbbreviatedByteFormat2(largePageBytes(r.large_page_size, r.large_page_free)).c_str());
    line(122, "PagesFreed          = %1$lld\n", r.pages_freed);
    line(123, "PagesScanned        = %1$lld\n", r.pages_scanned);
    line(124, "PagesPagedIn        = %1$lld\n", r.pages_paged_in);
    line(125, "PagesPagedOut       = %1$lld\n", r.pages_paged_out);
    line(99, "ConsumableResources = %1$s\n", r.consumable_res);
    timeLine(28, "ConfigTimeStamp     = %1$s\n", r.config_time_stamp);
    line(29, "Cpus                = %1$d\n", r.cpus);
    dprintfx(PLAIN_MESSAGE, "RSetSupportType     = %s\n", orEmpty(r.rset_sup_type));
    if (r.rset_sup_type != nullptr && strcmpx(r.rset_sup_type, "RSET_MCM_AFFINITY") == 0) {
        dprintfx(PLAIN_MESSAGE, "Mcms                = ");
        dprintfx(PLAIN_MESSAGE, "%s\n", orEmpty(r.mcms));
    }
    line(30, "Speed               = %1$f\n", r.speed);
    line(31, "Subnet              = %1$s\n", r.subnet);
    line(32, "MasterMachPriority  = %1$f\n", r.master_mach_prio);
    line(33, "CustomMetric        = %1$d\n", r.custom_metric);
    line(34, "StartdAvail         = %1$d\n", r.startd_avail);
    line(35, "State               = %1$s\n", r.startd_state);
    timeLine(36, "EnteredCurrentState = %1$s\n", r.entered_cur_state);
    line(37, "START               = %1$s\n", r.start_expr);
    line(38, "SUSPEND             = %1$s\n", r.suspend_expr);
    line(39, "CONTINUE            = %1$s\n", r.continue_expr);
    line(40, "VACATE              = %1$s\n", r.vacate_expr);
    line(41, "KILL                = %1$s\n", r.kill_expr);
    line(82, "Machine Mode        = %1$s\n", r.machine_mode);
    line(43, "ScheddAvail         = %1$d\n", r.schedd_avail);
    line(44, "ScheddState         = %1$s\n", r.schedd_state);
    line(45, "ScheddRunning       = %1$d\n", r.schedd_running);
    line(46, "Pending             = %1$d\n", r.schedd_pending);
    line(47, "Starting            = %1$d\n", r.schedd_starting);
    line(48, "Idle                = %1$d\n", r.schedd_idle);
    line(49, "Unexpanded          = %1$d\n", r.schedd_unexpanded);
    line(50, "Held                = %1$d\n", r.schedd_held);
    line(51, "Removed             = %1$d\n", r.schedd_removed);
    line(52, "RemovedPending      = %1$d\n", r.schedd_removed_pending);
    line(53, "Completed           = %1$d\n", r.schedd_completed);
    line(54, "TotalJobs           = %1$d\n", r.schedd_jobq);
    line(133, "Running Steps       = %1$s\n", r.step_ids);
    line(213, "SMT                 = %1$s\n", r.smt_state);
    line(253, "Region              = %1$s\n", r.region);
    timeLine(55, "TimeStamp           = %1$s\n", r.time_stamp);
    if (r.adapter_heartbeat_interval != 0) {
        line(249, "AdapterHBInterval   = %1$d\n", r.adapter_heartbeat_interval);
        line(250, "AdapterHBRetries    = %1$d\n", r.adapter_heartbeat_retries);
    }
    if (r.energy_aware_enabled != 0) {
        line(306, "Current Frequency   = %1$.2f GHZ\n", r.current_power_frequency / 1000000.0);
        line(307, "Supported Freq. List= %1$s\n", r.supported_power_frequency);
    }
}
