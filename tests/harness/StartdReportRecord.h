// What a start daemon reports (20) as the tests' fake start daemons code
// it: the machine group instance, then the machine record, under the route
// word of a start daemon's report to the resource manager (or to its
// region manager, `destination`). A test tool.
#ifndef QV_TESTS_HARNESS_STARTD_REPORT_RECORD_H
#define QV_TESTS_HARNESS_STARTD_REPORT_RECORD_H

#include <string>
#include <vector>

#include "MachineRecord.h"
#include "fwork/RouteDaemon.h"

namespace qvharness {

// An adapter of a report: `kind` is its QV_Type (a plain adapter, an
// aggregate, a switch adapter or a kind below it). Switch kinds carry the
// network and fabric values, an HFI adapter its collective groups, an
// aggregate the adapters it manages.
struct ReportAdapter {
    int kind = 0;
    std::string name;
    std::string network_type = "ethernet";
    std::string interface_name;
    std::string address;
    unsigned long long network_id = 0;
    std::vector<int> connectivity;
    int collective_groups = 0;
    std::vector<ReportAdapter> managed;
};

// A consumable resource of a report, at `amount` for all three amounts.
struct ReportResource {
    std::string name;
    long long amount = 0;
};

// A multi-chip module of a report: its number, CPUs and free CPUs.
struct ReportMcm {
    int id = 0;
    std::vector<int> cpus;
    std::vector<int> free_cpus;
};

struct Report {
    const char* state = "Idle";
    int config_time = 1;
    int cpus = 4;
    long memory = 4096;        // megabytes
    long total_memory = 4096;  // with large pages
    long swap = 0;             // kilobytes
    long large_pages = 0;
    long large_page_size = 0;  // bytes
    int running = 0;           // tasks running
    double load = 0;           // load average
    int idle = 0;              // keyboard idle, seconds
    const char* arch = "";
    const char* opsys = "";
    long disk = 0;             // kilobytes
    int supernode = -1;
    // The job-queue daemon's values the record carries as well (a machine
    // record carries the whole machine); null: none reported.
    const ScheddReport* schedd = nullptr;
    // The record carries the machine's full adapter list: one interface
    // "eth0" with `address` and netmask 255.0.0.0.
    bool full_adapter_list = false;
    std::string address = "10.0.0.1";
    // Adapters of any kind, after the interface above when that is asked.
    std::vector<ReportAdapter> adapters;
    // The processor state (QvMachine::SmtState; -1 not supported), the
    // current and supported frequencies (kHz) and the subnet.
    int smt = -1;
    int current_frequency = 0;
    std::vector<int> frequencies;
    std::string subnet;
    long large_page_free = 0;
    long free_memory = 0;  // megabytes
    long tmp = 0;          // kilobytes
    std::vector<std::string> steps;  // the steps the start daemon runs
    // Consumable resources (a resource manager keeps its configuration's),
    // the CPU numbers of the machine and the free ones, and its MCMs.
    std::vector<ReportResource> resources;
    std::vector<int> all_cpus;
    std::vector<int> free_cpus;
    std::vector<ReportMcm> mcms;
};

// A start daemon's report as it codes it for us: its instance, then its
// machine (the opaque's bytes, record marks and all); empty when the
// library could not code it.
std::vector<unsigned char> startdRecord(const std::string& host, const Report& r, int destination = QV_XactResd);

}  // namespace qvharness

#endif
