// The configuration object of an API process: a QvConfig with no hooks of
// the programs that publish the configuration.
#ifndef QV_API_QV_CONFIG_API_H
#define QV_API_QV_CONFIG_API_H

#include "config/QvConfig.h"

class QvConfigApi : public QvConfig {
public:
    QvConfigApi() = default;
    ~QvConfigApi() override = default;
};

#endif
