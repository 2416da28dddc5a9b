// One message (a HierarchicalData) carried to many machines over a tree of
// those machines, with the machines it failed on reported back to the
// sender. The root is the process that builds the communique and runs
// rootSend on a thread of its own; every destination is a node, which gets
// the message as code 103 (HierarchicalMessageIn), hands it to its own
// daemon (the data's deliver), passes it on to its part of the tree and
// answers with the failures of that part. The tree, the wire form and the
// deadlines are in docs/queues-and-processes.md ("Hierarchical
// communique").
//
// Ownership: reference counted from 1, the creator's reference. rootSend
// consumes it: when delivery ends it calls the data's reportSuccess or
// reportFailure on its own thread, releases the data and then itself. A
// creator whose thread could not be started releases its reference with
// rel_ref instead (the data goes with the communique; nothing is sent).
// The setters belong to the creator before the thread starts; `mtx`
// guards the delivery state that failure reports change meanwhile.
#ifndef QV_FWORK_HIERARCHICAL_COMMUNIQUE_H
#define QV_FWORK_HIERARCHICAL_COMMUNIQUE_H

#include <memory>
#include <vector>

#include "fwork/RouteDaemon.h"
#include "fwork/Vector.h"
#include "thread/Mutex.h"
#include "util/String.h"

class HierarchicalData;
class HierarchicalSpread;

class HierarchicalCommunique {
public:
    // The fan-out when HIERARCHICAL_FAN_OUT is not set (or not above 0).
    enum { DEFAULT_FAN_OUT = 64 };
    // Each node's wait for its own daemon's delivery, and the slack each
    // level of the tree keeps for its answer (ms), unless the creator sets
    // others.
    enum { DEFAULT_DELIVERY_MS = 30000, DEFAULT_MARGIN_MS = 2000 };

    // `flag` 1: a node passes the message on only once its own delivery
    // succeeded (start orders, master ports); 0: it passes it on first (job
    // commands). The fan-out is read here from the process's settings, so
    // levelOneCount() is known before any destination is added.
    HierarchicalCommunique(QV_RouteDaemon origin, QV_RouteDaemon destination_kind, int flag);

    int get_ref(const char* label);
    // Deletes the communique (and releases its data) at 0.
    int rel_ref(const char* label);

    // Destinations, in order: index 0 is the first one added.
    void destination(const string& machine_name);
    void destination(Vector<string>& machine_names);
    int destinationCount() const { return (int)destinations.size(); }
    const string& destinationName(int index) const { return destinations[index]; }

    // Takes a reference on `data` (null clears) and releases the one held.
    void setData(HierarchicalData* data);
    HierarchicalData* getData() const { return data; }
    // The machine failure reports go to (the root's own machine name).
    void setOriginator(const string& machine_name) { originator = machine_name; }
    const string& getOriginator() const { return originator; }

    // How many destinations the root sends to itself besides destination 0:
    // the fan-out.
    int levelOneCount() const { return fan_out; }
    int fanOut() const { return fan_out; }
    int flag() const { return hierarchy_flag; }
    QV_RouteDaemon origin() const { return origin_kind; }
    QV_RouteDaemon destinationKind() const { return destination_kind; }
    // The id the root chose for this delivery; failure reports name it.
    long long id() const { return message_id; }

    // Overrides of the deadlines (ms, above 0) for this delivery.
    void deadlines(int delivery_ms, int margin_ms);
    int deliveryMs() const { return delivery_ms; }
    int marginMs() const { return margin_ms; }

    // The body of the thread "HierarchicalCommunique::rootSend", started
    // uncontrolled by the creator with the communique as its argument.
    static void rootSend(void* communique);
    void rootSend();

    // A failure report (code 102) from `sender` about this process's
    // delivery `id`: counted only while that delivery still waits, when
    // the sender is one of its destinations, and only for the named
    // machines that are destinations; the rest is logged and dropped.
    // Returns how many machines it counted.
    static int failureReport(long long id, const string& sender,
                             const std::vector<std::pair<string, int>>& failures);

    // What a node builds from a received message, so that deliver sees the
    // delivery it belongs to.
    HierarchicalCommunique(QV_RouteDaemon origin, QV_RouteDaemon destination_kind, int flag,
                           int fan_out, long long id);

private:
    ~HierarchicalCommunique();
    HierarchicalCommunique(const HierarchicalCommunique&) = delete;
    HierarchicalCommunique& operator=(const HierarchicalCommunique&) = delete;

    // Ends the delivery: the data's failure list and its callback.
    void report(const std::vector<int>& words);

    const QV_RouteDaemon origin_kind;
    const QV_RouteDaemon destination_kind;
    const int hierarchy_flag;
    const int fan_out;
    const long long message_id;
    int delivery_ms = DEFAULT_DELIVERY_MS;
    int margin_ms = DEFAULT_MARGIN_MS;
    std::vector<string> destinations;
    HierarchicalData* data = nullptr;  // one reference
    string originator;

    Mutex mtx;  // guards spread
    std::shared_ptr<HierarchicalSpread> spread;  // while rootSend delivers

    Mutex reference_mtx;  // guards reference_count
    int reference_count = 1;
};

#endif
