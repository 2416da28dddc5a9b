/*
 * Receives job outcomes over the network and hands each to the code waiting for it. A connection
 * carrying RemoteReturnCmd runs MoveSpoolResultIn, which decodes the result and passes it to the
 * object in serving through take(). take() files it in arrived under the job id, and wait() runs
 * the loop until that entry appears or a timer fires. open() must succeed first, since it sets
 * serving.
 */
#include "MoveSpoolResults.h"

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/InetListenInfo.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/MoveSpoolReturnData.h"
#include "sdo/Element.h"
#include "thread/SingleThread.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "util/Dprintf.h"

namespace {

// The results of the call in progress (one at a time, on one thread).
MoveSpoolResults* serving = nullptr;

class MoveSpoolResultIn : public InboundTransAction {
public:
    MoveSpoolResultIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        stream->decode();
        Element* element = nullptr;
        status = Element::route_decode(*stream, element) && stream->skiprecord();
        MoveSpoolReturnData* data = dynamic_cast<MoveSpoolReturnData*>(element);
        // The acknowledgement goes out only after take() has stored the outcome.
        if (status && data != nullptr && serving != nullptr) {
            MoveSpoolOutcome outcome;
            outcome.rc = data->return_code;
            outcome.delete_job = data->delete_job;
            outcome.message = data->messages().c_str();
            if (serving->take(machine, data->job_id.c_str(), outcome)) status = send_ack(1) > 0;
        }
        Element::discard(element);
    }
};

// Ends a wait on timeout. fired is set before the loop is stopped, so wait() finds it true when
// dispatcher() returns.
struct WaitOver : SynchronizationEvent {
    bool fired = false;
    void post_ready() override {
        fired = true;
        SingleThread::stop();
    }
};

}  // namespace

MoveSpoolResults::MoveSpoolResults(Machine* m) : target(m), table(new CommandTable) {
    table->set(RemoteReturnCmd, "RemoteReturn", CommandDriver<MoveSpoolResultIn>::run);
}

MoveSpoolResults::~MoveSpoolResults() {
    if (listener) listener->close();
    // The check keeps an object that is no longer the serving one from clearing another's
    // registration.
    if (serving == this) serving = nullptr;
}

bool MoveSpoolResults::open(std::string& why) {
    // Static, so the timers are taken once per process, however many moves open a listener.
    static bool timers_taken = false;
    if (!timers_taken) {
        SingleThread::takeTimers();
        timers_taken = true;
    }
    listener.reset(new InetListenInfo(0, "API"));
    listener->setCommandTable(table.get());
    if (listener->serveOnLoop() != 0) {
        why = "no port could be opened for the results";
        return false;
    }
    serving = this;
    return true;
}

int MoveSpoolResults::port() const { return listener ? listener->port() : -1; }

bool MoveSpoolResults::take(Machine* from, const std::string& job_id, const MoveSpoolOutcome& outcome) {
    if (from == nullptr || from != target) {
        dprintfx(D_ALWAYS, "A move-spool result for job %s from %s is refused: only %s reports the move.\n",
                 job_id.c_str(), from ? from->getName().c_str() : "an unknown machine", target->getName().c_str());
        return false;
    }
    arrived[job_id] = outcome;
    // Results for other jobs are stored without stopping the loop; a later wait() for them returns
    // at once.
    if (job_id == awaited) SingleThread::stop();
    return true;
}

bool MoveSpoolResults::wait(const std::string& job_id, int seconds, MoveSpoolOutcome& outcome) {
    if (arrived.find(job_id) == arrived.end()) {
        awaited = job_id;
        WaitOver over;
        Timer bound;
        // The timer counts milliseconds: 60 seconds become 60000. It refers to the local over,
        // hence the cancel before this block ends.
        bound.enable(seconds * 1000, &over);
        while (arrived.find(job_id) == arrived.end() && !over.fired) SingleThread::dispatcher();
        bound.cancel();
        awaited.clear();
    }
    auto found = arrived.find(job_id);
    // The map decides, not the timer: an outcome that came as the time ran out still counts. On
    // false, outcome is left untouched.
    if (found == arrived.end()) return false;
    outcome = found->second;
    arrived.erase(found);
    return true;
}
