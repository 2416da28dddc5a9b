// What a start daemon reports (20) as the tests' fake start daemons code
// it: the machine group instance, then the machine record, under the route
// word of a start daemon's report to the resource manager.
#ifndef QV_RESMGR_STARTD_REPORT_RECORD_H
#define QV_RESMGR_STARTD_REPORT_RECORD_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/QvMachine.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"

namespace qvharness {

struct Report {
    const char* state = "Idle";
    int config_time = 1;
    int cpus = 4;
    long memory = 4096;        // megabytes
    long total_memory = 4096;  // with large pages
    long swap = 0;             // kilobytes
    long large_pages = 0;
    long large_page_size = 0;  // bytes
};

// A start daemon's report as it codes it for us: its instance, then its
// machine.
inline std::vector<unsigned char> startdRecord(const std::string& host, const Report& r) {
    QvMachineGroupInstance instance;
    instance.set_cpus(r.cpus);
    instance.set_real_memory(r.memory);
    instance.set_swap_space(r.swap);
    QvMachine machine;
    machine.setName(host.c_str());
    machine.set_startd_state(r.state);
    machine.set_startd_configtime(r.config_time);
    machine.set_cpus(r.cpus);
    machine.set_real_memory(r.memory);
    machine.set_total_real_memory(r.total_memory);
    machine.set_swap_space(r.swap);
    machine.set_large_page_count(r.large_pages);
    machine.set_large_page_size(r.large_page_size);
    datum data{nullptr, 0};
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactStartd, QV_XactResd, StartdInfoTransaction));
        EXPECT_EQ(1, instance.route(stream));
        EXPECT_EQ(1, machine.route(stream));
        EXPECT_EQ(1, stream.close());
    }
    std::vector<unsigned char> bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

}  // namespace qvharness

#endif
