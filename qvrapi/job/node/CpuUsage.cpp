#include "job/CpuUsage.h"

#include "sdo/Elements.h"

Element* QvCpuSetCoding::fetch(const BitVector& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    for (int bit = 0; bit < v.size(); bit++)
        if (v.test(bit)) array->insert(Element::allocate_int(bit));
    return array;
}

int QvCpuSetCoding::insert(BitVector& v, Element* e) {
    if (e == nullptr || e->type() != QV_ArrayType) return 0;
    ArrayElement* array = static_cast<ArrayElement*>(e);
    int highest = -1;
    for (int i = 0; i < array->size(); i++) {
        int bit;
        Element* member = array->at(i);
        if (member == nullptr || member->type() != QV_IntegerType || !member->to_int(bit)) return 0;
        if (bit < 0 || bit >= MAX_CPUS) return 0;
        if (bit > highest) highest = bit;
    }
    BitVector read(highest + 1);
    for (int i = 0; i < array->size(); i++) {
        int bit = 0;
        array->at(i)->to_int(bit);
        read.set(bit);
    }
    v = read;
    return 1;
}

int QvCpuSetCoding::decode(BitVector& v, QvStream& stream) {
    return qv_decode_plain(stream, [](Element* e, void* m) { return insert(*static_cast<BitVector*>(m), e); }, &v);
}

int CpuUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS CpuUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/CpuUsageFields.h"
#include "sdo/FieldTableDefinition.h"
