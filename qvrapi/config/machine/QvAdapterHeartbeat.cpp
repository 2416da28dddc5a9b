#include "config/QvAdapterHeartbeat.h"

#include "fwork/QvStream.h"
#include "util/Dprintf.h"

void QvAdapterHeartbeat::insertHeartbeatPair(const string& startd_address, const string& regmgr_address) {
    hb_lock.p();
    pairs.push_back(HeartbeatPair(startd_address, regmgr_address));
    hb_lock.v();
}

void QvAdapterHeartbeat::setAdapterHeartbeatPort(int p) {
    hb_lock.p();
    port = p;
    hb_lock.v();
}

void QvAdapterHeartbeat::setAdapterHeartbeatInterval(int seconds) {
    hb_lock.p();
    interval = seconds;
    hb_lock.v();
}

int QvAdapterHeartbeat::adapterHeartbeatPort() {
    hb_lock.pr();
    int p = port;
    hb_lock.v();
    return p;
}

int QvAdapterHeartbeat::adapterHeartbeatInterval() {
    hb_lock.pr();
    int i = interval;
    hb_lock.v();
    return i;
}

std::vector<QvAdapterHeartbeat::HeartbeatPair> QvAdapterHeartbeat::heartbeatPairs() {
    hb_lock.pr();
    std::vector<HeartbeatPair> copy(pairs.begin(), pairs.end());
    hb_lock.v();
    return copy;
}

void QvAdapterHeartbeat::dump(DebugFlags flags) {
    hb_lock.pr();
    dprintfx(flags, "HB:dump: heartbeat port=%d interval=%d pairs=%d\n", port, interval, (int)pairs.size());
    for (size_t i = 0; i < pairs.size(); i++)
        dprintfx(flags, "HB:dump: pair[%d]=(%s, %s)\n", (int)i, pairs[i].first.c_str(), pairs[i].second.c_str());
    hb_lock.v();
}

int QvAdapterHeartbeat::routeFastPath(QvStream& stream) {
    bool reading = stream.op() == XDR_DECODE;
    if (reading) hb_lock.p();
    else hb_lock.pr();
    int ok = stream.route(port) && stream.route(interval) && pairs.route(stream);
    hb_lock.v();
    return ok;
}
