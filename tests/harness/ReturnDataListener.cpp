/*
 * Runs a fake peer in the namespace of the host's cluster and reads results back from its journal.
 * The acknowledgement is set in the constructor, so it is in place before listen() opens the port.
 * records() keeps no state: each call decodes the journal again, and waitForRecords() polls it.
 */
#include "ReturnDataListener.h"

#include "ObjectWords.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/SubmitReturnData.h"

namespace qvharness {

ReturnDataListener::ReturnDataListener(const ClusterSet& set, const std::string& host)
    : set(set), host(host), peer(host, set.address(host)) {
    peer.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
}

bool ReturnDataListener::listen(int port) {
    bool listening = false;
    // `listening` stays false unless the function ran and the port opened, so both have to
    // succeed.
    return set.run(set.clusterOf(host), [&] { listening = peer.listen(port); }) && listening;
}

std::vector<ReturnDataSeen> ReturnDataListener::records() const {
    std::vector<ReturnDataSeen> seen;
    for (const Received& r : peer.journal()) {
        if (r.malformed || r.code != RemoteReturnCmd) continue;
        ReturnDataSeen s;
        s.from = set.hostAt(r.from);
        // The result is not needed: a record that fails to decode is still added below with `ok`
        // false, and so counts in waitForRecords().
        readWords(r.body, 0, r.version, [&](QvStream& stream) {
            stream.routeFlag((int)r.route_word);
            Element* element = nullptr;
            bool read = Element::route_decode(stream, element) != 0;
            ReturnData* data = read ? dynamic_cast<ReturnData*>(element) : nullptr;
            if (data != nullptr) {
                s.ok = true;
                s.source = data->cmd_source;
                s.kind = data->data_type;
                s.command = data->cmd;
                s.rc = data->return_code;
                s.flags = data->flags;
                s.dest_host = data->dest_host_name.c_str();
                s.port = data->socket_port;
                s.messages = data->messages().c_str();
                if (SubmitReturnData* submit = dynamic_cast<SubmitReturnData*>(data)) {
                    s.submit = true;
                    s.job_id = submit->job_id.c_str();
                    s.schedd_host = submit->schedd_host.c_str();
                }
            }
            // The texts were copied into `s` above, so the element can go now.
            Element::discard(element);
            return data != nullptr;
        });
        seen.push_back(s);
    }
    return seen;
}

bool ReturnDataListener::waitForRecords(size_t count, int ms) const {
    return waitUntil([&] { return records().size() >= count; }, ms, 20);
}

}  // namespace qvharness
