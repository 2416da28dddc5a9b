// The stanza of a class of jobs, its limits and defaults. Filled and shared as every QvStanza; the
// configuration's stanza store holds one reference on each.
#ifndef QV_CONFIG_QV_CLASS_H
#define QV_CONFIG_QV_CLASS_H

#include "config/QvStanza.h"

class QvClass : public QvStanza {
public:
    QvClass() : QvStanza(StanzaClass) {}
    const char* type_name() const override { return "QvClass"; }
    // NICE: the nice increment of the class's steps (0 unset).
    int nice() const { return integer("NICE"); }
};

#endif
