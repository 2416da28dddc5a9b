#include "StepRequest.h"

#include "fwork/QvStream.h"

bool askForStep(QvStream& s, string& step_id, int& answer) {
    // The reply comes at the version the request's header gave.
    s.peerVersion(QV_PROTOCOL_VERSION);
    s.encode();
    if (!s.route(step_id) || !s.endofrecord(TRUE)) return false;
    s.decode();
    return s.route(answer) && s.skiprecord();
}
