/*
 * Sends a delivery's frame to subtrees and collects one result word per destination. send() marks
 * a subtree PENDING, raises the outstanding count and queues a transaction on a connection of its
 * own. When that leaves its queue, it ends in answered(), noAnswer() or unreachable(), and each of
 * these lowers the count again. finish() waits for a count of 0 or the deadline and then closes
 * the spread, after which late results change no word. The mutex guards the words, the count and
 * the closed mark.
 */
#include "HierarchicalSpread.h"

#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvNetProcess.h"
#include "job/HierarchicalData.h"
#include "thread/MonotonicTime.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

using HierarchicalTree::Subtree;

namespace {

// The message to one subtree on a connection of its own (a queue made for
// it and given up once it is dropped), its answer read within the time the
// receiver was given.
class HierarchicalMessageOut : public OutboundTransAction {
public:
    // The shared pointer keeps the spread alive for a transaction that ends after finish() has
    // returned.
    HierarchicalMessageOut(std::shared_ptr<HierarchicalSpread> spread, Subtree node, int answer_ms,
                           const timespec& deadline)
        : OutboundTransAction(HierarchicalMessageCmd, SockStream), spread(std::move(spread)),
          node(node), answer_ms(answer_ms), deadline(deadline) {
        // Needs this->, as the parameter of the same name has been moved from.
        origin = (QV_RouteDaemon)this->spread->frame().origin;
        destination = (QV_RouteDaemon)this->spread->frame().destination_kind;
    }

    void do_command() override {
        // A copy for this subtree: index, stride and answer time differ from one send to the next,
        // the rest is the same.
        HierarchicalFrame frame = spread->frame();
        frame.index = node.index;
        frame.stride = node.stride;
        frame.answer_ms = answer_ms;
        stream->encode();
        status = frame.route(*stream) && stream->endofrecord(TRUE);
        if (!status) return;
        // Sent: from here on the attempt counts as made, so the queue never
        // sends the message a second time.
        sent = true;
        FileDesc* fd = stream->fileDesc();
        // The receiver aims to answer ahead of answer_ms, and the margin added here allows for the
        // way back.
        if (fd != nullptr) fd->setDeadline(plusMs(monotonicNow(), answer_ms + frame.margin_ms));
        stream->decode();
        int subtree = (int)frame.destinations.size();
        answer_read = routeHierarchicalFailures(*stream, failures, subtree) && stream->skiprecord();
        if (fd != nullptr) fd->clearDeadline();
    }
    // It touches nothing of the daemon's (the message is its bytes), so the
    // sends of a wide tree need not take turns on the global control lock.
    void set_thread_control() override { Thread::loseControl(); }
    // One attempt per connection; dequeued() works out from sent and answer_read how it ended.
    ReInitRC_t reInit(int) override { return DEQUEUE; }
    void dequeued() override {
        // A message that was sent but not answered is not sent to the children from here, since
        // the receiver may already have passed it on. Only when nothing was sent does this side
        // take over the children.
        if (answer_read) spread->answered(node, failures);
        else if (sent) spread->noAnswer(node);
        else spread->unreachable(node, deadline);
        // Fetched before the base call, after which no member of this object is used.
        MachineQueue* own = getQueue();
        OutboundTransAction::dequeued();
        if (own != nullptr) own->deleteQueue();
    }

private:
    std::shared_ptr<HierarchicalSpread> spread;
    const Subtree node;
    const int answer_ms;
    const timespec deadline;  // of the sender's own wait
    bool sent = false;
    bool answer_read = false;
    HierarchicalFailures failures;
};

}  // namespace

// The configured port wins over the fallback when there is a process object. 0 means that the kind
// has no entry, and callers take it as no port.
int hierarchicalStreamPort(int daemon_kind) {
    struct Port {
        int kind;
        const char* keyword;
        int fallback;
    } ports[] = {
        {QV_XactSchedd, "SCHEDD_STREAM_PORT", 9605},
        {QV_XactStartd, "STARTD_STREAM_PORT", 9611},
        {QV_XactMaster, "MASTER_STREAM_PORT", 9616},
        {QV_XactCM, "NEGOTIATOR_STREAM_PORT", 9614},
        {QV_XactResd, "RESOURCE_MANAGER_STREAM_PORT", 9618},
    };
    for (const Port& p : ports) {
        if (p.kind != daemon_kind) continue;
        QvNetProcess* process = QvNetProcess::theQvNetProcess;
        return process ? process->configuredInt(p.keyword, p.fallback) : p.fallback;
    }
    return 0;
}

