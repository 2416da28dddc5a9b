// The configurator's machine: a QvMachine that also carries its
// configuration strings, the expandable ones (values written with $(...))
// and the others, coded under their machine field ids. The configurator
// installs it as the machine allocator, so every machine it makes is one.
// Owns its two containers; guarded like any QvMachine (its lock).
#ifndef QV_CONFIG_QV_CFG_MACHINE_H
#define QV_CONFIG_QV_CFG_MACHINE_H

#include "config/ConfigValue.h"
#include "config/QvMachine.h"

class ConfigStringContainer;

class QvCfgMachine : public QvMachine {
public:
    QvCfgMachine();
    ~QvCfgMachine() override;
    const char* type_name() const override { return "QvCfgMachine"; }

    // The allocator the configurator installs (Machine::install).
    static QvMachine* allocateQvCfgMachine();

    ConfigStringContainer& expandableConfigStrings() { return *expandable; }
    ConfigStringContainer& nonExpandableConfigStrings() { return *non_expandable; }
    // Fills both from a stanza's values: a value whose written text holds
    // "$(" goes, as written, to the expandable strings; the others, as
    // expanded, to the non-expandable ones.
    void setConfigStrings(const KeywordValues& values);

    int encode(QvStream& stream) override;
    int decode(QV_Specification id, QvStream& stream) override;
    Element* fetch(QV_Specification id) override;
    using Context::fetch;

private:
    void* reserved = nullptr;  // kept null
    ConfigStringContainer* expandable;
    ConfigStringContainer* non_expandable;
};

#endif
