// The configuration object of a program that reads its configuration once
// at start-up (the starter): it is up to date while the configuration in
// force is the latest read.
#ifndef QV_CONFIG_QV_CONFIG_START_H
#define QV_CONFIG_QV_CONFIG_START_H

#include "config/QvConfig.h"

class QvConfigStart : public QvConfig {
public:
    int isUptoDate() override { return QvConfig::isConfigUptoDate(); }
};

#endif
