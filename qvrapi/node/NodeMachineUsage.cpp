#include "job/NodeMachineUsage.h"

#include "sdo/Elements.h"

void CpuUsageList::assign(const std::vector<CpuUsage*>& list) {
    std::vector<CpuUsage*> old;
    old.swap(_entries);
    _entries = list;
    for (CpuUsage* u : _entries)
        if (u != nullptr) u->get_ref(__PRETTY_FUNCTION__);
    for (CpuUsage* u : old)
        if (u != nullptr) u->rel_ref(__PRETTY_FUNCTION__);
}

Element* QvCpuUsageListCoding::fetch(const CpuUsageList& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    // The array takes a reference on each member and releases it when it
    // is deallocated, so the usages outlive the coding.
    for (CpuUsage* u : v.entries())
        if (u != nullptr) array->insert(u);
    return array;
}

int QvCpuUsageListCoding::insert(CpuUsageList& v, Element* e) {
    if (e == nullptr || e->type() != QV_ArrayType) return 0;
    ArrayElement* array = static_cast<ArrayElement*>(e);
    std::vector<CpuUsage*> list;
    for (int i = 0; i < array->size(); i++) {
        CpuUsage* u = dynamic_cast<CpuUsage*>(array->at(i));
        if (u == nullptr) return 0;
        list.push_back(u);
    }
    v.assign(list);
    return 1;
}

int QvCpuUsageListCoding::decode(CpuUsageList& v, QvStream& stream) {
    Element* e = nullptr;
    if (!Element::route_decode(stream, e) || e == nullptr) return 0;
    int ok = insert(v, e);
    e->deallocate();  // the list took its own references
    return ok;
}

int NodeMachineUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(NodeMachineUsage)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(NodeMachineUsage, name, member, coding)
#include "sdo/fields/NodeMachineUsageFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(NodeMachineUsage, nullptr)
