/*
 * Holds and codes what one cluster keeps for a scale-across step, and releases it at the end. On
 * encoding, the stream's route flag decides which members go out: state, machines and dispatch
 * time pass through route_variable, while each map is written as its id followed by its datum.
 * decode recognises those two ids and fills the maps directly; the base class takes the rest. The
 * members share no lock here, so callers bring the step's lock.
 */
#include "WmClusterAttribute.h"

#include <cstdlib>
#include <cstring>

#include "config/QvMCluster.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "sdo/Elements.h"
#include "sdo/QvSpecification.h"
#include "util/Dprintf.h"

namespace {

const int JOB_STORE_ROUTE_WORD = 0x26000000;
const int JOB_QUERY_REPLY_ROUTE_WORD = 0x2100001f;

}  // namespace

WmClusterAttribute::~WmClusterAttribute() {
    freeMap(cluster_job_map, "SA: Freeing job map buffer.\n");
    freeMap(cluster_cred_map, "SA: Freeing cred map buffer.\n");
    // The label is the one mCluster takes its reference with, so get and release match in the
    // reference traces.
    if (mcluster != nullptr) mcluster->rel_ref("void WmClusterAttribute::mCluster(QvMCluster*)");
}

void WmClusterAttribute::mCluster(QvMCluster* cluster) {
    const char* label = "void WmClusterAttribute::mCluster(QvMCluster*)";
    // The new reference is taken before the old one is released, so setting the cluster already
    // held cannot drop its last reference.
    if (cluster != nullptr) cluster->get_ref(label);
    if (mcluster != nullptr) mcluster->rel_ref(label);
    mcluster = cluster;
}

void WmClusterAttribute::freeMap(datum*& map, const char* trace) {
    if (map == nullptr) return;
    dprintfx(D_MULTICLUSTER, "%s", trace);
    // replaceMap gets the bytes from malloc and the datum from new, so each is given back its own
    // way. The pointer is nulled through the reference, which makes a second call return at the
    // top.
    free(map->dptr);
    delete map;
    map = nullptr;
}

void WmClusterAttribute::replaceMap(datum*& map, const char* bytes, int size) {
    if (map == nullptr) map = new datum();
    free(map->dptr);
    map->dptr = nullptr;
    map->dsize = 0;
    // A size of zero or less leaves an empty datum in place, not a null map, so hasJobMap() then
    // answers true. `bytes` must not point into the old map, whose buffer is already freed here.
    if (size <= 0) return;
    map->dptr = static_cast<char*>(malloc(size));
    memcpy(map->dptr, bytes, size);
    map->dsize = size;
}

int WmClusterAttribute::routeMap(QvStream& stream, int id, datum* map) {
    int wire_id = id;
    // The id goes first, because the reader picks the map by it; when it fails the datum is not
    // attempted.
    int ok = stream.route(wire_id) && stream.route(*map);
    if (ok)
        dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id), (long)id,
                 __PRETTY_FUNCTION__);
    else
        dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                 dprintf_command(), specification_name(id), (long)id, __PRETTY_FUNCTION__);
    return ok;
}

int WmClusterAttribute::encode(QvStream& stream) {
    const char* label = "virtual int WmClusterAttribute::encode(QvStream&)";
    int word = stream.routeFlag();
    if (word == JOB_QUERY_REPLY_ROUTE_WORD) return route_variable(stream, QV_VarWmClusterAttributeMachines, label);
    // The result 1 means success with nothing written.
    if (word != JOB_STORE_ROUTE_WORD) return 1;
    int ok = route_variable(stream, QV_VarWmClusterAttributeState, label) &&
             route_variable(stream, QV_VarWmClusterAttributeMachines, label) &&
             route_variable(stream, QV_VarWmClusterDispatchTime, label);
    // A null map sends not even its id, while an existing map of size 0 does go out. Any earlier
    // failure leaves ok at 0 and skips both maps.
    if (ok && cluster_job_map != nullptr) ok = routeMap(stream, QV_VarWmClusterAttributeJobMap, cluster_job_map);
    if (ok && cluster_cred_map != nullptr) ok = routeMap(stream, QV_VarWmClusterAttributeCredMap, cluster_cred_map);
    return ok;
}

int WmClusterAttribute::decode(QV_Specification id, QvStream& stream) {
    datum** map = id == QV_VarWmClusterAttributeJobMap    ? &cluster_job_map
                  : id == QV_VarWmClusterAttributeCredMap ? &cluster_cred_map
                                                          : nullptr;
    if (map == nullptr) return QvClusterAttribute::decode(id, stream);
    // A map already held is reused; only the first read of an id creates the datum.
    if (*map == nullptr) *map = new datum();
    return stream.route(**map);
}

Element* WmClusterAttribute::fetch(QV_Specification id) {
    Element* value = nullptr;
    switch (id) {
    case QV_VarWmClusterAttributeState:
        value = Element::allocate_int(_state);
        break;
    case QV_VarWmClusterAttributeMachines:
        // This is the member set itself, not a newly allocated element like the two integers.
        value = &machineStatus();
        break;
    case QV_VarWmClusterDispatchTime:
        value = Element::allocate_int((int)dispatch_time);
        break;
    default:
        dprintfx(D_FULLDEBUG | D_CATALOG | D_NOHEADER, 32, 3,
                 "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n", dprintf_command(),
                 __PRETTY_FUNCTION__, specification_name(id), (long)id);
        break;
    }
    if (value == nullptr)
        dprintfx(D_FULLDEBUG | D_CATALOG | D_NOHEADER, 32, 4,
                 "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
                 dprintf_command(), __PRETTY_FUNCTION__, specification_name(id), (long)id);
    return value;
}

int WmClusterAttribute::insert(QV_Specification id, Element* value) {
    int v;
    // v is read only after to_int succeeded; a value that is no integer, or an unknown id, changes
    // nothing and still returns 1.
    if (value != nullptr && value->to_int(v)) {
        if (id == QV_VarWmClusterAttributeState) _state = (Step::state_code)v;
        else if (id == QV_VarWmClusterDispatchTime) dispatch_time = (time_t)v;
    }
    if (value != nullptr) value->deallocate();
    return 1;
}

bool WmClusterAttribute::moveMachineToFront(QvMachine* machine) {
    const char* label = "bool_t WmClusterAttribute::moveMachineToFront(QvMachine*)";
    MachineStatusSet& machines = machineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    QvMachine* first = machines.next(c);
    if (first == machine) return true;
    while (first != nullptr && first != machine) first = machines.next(c);
    if (first == nullptr) return false;
    Status* status = machines.attribute(c);
    // This reference keeps the Status alive while the set holds no entry for it. With machines A,
    // B, C and C asked for, C is deleted and reinserted with the same Status, giving C, A, B.
    status->get_ref(label);
    machines.delete_elem(machine, c);
    MachineStatusSet::cursor_t front = nullptr;
    machines.insert_first(*machine, status, front);
    status->rel_ref(label);
    return true;
}
