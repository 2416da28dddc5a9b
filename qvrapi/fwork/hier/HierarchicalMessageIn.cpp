/*
 * Serves one node of a delivery tree: it reads the frame, has the local daemon deliver the
 * message, sends it on to the child subtrees and answers the parent with the failures of its whole
 * subtree. The local delivery and the children's answers are waited for up to times counted from
 * the arrival of the message, so that the answer leaves before the parent stops waiting. When the
 * parent cannot be answered, the failures go to the originator in a queued report.
 */
#include "fwork/HierarchicalMessageIn.h"

#include <poll.h>
#include <sys/socket.h>

#include "HierarchicalFailureOut.h"
#include "HierarchicalSpread.h"
#include "HierarchicalWire.h"
#include "fwork/FileDesc.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "job/HierarchicalData.h"
#include "sdo/Element.h"
#include "thread/Condition.h"
#include "thread/ConfigHoldsGivenUp.h"
#include "thread/MonotonicTime.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"

using HierarchicalTree::Subtree;

namespace {

// The semaphore deliver posts. It is shared by the waiting node and the
// daemon, which may post it after the node stopped waiting: whichever of
// the two lets go last deletes it.
class DeliveryWait : public Semaphore {
public:
    DeliveryWait() : Semaphore(1, 0), cnd(mtx) {}

    // Gives up the daemon's hold, so it must be called once per delivery. Whether this was the
    // last hold is settled under the lock, but the delete waits until the mutex is unlocked, as
    // the mutex is part of the object.
    int v() override {
        mtx.lock();
        posted = true;
        cnd.broadcast();
        bool last = --holders == 0;
        mtx.unlock();
        if (last) delete this;
        return 0;
    }
    // True when posted before `deadline`.
    bool waitUntil(const timespec& deadline) {
        MutexLock hold(mtx);
        // Loops because a wait may end early; a post that came in by the time of the check counts
        // even if the deadline has passed.
        for (;;) {
            long left = msUntil(deadline);
            if (posted || left <= 0) return posted;
            cnd.timed_wait((int)left);
        }
    }
    // The waiter lets go.
    void release() {
        mtx.lock();
        bool last = --holders == 0;
        mtx.unlock();
        if (last) delete this;
    }

    // Lives here and not on the waiter's stack, since the daemon may still write it after the
    // waiter has timed out.
    int status = 0;  // the daemon's word

private:
    ~DeliveryWait() override {}

