// The stanza of a group's defaults and limits. Filled and shared as every QvStanza; the
// configuration's stanza store holds one reference on each.
#ifndef QV_CONFIG_QV_GROUP_H
#define QV_CONFIG_QV_GROUP_H

#include "config/QvStanza.h"

class QvGroup : public QvStanza {
public:
    QvGroup() : QvStanza(StanzaGroup) {}
    const char* type_name() const override { return "QvGroup"; }
};

#endif
