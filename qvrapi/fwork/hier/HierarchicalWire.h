// The records of the hierarchical communique on the wire (code 103, its
// answer, and the failure report 102), as docs/queues-and-processes.md
// ("Hierarchical communique") gives them. Plain values; each route codes
// in the stream's direction and bounds what a peer may claim.
#ifndef QV_FWORK_HIER_HIERARCHICAL_WIRE_H
#define QV_FWORK_HIER_HIERARCHICAL_WIRE_H

#include <utility>
#include <vector>

#include "fwork/QvStream.h"
#include "util/String.h"

class Element;

// Machine names with their error words.
typedef std::vector<std::pair<string, int>> HierarchicalFailures;

// The body of code 103: the delivery, the receiver's place in the tree, its
// deadlines, the destinations and the data.
struct HierarchicalFrame {
    // What a peer may name at most: destinations of one delivery.
    enum { MAX_DESTINATIONS = 1 << 20 };
    // The longest wait a message may ask of a node (ms): one hour.
    enum { MAX_WAIT_MS = 3600 * 1000 };

    long long id = 0;
    string originator;
    int origin = 0;            // the originator's daemon kind (QV_RouteDaemon)
    int destination_kind = 0;  // the destinations' daemon kind
    int flag = 0;
    int fan_out = 1;
    int index = 0;   // the receiver's index in `destinations`
    int stride = 0;  // of the receiver's children; 0: none
    int answer_ms = 0;    // how long the sender waits for the answer
    int delivery_ms = 0;  // each node's wait for its own daemon
    int margin_ms = 0;    // what each level keeps back for its answer
    int data_version = 0; // the peer version the data was coded at
    std::vector<string> destinations;
    string data;  // one element, as a memory record stream holds it

    // Codes the frame; on decoding, 0 for a frame out of its bounds too.
    int route(QvStream& stream);
};

// The body of code 102: the delivery (the originator's id and name) and
// the failures a node could not give its parent.
struct HierarchicalReport {
    long long id = 0;
    string originator;
    HierarchicalFailures failures;

    // On decoding, at most HierarchicalFrame::MAX_DESTINATIONS failures.
    int route(QvStream& stream);
};

// The stream port of a daemon kind (QV_RouteDaemon), from the process's
// settings: the job-queue daemon's SCHEDD_STREAM_PORT, the start daemon's
// STARTD_STREAM_PORT, the master's, the negotiator's and the resource
// manager's stream ports; 0 for a kind without one.
int hierarchicalStreamPort(int daemon_kind);

// The failures of an answer or a report: an int count, then each name and
// word. Decoding takes at most `max` entries.
int routeHierarchicalFailures(QvStream& stream, HierarchicalFailures& failures, int max);

// `element` coded at `version` into the bytes of a memory record stream;
// false when it does not code.
bool encodeHierarchicalData(Element* element, int version, string& bytes);
// The element those bytes hold, made through the context factory (with no
// reference taken), or null.
Element* decodeHierarchicalData(const string& bytes, int version);

#endif
