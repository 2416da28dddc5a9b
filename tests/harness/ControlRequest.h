// The body of a control order (71) as the control command sends it: a
// CtlParms with its control type, the requester's name and id as claimed,
// and its list of names; and the orders a fake master journaled, decoded.
#ifndef QV_TESTS_HARNESS_CONTROL_REQUEST_H
#define QV_TESTS_HARNESS_CONTROL_REQUEST_H

#include <string>
#include <vector>

#include "FakePeer.h"
#include "ObjectWords.h"
#include "job/CtlParms.h"
#include "sdo/Element.h"

namespace qvharness {

inline Body controlRequest(int type, const std::string& user, int uid,
                           const std::vector<std::string>& names = {}) {
    CtlParms* parms = new CtlParms();
    parms->get_ref("test");
    parms->command_type = type;
    parms->user_name = user.c_str();
    parms->user_id = uid;
    for (const std::string& n : names) parms->command_list.insert(string(n.c_str()));
    std::vector<unsigned> words =
        objectWords(230, 0x12000047, [&](QvStream& stream) { return parms->route(stream) != 0; });
    parms->rel_ref("test");
    Body body;
    appendWords(body, words);
    return body;
}

// One control order as a fake master journaled it.
struct ControlOrderSeen {
    bool ok = false;  // the body decoded as a CtlParms
    std::string from;  // the block's name of the sending address
    int type = -1;
    std::vector<std::string> names;
    std::string user;
    int uid = -1;
    size_t credential_bytes = 0;
};

inline std::vector<ControlOrderSeen> controlOrdersOf(const FakePeer& peer) {
    std::vector<ControlOrderSeen> orders;
    for (const Received& r : peer.journal()) {
        if (r.code != 71) continue;
        ControlOrderSeen seen;
        seen.from = r.from;
        seen.credential_bytes = r.credential_bytes;
        seen.ok = readWords(r.body, 0, r.version, [&](QvStream& stream) {
            stream.routeFlag(r.route_word);
            Element* element = nullptr;
            if (!Element::route_decode(stream, element)) return false;
            CtlParms* parms = dynamic_cast<CtlParms*>(element);
            if (parms == nullptr) {
                Element::discard(element);
                return false;
            }
            seen.type = parms->command_type;
            seen.user = parms->user_name.c_str();
            seen.uid = parms->user_id;
            for (int i = 0; i < parms->command_list.size(); i++) seen.names.push_back(parms->command_list[i].c_str());
            Element::discard(element);
            return true;
        });
        orders.push_back(seen);
    }
    return orders;
}

}  // namespace qvharness

#endif
