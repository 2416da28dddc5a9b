// The stanza of a user's defaults and limits. Filled and shared as every QvStanza; the
// configuration's stanza store holds one reference on each.
#ifndef QV_CONFIG_QV_USER_H
#define QV_CONFIG_QV_USER_H

#include "config/QvStanza.h"

class QvUser : public QvStanza {
public:
    QvUser() : QvStanza(StanzaUser) {}
    const char* type_name() const override { return "QvUser"; }
};

#endif
