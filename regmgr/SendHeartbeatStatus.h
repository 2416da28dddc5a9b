// The heartbeat status of the region's machines (206) to the central
// manager (destination 3) or the resource manager (12): one counted byte
// string, built once by the constructor, holding the number of machines
// and then each machine's name and record (the machines the status changes
// name, each once, in the order first named; names without a record are
// skipped). The peer answers one int, which is read and not examined. A
// failed attempt is retried with the same bytes.
//
// A body whose buffering failed is never sent (buffered() is false): the
// peer would read a machine count the bytes do not hold. queueTo queues
// only a whole one.
#ifndef QV_REGMGR_SEND_HEARTBEAT_STATUS_H
#define QV_REGMGR_SEND_HEARTBEAT_STATUS_H

#include <list>
#include <utility>

#include "fwork/NetStream.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvStream.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class QvMachine;

class SendHeartbeatStatus : public OutboundTransAction {
public:
    typedef std::list<std::pair<string, string>> Pairs;

    // `pairs`: (machine name, interface address text).
    SendHeartbeatStatus(const Pairs& pairs, int destination);
    ~SendHeartbeatStatus() override;

    void do_command() override;

    bool buffered() const { return _buffered; }
    const datum& body() const { return _data; }
    int machineCount() const { return _machinesToRoute.size(); }
    const string& destinationName() const { return _destinationStr; }

    // Queues `t` with `queue` (the daemon's queueNegotiator or
    // queueResourceManager) when its body is whole; otherwise logs the
    // machines it would have carried and releases it. 1 when queued.
    template <class Queue>
    static int queueTo(SendHeartbeatStatus* t, Queue queue) {
        if (t->buffered()) return queue(t);
        t->dropUnbuffered();
        return 0;
    }

private:
    void buffer();
    void dropUnbuffered();

    SimpleVector<QvMachine*> _machinesToRoute;  // not counted: machines live as long as the process
    datum _data{nullptr, 0};
    QvStream _bufStream;
    string _destinationStr;
    bool _buffered = false;
};

#endif
