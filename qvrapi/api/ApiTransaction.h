// One request of the query interface to a daemon and its reply, read on
// the same connection: the request's body, then the reply decoded under
// the route word the daemon writes it with, within the inbound budgets
// (MAX_INBOUND_TRANSACTION_BYTES on its strings and byte arrays; the
// attempt's deadline bounds the time). One attempt, never retried: the
// caller tries the next host itself. Delivered in the caller's thread, so
// the outcome is known once queueing returns.
#ifndef QV_QVRAPI_API_API_TRANSACTION_H
#define QV_QVRAPI_API_API_TRANSACTION_H

#include <functional>
#include <string>

#include "fwork/OutboundTransAction.h"

class ApiTransaction : public OutboundTransAction {
public:
    // How the attempt ended.
    enum Outcome {
        NOT_RUN,     // no connection was made (or the queue dropped it)
        NO_REPLY,    // the request could not be sent, or no reply byte came
        BAD_REPLY,   // a reply came and could not be read whole
        ANSWERED     // the reader took the whole reply
    };

    // Writes the request's body; true on success.
    typedef std::function<bool(QvStream&)> Writer;
    // Reads the reply (the stream is decoding under the reply's route
    // word); true when it was read whole, else `why` says what was wrong.
    // `started` is set once the first word was read.
    typedef std::function<bool(QvStream&, bool& started, std::string& why)> Reader;

    ApiTransaction(int code, QV_RouteDaemon to, int reply_route, Writer write, Reader read);

    void do_command() override;
    ReInitRC_t reInit(int) override { return DEQUEUE; }

    Outcome outcome() const { return result; }
    const std::string& why() const { return reason; }

private:
    int reply_route;
    Writer writer;
    Reader reader;
    Outcome result = NOT_RUN;
    std::string reason;
};

// Queues `t` on `host`'s queue to `port` (made on first use) and delivers
// it in the calling thread. The outcome is read from `t`, which the caller
// keeps a reference on.
void deliverApiTransaction(ApiTransaction* t, const char* host, const char* service, int port);

#endif
