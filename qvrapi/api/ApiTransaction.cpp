#include "ApiTransaction.h"

#include "fwork/InboundLimits.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"

ApiTransaction::ApiTransaction(int code, QV_RouteDaemon to, int reply_route_word, Writer write, Reader read)
    : OutboundTransAction(code, SockStream), reply_route(reply_route_word), writer(std::move(write)),
      reader(std::move(read)) {
    origin = QV_XactAPI;
    destination = to;
}

void ApiTransaction::do_command() {
    QvStream& s = *stream;
    // The daemon reads the request at the version our header gave and
    // writes its reply at it; the daemon's machine has sent us no header,
    // so its last known version says nothing.
    s.peerVersion(QV_PROTOCOL_VERSION);
    s.encode();
    s.routeFlag(routeFlag());
    if (!writer(s) || !s.endofrecord(TRUE)) {
        s.routeFlag(0);
        result = NO_REPLY;
        reason = "the request could not be sent";
        status = 0;
        return;
    }
    // Replies on a process's own outbound streams are not counted by the
    // framework: the same budget as an inbound transaction's holds here.
    InboundLimits limits = InboundLimits::current();
    s.decodeBudget().setTransactionBytes(limits.transaction_bytes > 0 ? (size_t)limits.transaction_bytes : 0);
    s.decode();
    s.routeFlag(reply_route);
    bool started = false;
    std::string why;
    bool ok = reader(s, started, why);
    size_t length = 0;
    if (const char* budget = s.decodeBudget().refusal(&length)) {
        ok = false;
        why = std::string("the reply passed ") + budget + " (an item of " + std::to_string(length) + " bytes)";
    }
    if (ok) ok = s.skiprecord() != 0 || (why = "the reply's record did not end", false);
    s.decodeBudget().release();
    s.routeFlag(0);
    result = ok ? ANSWERED : started ? BAD_REPLY : NO_REPLY;
    reason = ok ? std::string() : started ? why : std::string("no reply came");
    // A failed attempt drops the connection; the caller decides what next.
    status = ok ? 1 : 0;
}

void deliverApiTransaction(ApiTransaction* t, const char* host, const char* service, int port) {
    Machine* machine = Machine::get_machine(host);
    if (machine == nullptr) {
        dprintfx(D_ALWAYS, "The query interface cannot make a machine of \"%s\".\n", host);
        return;
    }
    Machine::queueTransaction(machine, service, port, t, SockStream, 0);
}
