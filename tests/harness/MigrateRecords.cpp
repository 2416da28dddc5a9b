/*
 * Translates between the harness's plain migration structs and the library's own objects. On the
 * way out, a MigrateUpdate is copied into a MigrateUpdateData, coded into a Body under a route
 * word and sent on a connection made for it. On the way in, the record's code is checked first,
 * then decodeInto fills a library object whose fields are copied to the plain struct while a
 * reference to the object is held.
 */
#include "MigrateRecords.h"

#include "FakePeer.h"
#include "ObjectWords.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "sdo/Element.h"

namespace qvharness {

namespace {

// Decodes the routed object of `received` into `object`.
bool decodeInto(const Received& received, Element* object) {
    // Uses the version and route word the record arrived with, not the harness's own, so the body
    // is read the way its header announced it.
    return readWords(received.body, 0, received.version, [&](QvStream& stream) {
        stream.routeFlag((int)received.route_word);
        Element* e = object;
        return Element::route_decode(stream, e) != 0;
    });
}

std::vector<std::string> names(Vector<string>& list) {
    std::vector<std::string> out;
    // Copies the text, so the result stays valid after the library object that owns the list is
    // released.
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
    return out;
}

}  // namespace

Body migrateUpdateBody(const MigrateUpdate& u, int route_word) {
    MigrateUpdateData* data = new MigrateUpdateData();
    // Matched by the rel_ref below, which comes only after the body has been built from the
    // object.
    data->get_ref("migrateUpdateBody");
    data->step_id = u.step.c_str();
    data->event((MigrateUpdateData::event_code)u.event);
    data->sendingProcess((MigrateUpdateData::update_origin)u.origin);
    data->return_code = u.return_code;
    for (int s : u.status) data->migrate_status.insert(s);
    data->message = u.message.c_str();
    Body body;
    body.object(*data, QV_PROTOCOL_VERSION, route_word);
    data->rel_ref("migrateUpdateBody");
    return body;
}

bool readMigrateUpdate(const Received& received, MigrateUpdate& u) {
    if (received.malformed || received.code != MigrateUpdateCmd) return false;
    MigrateUpdateData* data = new MigrateUpdateData();
    data->get_ref("readMigrateUpdate");
    bool ok = decodeInto(received, data);
    // When the decode fails, u keeps whatever the caller had in it.
    if (ok) {
        u.step = data->step_id.c_str();
        u.event = data->event();
        u.origin = data->sendingProcess();
        u.return_code = data->return_code;
        // Cleared first so that a struct used for several records does not pile up the statuses of
        // earlier ones.
        u.status.clear();
        for (int i = 0; i < data->migrate_status.size(); i++) u.status.push_back(data->migrate_status[i]);
        u.message = data->message.c_str();
    }
    data->rel_ref("readMigrateUpdate");
    return ok;
}

MigrateOrder migrateOrderOf(MigrateParms& p) {
    MigrateOrder o;
    o.step = p.step_id.c_str();
    o.type = p.migrateType();
    o.stasisnet_job_id = p.stasisnet_job_id.c_str();
    o.port = p.port;
    o.message_option = p.message_option;
    o.from = names(p.from_list);
    o.to = names(p.to_list);
    o.cpu_usages = p.cpu_usages.size();
    // The credential is optional and must be tested before its user name is read.
    o.credential = p.credential() != nullptr ? p.credential()->userName().c_str() : "";
    return o;
}

bool readMigrateOrder(const Received& received, MigrateOrder& order) {
    if (received.malformed || received.code != MigrateOrderCmd) return false;
    MigrateParms* parms = new MigrateParms();
    parms->get_ref("readMigrateOrder");
    bool ok = decodeInto(received, parms);
    if (ok) order = migrateOrderOf(*parms);
    parms->rel_ref("readMigrateOrder");
    return ok;
}

std::string migrateTypeName(int type) {
    switch (type) {
    case MigrateParms::MIGRATE_START: return "start";
    case MigrateParms::MIGRATE_ABORT: return "abort";
    case MigrateParms::MIGRATE_RESUME: return "resume";
    }
    return std::to_string(type);
}

bool sendMigrateUpdate(FakePeer& sender, const std::string& address, int port, const MigrateUpdate& update,
                       int origin, int version) {
    Header header;
    // This origin names the sending daemon in the header and the route word, while update.origin
    // travels inside the body; the two are set independently.
    header.origin = origin;
    header.destination = QV_XactSchedd;
    header.version = version;
    // Each step runs only if the one before it succeeded, so a failed connect sends nothing. The
    // disconnect below runs either way.
    bool sent = sender.connect(address, port) &&
                sender.send(MigrateUpdateCmd, migrateUpdateBody(update, routeWord(origin, QV_XactSchedd, MigrateUpdateCmd)),
                            header) &&
                sender.sendEndOfTransmission() && sender.closedByPeer(10000);
    sender.disconnect();
    return sent;
}

}  // namespace qvharness
