// A class a machine's start daemon runs steps of, with the number of its
// steps the machine's stanza lets run there at once (CLASS "name(count)").
#ifndef QV_CONFIG_QV_RUNCLASS_H
#define QV_CONFIG_QV_RUNCLASS_H

#include "util/String.h"

struct QvRunclass {
    string name;
    int max_jobs = 0;
};

#endif
