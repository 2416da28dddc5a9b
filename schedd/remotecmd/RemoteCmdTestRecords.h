// The records of the remote command tests: a command's parameters with
// their route as the command (or another cluster's outbound daemon) sends
// them, and the records the fake peers journal, decoded back.
#ifndef QV_SCHEDD_REMOTE_CMD_TEST_RECORDS_H
#define QV_SCHEDD_REMOTE_CMD_TEST_RECORDS_H

#include <memory>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "ObjectWords.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/CmdParms.h"
#include "job/ModifyReturnData.h"
#include "job/ReturnData.h"
#include "sdo/Elements.h"

namespace qvharness {

// Drops the test's reference on a record.
struct ReleaseRecord {
    void operator()(Context* c) const {
        if (c != nullptr) c->rel_ref("test");
    }
};
template <class T>
using Record = std::unique_ptr<T, ReleaseRecord>;

template <class T>
Record<T> newRecord() {
    T* t = new T();
    t->get_ref("test");
    return Record<T>(t);
}

// `parms` with a route: from `cluster`'s host `host` to cluster `target`,
// the command's user `user` (id `uid`) waiting on `port`.
inline void routeRecord(CmdParms& parms, const char* cluster, const char* target, const char* host, int port,
                        const char* user, int uid, const char* outbound = "") {
    parms.user_name = user;
    parms.user_id = uid;
    RemoteCmdParms* route = new RemoteCmdParms();
    route->orig_cluster = cluster;
    route->remote_cluster = target;
    route->orig_user_name = user;
    route->orig_host_name = host;
    route->socket_port = port;
    route->local_outbound_schedd = outbound;
    parms.remoteCmdParms(route);
}

inline Body recordBody(CmdParms& parms, int code) {
    Body body;
    body.object(parms, QV_PROTOCOL_VERSION, routeWord(QV_XactSchedd, QV_XactSchedd, code));
    return body;
}

// The object a journalled transaction carries first, with a reference for
// the caller; null when it is not a T.
template <class T>
Record<T> journalled(const Received& r) {
    Element* e = nullptr;
    bool ok = readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
        stream.routeFlag((int)r.route_word);
        return Element::route_decode(stream, e) != 0;
    });
    T* t = ok ? dynamic_cast<T*>(e) : nullptr;
    if (t == nullptr) {
        if (ok) Element::discard(e);
        return Record<T>();
    }
    t->get_ref("test");
    return Record<T>(t);
}

// The transactions of `code` a peer journalled.
inline std::vector<Received> journalOf(const FakePeer& peer, int code) {
    std::vector<Received> got;
    for (const Received& r : peer.journal())
        if (r.code == code) got.push_back(r);
    return got;
}

// The results (136) a peer journalled for the command waiting on `port`.
inline std::vector<Record<ReturnData>> resultsFor(const FakePeer& peer, int port) {
    std::vector<Record<ReturnData>> out;
    for (const Received& r : journalOf(peer, RemoteReturnCmd)) {
        Record<ReturnData> data = journalled<ReturnData>(r);
        if (data && data->socket_port == port) out.push_back(std::move(data));
    }
    return out;
}

}  // namespace qvharness

#endif
