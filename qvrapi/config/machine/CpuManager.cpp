/*
 * Turns a pair of CPU sets into text, and into a two-element array and back. fetch builds the
 * array, insert checks and unpacks it, and decode reads one from a stream and hands it to insert.
 */
#include "config/CpuManager.h"

#include "sdo/Elements.h"

CpuManager::operator string() const {
    string text("(");
    text += avail_cpus.to_string();
    text += ",";
    text += all_cpus.to_string();
    text += ")";
    return text;
}

Element* QvCpuManagerCoding::fetch(const CpuManager& v) {
    if (v.cpusBArray().isEmpty() && v.availCpusBArray().isEmpty()) return nullptr;
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    // All CPUs go first and the available ones second, as insert reads them; the text form has
    // them the other way round.
    array->insert(QvCpuSetCoding::fetch(v.cpusBArray()));
    array->insert(QvCpuSetCoding::fetch(v.availCpusBArray()));
    return array;
}

int QvCpuManagerCoding::insert(CpuManager& v, Element* e) {
    if (e == nullptr || e->type() != QV_ArrayType) return 0;
    ArrayElement* array = static_cast<ArrayElement*>(e);
    // Unpacked into locals first, so a malformed array leaves v unchanged.
    BitVector all, available;
    if (array->size() != 2 || !QvCpuSetCoding::insert(all, array->at(0)) ||
        !QvCpuSetCoding::insert(available, array->at(1)))
        return 0;
    v.set(all, available);
    return 1;
}

int QvCpuManagerCoding::decode(CpuManager& v, QvStream& stream) {
    Element* e = nullptr;
    if (!Element::route_decode(stream, e) || e == nullptr) return 0;
    int ok = insert(v, e);
    Element::discard(e);
    return ok;
}
