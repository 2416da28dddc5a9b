// The protocol reset (36): tells a daemon the protocol version that a host
// speaks now, so that what the daemon sends to that host is coded for it.
// Body: the host name (XDR string), then the version (XDR int); no
// acknowledgement (docs/record-framing.md).
#ifndef QV_FWORK_PROTOCOL_RESET_COMMAND_H
#define QV_FWORK_PROTOCOL_RESET_COMMAND_H

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "util/String.h"

// Sent on a stream; belongs to the queue it is handed to.
class OutProtocolResetCommand : public OutboundTransAction {
public:
    // Tried this many times, then dropped.
    enum { ATTEMPTS = 3 };
    // `from` and `to` name the sending and the receiving daemon in the
    // route word.
    OutProtocolResetCommand(const char* host, int version, QV_RouteDaemon from = QV_XactIgnore,
                            QV_RouteDaemon to = QV_XactIgnore);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    const string& host() const { return host_name; }
    int version() const { return protocol_version; }

private:
    string host_name;
    int protocol_version;
};

// Received: do_command reads the body and, when the host is known here,
// makes the version the one last known for it. A subclass that passes the
// reset on calls it first and then uses name() and version().
class InProtocolResetCommand : public InboundTransAction {
public:
    InProtocolResetCommand(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

    const string& name() const { return host_name; }
    int version() const { return protocol_version; }
    // True once do_command read the whole body.
    bool received() const { return body_read; }

protected:
    string host_name;
    int protocol_version = -1;
    bool body_read = false;
};

#endif
