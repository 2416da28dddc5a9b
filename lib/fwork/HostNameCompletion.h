// The commands' completion of a host name typed by a user: a name the host
// map knows is the cluster's own name for that machine and stays as it is;
// any other name becomes the resolver's canonical name when it resolves
// (a short name gets its domain), and stays as typed when it does not.
#ifndef QV_FWORK_HOST_NAME_COMPLETION_H
#define QV_FWORK_HOST_NAME_COMPLETION_H

#include "util/String.h"

// Completes `name` in place; the process's host map is read.
void adjustHostName(string& name);

#endif
