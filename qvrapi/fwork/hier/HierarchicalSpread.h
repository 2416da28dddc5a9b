// One process's part of a delivery: the subtrees it sends the message to
// (the root's whole tree, or a node's children), each on a connection of
// its own, and the word of every destination of that part as the answers
// come in. Shared (std::shared_ptr) by its owner and by each send still
// under way, so a send that ends after the owner stopped waiting finds it;
// `mtx` guards everything that changes.
#ifndef QV_FWORK_HIER_HIERARCHICAL_SPREAD_H
#define QV_FWORK_HIER_HIERARCHICAL_SPREAD_H

#include <time.h>

#include <memory>
#include <vector>

#include "HierarchicalWire.h"
#include "fwork/HierarchicalTree.h"
#include "thread/Condition.h"
#include "thread/Mutex.h"

class HierarchicalSpread : public std::enable_shared_from_this<HierarchicalSpread> {
public:
    // A destination's word while nothing is known of it, and the words of
    // destinations outside this part.
    enum { PENDING = -1, OUTSIDE = -2 };

    // `frame` is the message as this process passes it on (its index,
    // stride and answer time are set per send).
    explicit HierarchicalSpread(const HierarchicalFrame& frame);

    // Sends the message to the subtree of `node`, whose answer must come
    // before `deadline` (monotonic). A machine that cannot be reached gets
    // HIC_COMM_ERROR and its children are sent to in its place.
    void send(HierarchicalTree::Subtree node, const timespec& deadline);
    // The subtree of `node` gets `word` (HIC_NOT_SEND below a failed node).
    void markSubtree(HierarchicalTree::Subtree node, int word);
    // The word of one destination of this part.
    void setWord(int index, int word);

    // Waits until every send has ended or the deadline has passed; then the
    // part is closed: destinations still pending get HIC_DELIVERY_TIMEOUT,
    // and what comes later changes nothing. The words of all destinations.
    std::vector<int> finish(const timespec& deadline);

    // A failure report about this delivery from `sender`: see
    // HierarchicalCommunique::failureReport.
    int report(const string& sender, const HierarchicalFailures& failures);

    // The outcomes of a send, from its transaction.
    void answered(HierarchicalTree::Subtree node, const HierarchicalFailures& failures);
    void unreachable(HierarchicalTree::Subtree node, const timespec& deadline);
    void noAnswer(HierarchicalTree::Subtree node);

    const HierarchicalFrame& frame() const { return message; }

private:
    // A send that ended (mtx held).
    void ended();
    bool isDestination(const string& name) const;

    const HierarchicalFrame message;
    Mutex mtx;
    Condition cnd;
    std::vector<int> words;
    int outstanding = 0;
    bool closed = false;
};

#endif
