// The failure report (code 102) a node sends to the originator of a
// delivery when it could not answer its parent, queued on the originator's
// stream queue at the port of the originator's daemon kind.
#ifndef QV_FWORK_HIER_HIERARCHICAL_FAILURE_OUT_H
#define QV_FWORK_HIER_HIERARCHICAL_FAILURE_OUT_H

#include "HierarchicalWire.h"

// Queues the report for `frame`'s originator; 1 when queued.
int queueHierarchicalFailureReport(const HierarchicalFrame& frame, const HierarchicalFailures& failures);

#endif
