/*
 * Describes MCMs by an id and two CPU sets, walks the manager's list of them and codes that list
 * for transfer. A static object registers with ContextFactory how to make a QvMcm, and the list
 * coding is left to the counted-list template over the manager's entries.
 */
#include "config/McmManager.h"

#include "sdo/ContextFactory.h"

#define QV_FIELDS_CLASS QvMcm
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/McmFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

struct Allocator {
    Allocator() { ContextFactory::add_context_allocator(QV_McmType, []() -> Context* { return new QvMcm; }); }
} installed;

}  // namespace

QvMcm::QvMcm(int id, const BitVector& cpus, const BitVector& available) {
    mcm_id = id;
    mcm_cpus = cpus;
    available_cpus = available;
}

string& QvMcm::to_string(string& text, int line) const {
    text = "MCM";
    text += mcm_id;
    text += ": Cpus ";
    text += mcm_cpus.to_string();
    text += " Available ";
    text += available_cpus.to_string();
    if (line) text += "\n";
    return text;
}

QvMcm* McmManager::getFirstMCM(int& cursor) const {
    // One before the first index, because getNextMCM steps forward before it looks.
    cursor = -1;
    return getNextMCM(cursor);
}

QvMcm* McmManager::getNextMCM(int& cursor) const {
    // Null entries are passed over, and cursor stays on the entry returned so that the next call
    // goes on after it. With entries {null, A, B}, getFirstMCM returns A and leaves cursor at 1.
    while (++cursor < mcms.size())
        if (mcms.at(cursor) != nullptr) return mcms.at(cursor);
    return nullptr;
}

Element* QvMcmListCoding::fetch(const McmManager& v) {
    return v.count() == 0 ? nullptr : QvCountedListCoding<QvMcm>::fetch(v.entries());
}

int QvMcmListCoding::insert(McmManager& v, Element* e) { return QvCountedListCoding<QvMcm>::insert(v.entries(), e); }

int QvMcmListCoding::decode(McmManager& v, QvStream& stream) {
    return QvCountedListCoding<QvMcm>::decode(v.entries(), stream);
}