// Destinations that no send or mark touches stay OUTSIDE, which lets a node tell its own subtree
// from the rest.
HierarchicalSpread::HierarchicalSpread(const HierarchicalFrame& frame)
    : message(frame), cnd(mtx), words(frame.destinations.size(), OUTSIDE) {}

void HierarchicalSpread::send(Subtree node, const timespec& deadline) {
    int count = (int)message.destinations.size();
    std::vector<int> part;
    HierarchicalTree::members(node, message.fan_out, count, part);
    mtx.lock();
    // Nothing has been counted yet, so a send refused here owes no ended().
    if (closed) {
        mtx.unlock();
        return;
    }
    for (int index : part) words[index] = PENDING;
    // Raised before the queue starts; otherwise a quick end could bring the count down before it
    // had gone up.
    outstanding++;
    mtx.unlock();

    // The receiver's time: what its levels need, within the sender's own.
    int unit = message.delivery_ms + 2 * message.margin_ms;
    // With delivery_ms 1000 and margin_ms 100 two levels want 2400 ms. If the sender has 2000
    // left, 1900 remain after the margin, and the receiver is given 1900.
    long long wanted = (long long)HierarchicalTree::levels(node, message.fan_out, count) * unit;
    long left = msUntil(deadline) - message.margin_ms;
    long long answer_ms = wanted < left ? wanted : left;
    // When the deadline has passed the difference is negative; the frame then carries 1 ms.
    if (answer_ms < 1) answer_ms = 1;
    if (answer_ms > HierarchicalFrame::MAX_WAIT_MS) answer_ms = HierarchicalFrame::MAX_WAIT_MS;

    const string& name = message.destinations[node.index];
    int port = hierarchicalStreamPort(message.destination_kind);
    Machine* machine = port > 0 ? Machine::get_machine(name.c_str()) : nullptr;
    if (machine == nullptr) {
        dprintfx(D_HIERARCHICAL, "%s: No machine %s on port %d for delivery %lld.\n",
                 __PRETTY_FUNCTION__, name.c_str(), port, message.id);
        // Gives back the count and tries the children instead. With no port for the daemon kind,
        // send() and unreachable() call each other down to the leaves, and the whole subtree ends
        // as HIC_COMM_ERROR.
        unreachable(node, deadline);
        return;
    }
    // Used for this one message; the transaction deletes the queue in dequeued().
    MachineQueue* queue = new MachineStreamQueue("hierarchical", port);
    queue->setMachine(machine);
    queue->enQueue(new HierarchicalMessageOut(shared_from_this(), node, (int)answer_ms, deadline),
                   nullptr);
    queue->initQueue();
}

// Leaves the outstanding count alone: nothing is sent, so there is nothing to wait for.
void HierarchicalSpread::markSubtree(Subtree node, int word) {
    std::vector<int> part;
    HierarchicalTree::members(node, message.fan_out, (int)message.destinations.size(), part);
    MutexLock hold(mtx);
    if (closed) return;
    for (int index : part) words[index] = word;
}

void HierarchicalSpread::setWord(int index, int word) {
    MutexLock hold(mtx);
    if (!closed && index >= 0 && index < (int)words.size()) words[index] = word;
}

std::vector<int> HierarchicalSpread::finish(const timespec& deadline) {
    MutexLock hold(mtx);
    for (;;) {
        long left = msUntil(deadline);
        if (outstanding == 0 || left <= 0) break;
        cnd.timed_wait((int)left);
    }
    closed = true;
    // What is still PENDING has neither answered nor been reported on. OUTSIDE words stay as they
    // are.
    for (int& word : words)
        if (word == PENDING) word = HierarchicalData::HIC_DELIVERY_TIMEOUT;
    return words;
}