    // Declared before cnd, which is constructed with it.
    Mutex mtx;
    Condition cnd;
    bool posted = false;
    // One for the waiting node and one for the daemon.
    int holders = 2;
};

bool failedWord(int word) { return word != 0 && word != HierarchicalData::HIC_OK; }

// The daemon's own delivery: its word, or HIC_DELIVERY_TIMEOUT when it did
// not end by `deadline`.
int deliverHere(HierarchicalData* data, HierarchicalCommunique& here, const timespec& deadline) {
    if (data == nullptr) return HierarchicalData::HIC_COMM_ERROR;
    DeliveryWait* wait = new DeliveryWait;
    data->deliver(wait, wait->status, here);
    // The word is read only after a post and before release(), which may delete the object.
    int word = wait->waitUntil(deadline) ? wait->status : (int)HierarchicalData::HIC_DELIVERY_TIMEOUT;
    wait->release();
    // HIC_OK becomes 0 here, so the caller can test for 0 alone.
    return failedWord(word) ? word : 0;
}

// The parent has closed its end: it stopped waiting for the answer.
bool parentGone(FileDesc* fd) {
    if (fd == nullptr) return false;
    struct pollfd p = {fd->fd(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    return (p.revents & (POLLHUP | POLLERR)) || recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

}  // namespace

void HierarchicalMessageIn::do_command() {
    const char* label = "virtual void HierarchicalMessageIn::do_command()";
    // Taken before the frame is read, so the reading time counts against the node's limits.
    timespec received = monotonicNow();
    HierarchicalFrame frame;
    stream->decode();
    status = frame.route(*stream) && stream->skiprecord();
    string parent = machine ? machine->getName() : string("?");
    if (!status) {
        dprintfx(D_ALWAYS, "%s: A malformed hierarchical message from %s.\n", label, parent.c_str());
        return;
    }
    const string& me = frame.destinations[frame.index];
    Machine* local = NetProcess::localMachine();
    // A name that does not match is logged, and the delivery still goes on.
    if (local != nullptr && local->getName() != me)
        dprintfx(D_ALWAYS, "%s: %s sent this machine (%s) the message of destination %s of delivery %lld.\n",
                 label, parent.c_str(), local->getName().c_str(), me.c_str(), frame.id);

    // This node's answer is due before the parent's wait ends.
    int margin = frame.margin_ms < frame.answer_ms / 4 ? frame.margin_ms : frame.answer_ms / 4;
    // The margin is at most a quarter of the time given. With answer_ms 2000 and margin_ms 1000 it
    // is 500, so the answer is due after 1500 ms; with answer_ms 10000 it is 1000, due after 9000.
    timespec answer_by = plusMs(received, frame.answer_ms - margin);
    timespec delivered_by = plusMs(received, frame.delivery_ms);
    if (msBetween(answer_by, delivered_by) > 0) delivered_by = answer_by;

    Element* made = decodeHierarchicalData(frame.data, frame.data_version);
    HierarchicalData* data = dynamic_cast<HierarchicalData*>(made);
    // The node carries on with null data: deliverHere() then gives HIC_COMM_ERROR, and the failure
    // reaches the parent in the normal answer.
    if (data == nullptr) {
        dprintfx(D_ALWAYS, "%s: The message of delivery %lld from %s holds no hierarchical data.\n",
                 label, frame.id, parent.c_str());
        Element::discard(made);
    }
    HierarchicalCommunique* here =
        new HierarchicalCommunique((QV_RouteDaemon)frame.origin, (QV_RouteDaemon)frame.destination_kind,
                                   frame.flag, frame.fan_out, frame.id);
    for (const string& name : frame.destinations) here->destination(name);
    here->setOriginator(frame.originator);
    here->setData(data);

    std::shared_ptr<HierarchicalSpread> spread = std::make_shared<HierarchicalSpread>(frame);
    Subtree self = {frame.index, frame.stride};
    std::vector<Subtree> children =
        HierarchicalTree::children(self, frame.fan_out, (int)frame.destinations.size());
    std::vector<int> words;
    {
        ConfigHoldsGivenUp unlocked(label);
        int word;
        // With flag 0 the children are sent to first and work while the local delivery runs. With
        // another flag the local delivery comes first, and if it fails the child subtrees get
        // HIC_NOT_SEND and no message.
        if (frame.flag == 0) {
            for (const Subtree& child : children) spread->send(child, answer_by);
            word = deliverHere(data, *here, delivered_by);
        } else {
            word = deliverHere(data, *here, delivered_by);
            for (const Subtree& child : children) {
                if (word == 0) spread->send(child, answer_by);
                else spread->markSubtree(child, HierarchicalData::HIC_NOT_SEND);
            }
        }
        // Must come before finish(), which closes the spread to later words.
        spread->setWord(frame.index, word);
        words = spread->finish(answer_by);
    }
    here->rel_ref(label);

    HierarchicalFailures failures;
    // Slots still OUTSIDE belong to other parts of the tree, so the answer covers this node and
    // its descendants.
    for (int i = 0; i < (int)words.size(); i++)
        if (words[i] != HierarchicalSpread::OUTSIDE && failedWord(words[i]))
            failures.push_back({frame.destinations[i], words[i]});

    FileDesc* fd = stream->fileDesc();
    bool answered = false;
    // Checked before writing, because a write to a connection the other end has closed can still
    // seem to succeed.
    if (!parentGone(fd)) {
        // A small margin still leaves at least one second for the answer.
        if (fd != nullptr) fd->setDeadline(plusMs(monotonicNow(), margin > 1000 ? margin : 1000));
        stream->encode();
        answered = routeHierarchicalFailures(*stream, failures, (int)failures.size()) &&
                   stream->endofrecord(TRUE);
    }
    if (!answered) {
        dprintfx(D_ALWAYS, "%s: %s no longer waits for the answer of delivery %lld (%d failures).\n",
                 label, parent.c_str(), frame.id, (int)failures.size());
        if (!failures.empty()) queueHierarchicalFailureReport(frame, failures);
    }
    status = answered ? 1 : 0;
}
