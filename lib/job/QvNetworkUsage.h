// QvNetworkUsage: one network a step's tasks use: which network, over
// which subsystem and protocol, how many instances, and the kind of
// network. A step holds its usages in order (Step::networkUsages), one
// reference on each; a usage is filled before it is added and then only
// read. The step's lock guards the list.
#ifndef QV_JOB_QV_NETWORK_USAGE_H
#define QV_JOB_QV_NETWORK_USAGE_H

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class QvNetworkUsage : public Context, public QvAllocatorSlot<QvNetworkUsage> {
public:
    enum subsystem_t { US = 0, IP = 1 };
    enum network_type_t { SWITCH_NETWORK = 0, ETHERNET_NETWORK = 1, MULTILINK_NETWORK = 2 };

    // Network 0 over IP on Ethernet, nothing counted; no reference taken.
    QvNetworkUsage();

    int sub_type() const override { return QV_NetworkUsageType; }

    long long networkId() const { return _network_id; }
    void networkId(long long id) { _network_id = id; }
    subsystem_t subsystem() const { return (subsystem_t)_subsystem; }
    // Its user-space mark follows: 1 for US, 0 for IP.
    void subsystem(subsystem_t s) {
        _subsystem = s;
        _user_space = s == US ? 1 : 0;
    }
    int userSpace() const { return _user_space; }
    const string& protocol() const { return _protocol; }
    void protocol(const string& p) { _protocol = p; }
    int instances() const { return _instances; }
    void instances(int n) { _instances = n; }
    network_type_t networkType() const { return (network_type_t)_network_type; }
    void networkType(network_type_t t) { _network_type = t; }
    int collectiveGroups() const { return _collective_groups; }
    void collectiveGroups(int n) { _collective_groups = n; }
    int immSendBuffers() const { return _imm_send_buffers; }
    void immSendBuffers(int n) { _imm_send_buffers = n; }
    // The usage's place in the list it was given in (0 for the first).
    int index() const { return _index; }
    void index(int i) { _index = i; }
    // The adapter windows, adapter memory and end points the usage needs;
    // 0 unless the maker knows them.
    int windowCount() const { return _window_count; }
    void windowCount(int n) { _window_count = n; }
    int adapterMemory() const { return _adapter_memory; }
    void adapterMemory(int n) { _adapter_memory = n; }
    int endpoints() const { return _endpoints; }
    void endpoints(int n) { _endpoints = n; }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/NetworkUsageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