// The child lists failures only. If its part is {1, 4, 5} and it names destinations[4], words[4]
// takes that word, and 1 and 5 become 0.
void HierarchicalSpread::answered(Subtree node, const HierarchicalFailures& failures) {
    std::vector<int> part;
    HierarchicalTree::members(node, message.fan_out, (int)message.destinations.size(), part);
    MutexLock hold(mtx);
    if (!closed) {
        // A child speaks for its own subtree only.
        for (const auto& failure : failures) {
            bool counted = false;
            for (int index : part) {
                // A slot that is no longer PENDING is passed over, so when a name stands twice in
                // the part, a second failure for it goes to the second slot.
                if (words[index] != PENDING || message.destinations[index] != failure.first) continue;
                words[index] = failure.second == HierarchicalData::HIC_OK ? 0 : failure.second;
                counted = true;
                break;
            }
            if (!counted)
                dprintfx(D_ALWAYS, "%s: %s answered for %s, outside its part of delivery %lld.\n",
                         __PRETTY_FUNCTION__, message.destinations[node.index].c_str(),
                         failure.first.c_str(), message.id);
        }
        for (int index : part)
            if (words[index] == PENDING) words[index] = 0;
    }
    // Also when closed, so that each counted send is given back once.
    ended();
}

void HierarchicalSpread::unreachable(Subtree node, const timespec& deadline) {
    dprintfx(D_HIERARCHICAL, "%s: %s cannot be reached for delivery %lld; its children are sent to.\n",
             __PRETTY_FUNCTION__, message.destinations[node.index].c_str(), message.id);
    // setWord() and send() lock the mutex themselves, so it is not held until the end of this
    // method.
    setWord(node.index, HierarchicalData::HIC_COMM_ERROR);
    // Its children are sent to before this send counts as ended, so the
    // wait never ends between the two.
    for (const Subtree& child :
         HierarchicalTree::children(node, message.fan_out, (int)message.destinations.size()))
        send(child, deadline);
    MutexLock hold(mtx);
    ended();
}

// The words stay PENDING, so a failure report sent to the originator can still fill them in;
// finish() turns the rest into timeouts.
void HierarchicalSpread::noAnswer(Subtree node) {
    dprintfx(D_ALWAYS, "%s: %s did not answer for delivery %lld in time.\n", __PRETTY_FUNCTION__,
             message.destinations[node.index].c_str(), message.id);
    MutexLock hold(mtx);
    ended();
}

// The caller holds the mutex. The broadcast wakes finish(), which checks the count again.
void HierarchicalSpread::ended() {
    outstanding--;
    cnd.broadcast();
}

bool HierarchicalSpread::isDestination(const string& name) const {
    for (const string& d : message.destinations)
        if (d == name) return true;
    return false;
}

// Changes words but not the outstanding count, as a report does not end a send. It returns how
// many failures were counted, which is 0 once the spread is closed.
int HierarchicalSpread::report(const string& sender, const HierarchicalFailures& failures) {
    if (!isDestination(sender)) {
        dprintfx(D_ALWAYS, "%s: A failure report of delivery %lld from %s, no destination of it, is dropped.\n",
                 __PRETTY_FUNCTION__, message.id, sender.c_str());
        return 0;
    }
    int counted = 0;
    MutexLock hold(mtx);
    if (closed) return 0;
    for (const auto& failure : failures) {
        int found = -1;
        // Stops at the first destination with that name.
        for (int i = 0; i < (int)words.size() && found < 0; i++)
            if (message.destinations[i] == failure.first) found = i;
        // A report can set failures only; a word that means success is logged and skipped.
        if (found < 0 || failure.second == HierarchicalData::HIC_OK || failure.second == 0) {
            dprintfx(D_ALWAYS, "%s: %s reported %s (word %d) for delivery %lld: not counted.\n",
                     __PRETTY_FUNCTION__, sender.c_str(), failure.first.c_str(), failure.second,
                     message.id);
            continue;
        }
        words[found] = failure.second;
        counted++;
    }
    return counted;
}
