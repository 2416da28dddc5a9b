/*
 * Fills a machine group instance and a machine from a plain description and codes them, in that
 * order, through one memory stream under a single route word. One helper makes adapters and calls
 * itself for the members of an aggregate; another turns CPU number lists into bit sets. The result
 * is a copy of the stream's bytes, or empty when a coding step fails.
 */
#include "StartdReportRecord.h"

#include <cstdlib>

#include "config/QvAdapter.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroupInstance.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "sdo/ContextFactory.h"

namespace qvharness {

namespace {

// The factory picks the class from the kind, and the casts below follow what the made object says
// of itself. Null when the factory gives nothing; the callers then leave that adapter out.
QvAdapter* madeAdapter(const ReportAdapter& a) {
    QvAdapter* adapter = static_cast<QvAdapter*>(ContextFactory::allocate(a.kind));
    if (adapter == nullptr) return nullptr;
    adapter->adapterName(a.name.c_str());
    adapter->networkType(a.network_type.c_str());
    adapter->interfaceName(a.interface_name.c_str());
    if (!a.address.empty()) adapter->interfaceAddress(AfInet, a.address.c_str(), "255.255.255.0");
    if (adapter->isKindOf(QV_SwitchAdapterType)) {
        QvSwitchAdapter* fabric = static_cast<QvSwitchAdapter*>(adapter);
        fabric->networkId(a.network_id);
        fabric->fabricConnectivity(a.connectivity);
    }
    // Asks for this exact type, where the switch test above also admits kinds derived from it.
    if (adapter->sub_type() == QV_HFIAdapterType) static_cast<QvHFIAdapter*>(adapter)->collectiveGroups(a.collective_groups);
    // Managed entries of an adapter that is no aggregate are ignored; an aggregate inside an
    // aggregate recurses.
    if (adapter->isAggregate())
        for (const ReportAdapter& m : a.managed) {
            QvAdapter* member = madeAdapter(m);
            if (member != nullptr) static_cast<QvAggregateAdapter*>(adapter)->addMemberAdapter(member);
        }
    return adapter;
}

// The size is the highest number plus one, so that each number has its bit: 0, 2 and 5 give a set
// of size 6. An empty list gives size 0. Numbers must not be negative.
BitVector cpuSet(const std::vector<int>& numbers) {
    int size = 0;
    for (int n : numbers) size = n + 1 > size ? n + 1 : size;
    BitVector set(size);
    for (int n : numbers) set.set(n);
    return set;
}

}  // namespace

std::vector<unsigned char> startdRecord(const std::string& host, const Report& r, int destination) {
    QvMachineGroupInstance instance;
    // CPUs, memory and swap go into both objects, so the two parts of the record agree.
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
    for (const ReportAdapter& a : r.adapters) {
        QvAdapter* adapter = madeAdapter(a);
        if (adapter != nullptr) machine.addAdapter(adapter);
    }
    machine.set_smt_state(r.smt);
    machine.set_current_frequency(r.current_frequency);
    machine.set_supported_frequencies(r.frequencies);
    machine.set_subnet(r.subnet.c_str());
    machine.set_large_page_free(r.large_page_free);
    machine.set_free_real_memory(r.free_memory);
    machine.set_tmp(r.tmp);
    for (const std::string& step : r.steps) machine.append_step(step.c_str());
    for (const ReportResource& res : r.resources)
        machine.resourceList().entries().append(new QvResource(res.name.c_str(), res.amount, false));
    // Each set is sized by its own list: CPUs 0 to 3 with 0 and 1 free give sizes 4 and 2.
    machine.cpuManager().set(cpuSet(r.all_cpus), cpuSet(r.free_cpus));
    for (const ReportMcm& mcm : r.mcms) machine.mcmManager().add(new QvMcm(mcm.id, cpuSet(mcm.cpus), cpuSet(mcm.free_cpus)));
    datum data{nullptr, 0};
    bool ok;
    {
        // The inner block ends the stream's life before its buffer is read and freed below.
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactStartd, destination, StartdInfoTransaction));
        // The order is the record's layout; a failure skips the remaining steps.
        ok = instance.route(stream) == 1 && machine.route(stream) == 1 && stream.close() == 1;
    }
    std::vector<unsigned char> bytes;
    if (ok) bytes.assign(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

}  // namespace qvharness
