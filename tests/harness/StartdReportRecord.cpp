#include "StartdReportRecord.h"

#include <cstdlib>

#include "config/QvAdapter.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"

namespace qvharness {

std::vector<unsigned char> startdRecord(const std::string& host, const Report& r, int destination) {
    QvMachineGroupInstance instance;
    instance.set_cpus(r.cpus);
    instance.set_real_memory(r.memory);
    instance.set_swap_space(r.swap);
    QvMachine machine;
    machine.setName(host.c_str());
    machine.set_startd_state(r.state);
    machine.set_startd_configtime(r.config_time);
    machine.set_startd_running(r.running);
    machine.set_cpus(r.cpus);
    machine.set_real_memory(r.memory);
    machine.set_total_real_memory(r.total_memory);
    machine.set_swap_space(r.swap);
    machine.set_large_page_count(r.large_pages);
    machine.set_large_page_size(r.large_page_size);
    machine.set_load_average(r.load);
    machine.set_keyboard_idle(r.idle);
    machine.set_architecture(r.arch);
    machine.set_opsys(r.opsys);
    machine.set_disk(r.disk);
    machine.set_super_node(r.supernode);
    if (r.schedd != nullptr) setScheddValues(machine, *r.schedd);
    if (r.full_adapter_list) {
        QvAdapter* eth = new QvAdapter;
        eth->adapterName("eth0");
        eth->networkType("ethernet");
        eth->interfaceAddress(AfInet, r.address.c_str(), "255.0.0.0");
        machine.addAdapter(eth);
        machine.refreshAdapterList(1);
    }
    datum data{nullptr, 0};
    bool ok;
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactStartd, destination, StartdInfoTransaction));
        ok = instance.route(stream) == 1 && machine.route(stream) == 1 && stream.close() == 1;
    }
    std::vector<unsigned char> bytes;
    if (ok) bytes.assign(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

}  // namespace qvharness
