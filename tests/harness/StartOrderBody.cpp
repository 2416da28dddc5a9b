#include "StartOrderBody.h"

#include <cstdlib>

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/JobStartOrder.h"

namespace qvharness {

namespace {

// `write` on a memory record stream at the protocol's version: the
// stream's bytes, marks and all; empty when it fails.
template <class Write>
std::string memoryRecord(int route_word, Write write) {
    datum data;
    data.dptr = nullptr;
    data.dsize = 0;
    bool ok;
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.peerVersion(QV_PROTOCOL_VERSION);
        if (route_word != 0) stream.routeFlag(route_word);
        ok = write(stream) && stream.close() == 1;
    }
    std::string bytes = ok ? std::string(data.dptr, data.dsize) : std::string();
    free(data.dptr);
    return bytes;
}

}  // namespace

Body startOrderBody(Job& job, const std::string& step_id, const std::string& originator,
                    const std::string& machine) {
    std::string buffer = memoryRecord(routeWord(QV_XactSchedd, QV_XactBuf, HierarchicalJobBuffer), [&](QvStream& s) {
        Element* element = &job;
        return s.route(element) != 0;
    });
    if (buffer.empty()) return Body();
    JobStartOrder order;
    order.step_id = step_id.c_str();
    order.oldest_qv_version = QV_PROTOCOL_VERSION;
    order.setJobBuffer(buffer.data(), (int)buffer.size());
    std::string data = memoryRecord(0, [&](QvStream& s) {
        Element* element = &order;
        return s.route(element) != 0;
    });
    if (data.empty()) return Body();
    // The frame of a root sending to its one destination: index 0, no
    // children, the default deadlines.
    Body body;
    body.hyper(1).str(originator).i32(QV_XactSchedd).i32(QV_XactStartd).i32(1).i32(1).i32(0).i32(0);
    // The data is a string of any bytes: on the wire an opaque's coding.
    body.i32(34000).i32(30000).i32(2000).i32(QV_PROTOCOL_VERSION).i32(1).str(machine);
    body.opaque(std::vector<unsigned char>(data.begin(), data.end()));
    return body;
}

}  // namespace qvharness
