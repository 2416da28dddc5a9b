// The job-queue daemon's configuration object; nothing of its own yet.
#ifndef QV_SCHEDD_QV_CONFIG_SCHEDD_H
#define QV_SCHEDD_QV_CONFIG_SCHEDD_H

#include "config/QvConfig.h"

class QvConfigSchedd : public QvConfig {
public:
    QvConfigSchedd() {}
};

#endif
