// The body of a control order (71) as the control command sends it: a
// CtlParms with its control type, the requester's name and id as claimed,
// and its list of names.
#ifndef QV_TESTS_HARNESS_CONTROL_REQUEST_H
#define QV_TESTS_HARNESS_CONTROL_REQUEST_H

#include <string>
#include <vector>

#include "FakePeer.h"
#include "ObjectWords.h"
#include "job/CtlParms.h"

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

}  // namespace qvharness

#endif
