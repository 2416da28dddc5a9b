// The traversal of every task instance of a list of nodes (a step's node
// list): Node::traverseTaskInstances on every node in list order. The
// caller holds the step's lock for the walk.
#ifndef QV_JOB_TASK_TRAVERSAL_H
#define QV_JOB_TASK_TRAVERSAL_H

#include "job/GenericFunctor.h"
#include "job/Node.h"
#include "util/ContextList.h"
#include "util/LastCallResult.h"

// Answers the result for the last node, R() (0) for no nodes.
template <class F, class NodeList>
typename F::result_type traverseTaskInstances(NodeList& nodes, F& functor) {
    return lastCallResult<typename F::result_type>(
        nodes, [&functor](Node& n) { return n.traverseTaskInstances(functor); });
}

#endif
