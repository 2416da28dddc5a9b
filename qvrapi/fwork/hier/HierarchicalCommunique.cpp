/*
 * Delivers one message to many machines through a tree of nodes and tells the data object which
 * destinations failed. rootSend() builds the frame, lists the delivery by its id, sends to the
 * root's subtrees through a HierarchicalSpread and waits for the result words. Failure reports
 * that arrive on other connections find the delivery in the process-wide list and change its words
 * while it still waits. A receiving node uses the same class to describe the delivery to its own
 * daemon. Objects are reference counted, and rootSend() gives up one reference held on entry.
 */
#include "fwork/HierarchicalCommunique.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "HierarchicalSpread.h"
#include "fwork/QvNetProcess.h"
#include "fwork/SessionToken.h"
#include "job/HierarchicalData.h"
#include "thread/MonotonicTime.h"
#include "util/Dprintf.h"

namespace {

int configuredFanOut() {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int fan_out = process ? process->configuredInt("HIERARCHICAL_FAN_OUT",
                                                   HierarchicalCommunique::DEFAULT_FAN_OUT)
                          : HierarchicalCommunique::DEFAULT_FAN_OUT;
    if (fan_out > 0) return fan_out;
    dprintfx(D_ALWAYS, "HIERARCHICAL_FAN_OUT %d is not above 0; %d is used.\n", fan_out,
             (int)HierarchicalCommunique::DEFAULT_FAN_OUT);
    return HierarchicalCommunique::DEFAULT_FAN_OUT;
}

// Ids start at a random point, so that a restarted process never takes a
// report about an earlier delivery for one of its own.
long long nextId() {
    static std::atomic<long long> next{[] {
        std::string raw = SessionToken::randomBytes(sizeof(long long));
        long long seed;
        memcpy(&seed, raw.data(), sizeof(seed));
        // Clears the top two bits, so the first id lies between 0 and 2^62 - 1 and the counter has
        // at least 2^62 steps before it could overflow.
        return seed & 0x3fffffffffffffffLL;
    }()};
    return next.fetch_add(1);
}

// The deliveries this process sends and still waits for, by id; a failure
// report finds its delivery here. Each holds a reference while listed.
Mutex& waitingMutex() {
    // Allocated once and not deleted, as is the map below, so both stay valid for threads that
    // still run while the process exits.
    static Mutex* m = new Mutex;
    return *m;
}
std::map<long long, HierarchicalCommunique*>& waiting() {
    static auto* listed = new std::map<long long, HierarchicalCommunique*>;
    return *listed;
}

}  // namespace

HierarchicalCommunique::HierarchicalCommunique(QV_RouteDaemon origin, QV_RouteDaemon destination_kind,
                                               int flag)
    : HierarchicalCommunique(origin, destination_kind, flag, configuredFanOut(), nextId()) {}

// The fan-out is checked again here because a receiving node passes in the one its frame carries.
HierarchicalCommunique::HierarchicalCommunique(QV_RouteDaemon origin, QV_RouteDaemon destination_kind,
                                               int flag, int fan_out, long long id)
    : origin_kind(origin), destination_kind(destination_kind), hierarchy_flag(flag),
      fan_out(fan_out > 0 ? fan_out : (int)DEFAULT_FAN_OUT), message_id(id) {}

HierarchicalCommunique::~HierarchicalCommunique() { setData(nullptr); }

int HierarchicalCommunique::get_ref(const char* label) {
    reference_mtx.lock();
    int n = ++reference_count;
    reference_mtx.unlock();
    dprintfx(D_REFCOUNT, "+REF(HierarchicalCommunique): %s: count incremented to %d, for %p.\n",
             label ? label : "NULL", n, (void*)this);
    return n;
}

