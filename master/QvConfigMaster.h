// The master's configuration object: a QvConfig with the raw configuration
// buffers of a database source, which the master hands to the hosts that
// ask for them. The list is null until a database source fills it; the
// object owns it.
#ifndef QV_MASTER_QV_CONFIG_MASTER_H
#define QV_MASTER_QV_CONFIG_MASTER_H

#include "config/QvConfig.h"
#include "fwork/Vector.h"
#include "fwork/NetStream.h"

class QvConfigMaster : public QvConfig {
public:
    QvConfigMaster() {}
    ~QvConfigMaster() override { delete raw_config; }

    Vector<datum>* rawConfig() const { return raw_config; }
    // Takes `buffers` (owned from now on), replacing any earlier list.
    void setRawConfig(Vector<datum>* buffers) {
        delete raw_config;
        raw_config = buffers;
    }

private:
    Vector<datum>* raw_config = nullptr;  // owned
};

#endif
