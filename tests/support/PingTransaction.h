// The ping: the transaction pair that tests, test daemons and the wire
// benchmark send when they need a transaction and nothing more. The outbound
// side sends one int and counts as delivered when that int + 1 comes back;
// the inbound side reads the int and answers it + 1. Either side notes what
// happened to it in a PingJournal when it has one. Framework only (no
// GoogleTest), so programs that are not tests can use it too.
#ifndef QV_TESTS_SUPPORT_PING_TRANSACTION_H
#define QV_TESTS_SUPPORT_PING_TRANSACTION_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"

namespace qvharness {

// What pings did, shared by a test and the queue and listener threads that
// run them. The test owns it; it must outlive every ping that notes in it.
class PingJournal {
public:
    std::atomic<int> attempts{0};
    std::atomic<int> delivered{0};  // acknowledged with the value + 1
    std::atomic<int> failed_attempts{0};
    std::atomic<int> fallbacks{0};  // out of retries, handed to onGiveUp
    std::atomic<int> dequeued{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> destroyed{0};

    // A value an inbound side read.
    void noteReceived(int value) {
        std::lock_guard<std::mutex> hold(mtx);
        received.push_back(value);
    }
    std::vector<int> values() {
        std::lock_guard<std::mutex> hold(mtx);
        return received;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mtx);
        return received.size();
    }

private:
    std::mutex mtx;
    std::vector<int> received;  // guarded by mtx
};

// The queue that takes a ping owns it. After a failed attempt it is retried
// `retry_max` times (for ever when negative), then onGiveUp decides. Sent
// from a schedd to a central manager, the route the tests' peers check; a
// subclass may change `origin` and `destination` in its constructor.
class PingOutbound : public OutboundTransAction {
public:
    // `journal` may be null; it is not owned.
    PingOutbound(int code, int v, PingJournal* j = nullptr, int max = -1)
        : OutboundTransAction(code, SockStream), value(v), journal(j), retry_max(max) {
        origin = QV_XactSchedd;
        destination = QV_XactCM;
    }
    ~PingOutbound() override {
        if (journal) journal->destroyed++;
    }

    void do_command() override {
        if (journal) journal->attempts++;
        stream->encode();
        int v = value;
        status = stream->route(v) && stream->endofrecord(TRUE);
        int ack = 0;
        if (status) status = receive_ack(ack) > 0 && ack == value + 1;
        if (status) delivered();
    }
    ReInitRC_t reInit(int) override {
        if (journal) journal->failed_attempts++;
        if (retry_max < 0 || ++retry_count <= retry_max) return RETRY;
        if (journal) journal->fallbacks++;
        return onGiveUp();
    }
    // Out of retries: dropped, unless a subclass moves it elsewhere.
    virtual ReInitRC_t onGiveUp() { return DEQUEUE; }
    void dequeued() override {
        if (journal) journal->dequeued++;
        OutboundTransAction::dequeued();
    }
    void cancel() override {
        if (journal) journal->cancelled++;
    }

    const int value;

protected:
    // The right acknowledgement came back; a subclass that overrides this
    // and keeps a journal calls it too.
    virtual void delivered() {
        if (journal) journal->delivered++;
    }

    PingJournal* journal;  // not owned
    int retry_count = 0;
    const int retry_max;
};

// Built by CommandDriver, so its journal comes from a process-wide slot
// rather than from the constructor.
class PingInbound : public InboundTransAction {
public:
    PingInbound(QvStream& s, Machine* m) : InboundTransAction(s, m) {}

    // The journal every inbound ping of the process notes in; null (the
    // start) for none. Set it before the listener starts and clear it after
    // the listener has ended.
    static PingJournal*& journal() {
        static PingJournal* slot = nullptr;
        return slot;
    }

    void do_command() override {
        stream->decode();
        int v = 0;
        status = stream->route(v) && stream->skiprecord();
        if (!status) return;
        if (PingJournal* j = journal()) j->noteReceived(v);
        status = send_ack(v + 1);
    }
};

}  // namespace qvharness

#endif
