/*
 * Codes the hierarchical message and its failure lists in whichever direction the stream runs, so
 * one routine serves both sender and receiver and the field order cannot drift apart. Counts read
 * from a peer are checked before any list is filled. The message's element is coded separately
 * into a byte string, which a frame carries as its last field, and is made again from those bytes
 * at the same version.
 */
#include "HierarchicalWire.h"

#include <cstdlib>
#include <cstring>

#include "fwork/NetStream.h"
#include "sdo/Element.h"

namespace {

bool within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

int HierarchicalFrame::route(QvStream& stream) {
    // When encoding, this is the count that goes out; when decoding, the routed value replaces it.
    int count = (int)destinations.size();
    int ok = stream.route(id) && stream.route(originator) && stream.route(origin) &&
             stream.route(destination_kind) && stream.route(flag) && stream.route(fan_out) &&
             stream.route(index) && stream.route(stride) && stream.route(answer_ms) &&
             stream.route(delivery_ms) && stream.route(margin_ms) && stream.route(data_version) &&
             stream.route(count);
    if (!ok) return 0;
    // With a count of 3, an index of 0 to 2 passes and 3 is refused. Only a decoded frame is
    // checked; an encoder can send one that its receiver rejects.
    if (stream.op() == XDR_DECODE) {
        // Names and data are charged to the transaction's budget as they
        // are read; the numbers are checked before anything is sized by them.
        if (!within(count, 1, MAX_DESTINATIONS) || !within(index, 0, count - 1) || stride < 0 ||
            fan_out < 1 || !within(answer_ms, 1, MAX_WAIT_MS) ||
            !within(delivery_ms, 1, MAX_WAIT_MS) || !within(margin_ms, 0, MAX_WAIT_MS))
            return 0;
        destinations.clear();
        for (int i = 0; i < count; i++) {
            string name;
            if (!stream.route(name)) return 0;
            destinations.push_back(name);
        }
    } else {
        for (string& name : destinations)
            if (!stream.route(name)) return 0;
    }
    return stream.route(data);
}

int routeHierarchicalFailures(QvStream& stream, HierarchicalFailures& failures, int max) {
    int count = (int)failures.size();
    if (!stream.route(count)) return 0;
    if (stream.op() != XDR_DECODE) {
        for (auto& failure : failures)
            if (!stream.route(failure.first) || !stream.route(failure.second)) return 0;
        return 1;
    }
    // A negative or excessive count fails before the caller's list is cleared; a failure further
    // on leaves it partly filled.
    if (!within(count, 0, max)) return 0;
    failures.clear();
    for (int i = 0; i < count; i++) {
        std::pair<string, int> failure;
        if (!stream.route(failure.first) || !stream.route(failure.second)) return 0;
        failures.push_back(failure);
    }
    return 1;
}

int HierarchicalReport::route(QvStream& stream) {
    return stream.route(id) && stream.route(originator) &&
           routeHierarchicalFailures(stream, failures, HierarchicalFrame::MAX_DESTINATIONS);
}

bool encodeHierarchicalData(Element* element, int version, string& bytes) {
    datum data;
    bool ok;
    {
        // The inner block ends the stream before its buffer is copied and freed.
        QvStream stream(&data, XDR_ENCODE);
        stream.peerVersion(version);
        ok = stream.route(element) && stream.close() == 1;
    }
    // The length is passed because coded data can contain zero bytes.
    if (ok) bytes = string(data.dptr, data.dsize);
    free(data.dptr);
    return ok;
}

Element* decodeHierarchicalData(const string& bytes, int version) {
    datum data;
    data.dsize = bytes.length();
    // Asks for at least one byte, since malloc(0) may return null and would look like a lack of
    // memory.
    data.dptr = static_cast<char*>(malloc(data.dsize > 0 ? data.dsize : 1));
    if (data.dptr == nullptr) return nullptr;
    memcpy(data.dptr, bytes.c_str(), data.dsize);
    Element* made = nullptr;
    {
        QvStream stream(&data, XDR_DECODE);
        stream.peerVersion(version);
        if (!Element::route_decode(stream, made)) made = nullptr;
    }
    free(data.dptr);
    return made;
}