// The decision rests on n, taken under the lock, so one caller alone sees 0 and deletes. The
// object must not be touched after a return of 0. A release too many aborts the process.
int HierarchicalCommunique::rel_ref(const char* label) {
    reference_mtx.lock();
    int n = --reference_count;
    reference_mtx.unlock();
    dprintfx(D_REFCOUNT, "-REF(HierarchicalCommunique): %s: count decremented to %d, for %p.\n",
             label ? label : "NULL", n, (void*)this);
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

void HierarchicalCommunique::destination(const string& machine_name) {
    destinations.push_back(machine_name);
}

void HierarchicalCommunique::destination(Vector<string>& machine_names) {
    for (int i = 0; i < machine_names.size(); i++) destination(machine_names[i]);
}

void HierarchicalCommunique::setData(HierarchicalData* given) {
    const char* label = "void HierarchicalCommunique::setData(HierarchicalData*)";
    // The new reference is taken before the old one is dropped. Setting the same object again with
    // a count of 1 goes to 2 and back to 1; the other order would free it.
    if (given != nullptr) given->get_ref(label);
    if (data != nullptr) data->rel_ref(label);
    data = given;
}

// Each value is judged on its own; one outside 1 to MAX_WAIT_MS is ignored and the former setting
// stays.
void HierarchicalCommunique::deadlines(int delivery, int margin) {
    if (delivery > 0 && delivery <= HierarchicalFrame::MAX_WAIT_MS) delivery_ms = delivery;
    if (margin > 0 && margin <= HierarchicalFrame::MAX_WAIT_MS) margin_ms = margin;
}

void HierarchicalCommunique::rootSend(void* communique) {
    static_cast<HierarchicalCommunique*>(communique)->rootSend();
}

// Blocks until the subtrees have answered or the time is up. The last step releases the reference
// held on entry, which may delete the object, on the path where nothing could be sent as well.
void HierarchicalCommunique::rootSend() {
    const char* label = "void HierarchicalCommunique::rootSend()";
    int count = destinationCount();
    // words[i] is the result for destinations[i], and 0 means no failure.
    std::vector<int> words(count, 0);
    HierarchicalFrame frame;
    frame.id = message_id;
    frame.originator = originator;
    frame.origin = origin_kind;
    frame.destination_kind = destination_kind;
    frame.flag = hierarchy_flag;
    frame.fan_out = fan_out;
    frame.delivery_ms = delivery_ms;
    frame.margin_ms = margin_ms;
    frame.destinations = destinations;
    // The nodes pass the same bytes on, so the data is coded in the oldest version it asks for, or
    // in this process's own when it names none.
    int oldest = data ? data->get_oldest_qv_version() : 0;
    frame.data_version = oldest > 0 ? oldest : QV_PROTOCOL_VERSION;
    if (data == nullptr || !encodeHierarchicalData(data, frame.data_version, frame.data)) {
        // Nothing can be sent: every destination failed.
        dprintfx(D_ALWAYS, "%s: Delivery %lld has no message that codes; nothing is sent.\n", label,
                 message_id);
        for (int& word : words) word = HierarchicalData::HIC_COMM_ERROR;
    } else if (count > 0) {
        std::shared_ptr<HierarchicalSpread> sending = std::make_shared<HierarchicalSpread>(frame);
        mtx.lock();
        spread = sending;
        mtx.unlock();
        // Listed before the first send, so that an early failure report already finds the delivery
        // and its spread.
        get_ref(label);
        waitingMutex().lock();
        waiting()[message_id] = this;
        waitingMutex().unlock();

        int unit = delivery_ms + 2 * margin_ms;
        // With delivery_ms 1000 and margin_ms 100 a level takes 1200; if the tree has 3 levels,
        // the wait is 3 * 1200 + 100 = 3700 ms. The product is formed as long long, so the cap
        // below applies before it is narrowed.
        long long total = (long long)HierarchicalTree::levels({0, 1}, fan_out, count) * unit + margin_ms;
        if (total > HierarchicalFrame::MAX_WAIT_MS) total = HierarchicalFrame::MAX_WAIT_MS;
        timespec deadline = plusMs(monotonicNow(), (long)total);
        for (const HierarchicalTree::Subtree& node : HierarchicalTree::rootSends(fan_out, count))
            sending->send(node, deadline);
        // The sends' own reads end margin_ms after their answer times, which
        // lie within this deadline.
        words = sending->finish(plusMs(deadline, margin_ms));

        // failureReport() keeps this mutex for its whole call, so after the erase no report is
        // still using the object and the spread and the reference can go. The two mutexes are not
        // nested here; a report takes waitingMutex first and mtx second.
        waitingMutex().lock();
        waiting().erase(message_id);
        waitingMutex().unlock();
        mtx.lock();
        spread.reset();
        mtx.unlock();
        rel_ref(label);
    }
    // Needs the data, so it comes before setData(nullptr).
    report(words);
    setData(nullptr);
    rel_ref(label);
}

// 0 and HIC_OK both count as success. For the words {0, HIC_COMM_ERROR, 0} just destinations[1] is
// added as an error machine, and then reportFailure() is called once.
void HierarchicalCommunique::report(const std::vector<int>& words) {
    if (data == nullptr) return;
    bool failed = false;
    for (int i = 0; i < (int)words.size(); i++) {
        if (words[i] == 0 || words[i] == HierarchicalData::HIC_OK) continue;
        data->addErrorMachine(destinations[i], words[i]);
        failed = true;
    }
    if (failed) data->reportFailure();
    else data->reportSuccess();
}

int HierarchicalCommunique::failureReport(long long id, const string& sender,
                                          const HierarchicalFailures& failures) {
    // Held to the end, so that rootSend() cannot unlist and release the communique while it is
    // used here.
    MutexLock listed(waitingMutex());
    auto found = waiting().find(id);
    if (found == waiting().end()) {
        dprintfx(D_ALWAYS, "%s: A failure report from %s names delivery %lld, which this process does not wait for; dropped.\n",
                 __PRETTY_FUNCTION__, sender.c_str(), id);
        return 0;
    }
    HierarchicalCommunique* communique = found->second;
    MutexLock hold(communique->mtx);
    if (!communique->spread) return 0;
    return communique->spread->report(sender, failures);
}
