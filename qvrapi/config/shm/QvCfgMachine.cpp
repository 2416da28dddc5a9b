/*
 * Adds two containers of configuration strings to the machine, one for values written with $(...)
 * and one for the rest, and carries them through a stream. They are sent after the base class's
 * data as two variables of their own, and on the way in the id picks the container, while other
 * ids go to QvMachine.
 */
#include "config/QvCfgMachine.h"

#include "config/ConfigStringContainer.h"
#include "fwork/QvStream.h"

QvCfgMachine::QvCfgMachine()
    : expandable(new ConfigStringContainer()), non_expandable(new ConfigStringContainer()) {
    (void)reserved;
    // One reference on each container is held for the life of the machine and given back in the
    // destructor.
    expandable->get_ref(__PRETTY_FUNCTION__);
    non_expandable->get_ref(__PRETTY_FUNCTION__);
}

QvCfgMachine::~QvCfgMachine() {
    expandable->rel_ref(__PRETTY_FUNCTION__);
    non_expandable->rel_ref(__PRETTY_FUNCTION__);
}

QvMachine* QvCfgMachine::allocateQvCfgMachine() { return new QvCfgMachine(); }

void QvCfgMachine::setConfigStrings(const KeywordValues& values) {
    expandable->clearAll();
    non_expandable->clearAll();
    for (const auto& entry : values) {
        // find gives an index, negative when absent: "$(HOME)/spool" matches at 0, so the test
        // must be >= 0. Such a value keeps its unexpanded text; the others store the final value.
        if (entry.second.raw.find("$(") >= 0)
            expandable->addStatement(entry.first, entry.second.raw);
        else
            non_expandable->addStatement(entry.first, entry.second.value);
    }
}

int QvCfgMachine::encode(QvStream& stream) {
    return QvMachine::encode(stream) &&
           route_variable(stream, QV_VarMachineExpandableConfigStrings, __PRETTY_FUNCTION__) &&
           route_variable(stream, QV_VarMachineNonExpandableConfigStrings, __PRETTY_FUNCTION__);
}

int QvCfgMachine::decode(QV_Specification id, QvStream& stream) {
    Element* into = nullptr;
    if (id == QV_VarMachineExpandableConfigStrings) into = expandable;
    if (id == QV_VarMachineNonExpandableConfigStrings) into = non_expandable;
    // Decodes into the container already held; `into` is a local copy of the pointer, so the
    // member itself is not reassigned.
    if (into != nullptr) return Element::route_decode(stream, into);
    return QvMachine::decode(id, stream);
}

Element* QvCfgMachine::fetch(QV_Specification id) {
    if (id == QV_VarMachineExpandableConfigStrings) return expandable;
    if (id == QV_VarMachineNonExpandableConfigStrings) return non_expandable;
    return QvMachine::fetch(id);
}
