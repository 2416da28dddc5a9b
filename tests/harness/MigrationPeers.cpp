/*
 * Reads migrate orders, migrate updates and checkpoint updates out of fake peers' records, and
 * sends such records the other way. Each reader decodes a record into a fresh library object and
 * copies its fields into a plain struct; the journal functions apply that reader to the entries
 * with the matching code. The send functions share sendAndClose, which codes, connects, sends and
 * waits for the receiver to close. Coded objects can be cut short on purpose, to give the receiver
 * one that ends early.
 */
#include "MigrationPeers.h"

#include "ObjectWords.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/Step.h"
#include "sdo/Element.h"

namespace qvharness {
namespace {

// The readers below take and release their references under this one label, so each get_ref has a
// rel_ref with the same text.
const char* const LABEL = "qvharness migration peers";

// Decodes the routed object of `received` into `into`.
bool decodeInto(const Received& received, Element* into) {
    return readWords(received.body, 0, received.version, [&](QvStream& stream) {
        stream.routeFlag((int)received.route_word);
        Element* e = into;
        return Element::route_decode(stream, e) != 0;
    });
}

// One record of `code` carrying `object` (less its last `cut_words`
// words), then the end of transmission, on a connection of its own; true
// once the receiver closed it.
bool sendAndClose(FakePeer& sender, const std::string& address, int port, int code, Element& object, int origin,
                  int destination, int version, size_t cut_words = 0) {
    Header header;
    header.origin = origin;
    header.destination = destination;
    header.version = version;
    // Built from the same origin, destination and code that go into the header and the send call,
    // so the three agree.
    int route = routeWord(origin, destination, code);
    Body body;
    // A whole object goes straight into the body. Only a cut one is first coded to a list of words
    // here, since the trimming needs that list.
    if (cut_words == 0) {
        body.object(object, version, route);
    } else {
        std::vector<unsigned> words = objectWords(version, route, [&](QvStream& stream) {
            Element* e = &object;
            return stream.route(e) != 0;
        });
        // Cutting 3 of 10 words leaves 7. Cutting 12 of 10 leaves none; without the test the
        // unsigned subtraction would wrap to a huge size.
        words.resize(cut_words < words.size() ? words.size() - cut_words : 0);
        appendWords(body, words);
    }
    // The chain stops at the first step that fails, and the connection is dropped afterwards in
    // either case.
    bool sent = sender.connect(address, port) && sender.send(code, body, header) && sender.sendEndOfTransmission() &&
                sender.closedByPeer(10000);
    sender.disconnect();
    return sent;
}

// Each journaled transaction of `code`, decoded by `decode`.
template <class Seen>
std::vector<Seen> decodedOf(const FakePeer& peer, int code, Seen (*decode)(const Received&)) {
    // An entry whose body does not decode is still added, with ok false, so the size of the result
    // counts it too. Only malformed entries and those of other codes are left out.
    std::vector<Seen> seen;
    for (const Received& r : peer.journal())
        if (!r.malformed && r.code == code) seen.push_back(decode(r));
    return seen;
}

std::vector<std::string> names(Vector<string>& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.push_back(list[i].c_str());
    return out;
}

}  // namespace

MigrateOrderSeen migrateOrderOf(const Received& received) {
    MigrateOrderSeen seen;
    MigrateParms* parms = new MigrateParms();
    parms->get_ref(LABEL);
    // A malformed record is not decoded at all; it gives the same defaults as a failed decode, and
    // the object is released on both paths.
    if (!received.malformed && decodeInto(received, parms)) {
        seen.ok = true;
        seen.from = received.from;
        seen.destination = received.destination;
        seen.step = parms->step_id.c_str();
        seen.migrate_type = parms->migrateType();
        seen.cmd_type = parms->cmdType();
        seen.port = parms->port;
        seen.from_list = names(parms->from_list);
        seen.to_list = names(parms->to_list);
        seen.cpu_usages = (size_t)parms->cpu_usages.size();
        seen.credential = parms->credential() != nullptr;
        // Read only when a credential came, so an empty user name alone does not tell whether
        // there was one; the credential flag does.
        if (seen.credential) seen.credential_user = parms->credential()->userName().c_str();
        seen.stasisnet_job_id = parms->stasisnet_job_id.c_str();
    }
    parms->rel_ref(LABEL);
    return seen;
}

std::vector<MigrateOrderSeen> migrateOrdersOf(const FakePeer& peer) {
    return decodedOf<MigrateOrderSeen>(peer, MigrateOrderCmd, migrateOrderOf);
}

MigrateUpdateSeen migrateUpdateOf(const Received& received) {
    MigrateUpdateSeen seen;
    MigrateUpdateData* update = new MigrateUpdateData();
    update->get_ref(LABEL);
    // On failure event, return_code and origin stay -1 and the status list stays empty.
    if (!received.malformed && decodeInto(received, update)) {
        seen.ok = true;
        seen.step = update->step_id.c_str();
        seen.event = update->event();
        seen.return_code = update->return_code;
        seen.origin = update->sendingProcess();
        seen.message = update->message.c_str();
        for (int i = 0; i < update->migrate_status.size(); i++) seen.status.push_back(update->migrate_status[i]);
    }
    update->rel_ref(LABEL);
    return seen;
}

std::vector<MigrateUpdateSeen> migrateUpdatesOf(const FakePeer& peer) {
    return decodedOf<MigrateUpdateSeen>(peer, MigrateUpdateCmd, migrateUpdateOf);
}

CkptUpdateSeen ckptUpdateOf(const Received& received) {
    CkptUpdateSeen seen;
    CkptUpdateData* update = new CkptUpdateData();
    update->get_ref(LABEL);
    // The default return_code here is 0, not -1 as in a migrate update, so ok must be checked
    // before a 0 is taken as the daemon's answer.
    if (!received.malformed && decodeInto(received, update)) {
        seen.ok = true;
        seen.from = received.from;
        seen.step = update->step_id.c_str();
        seen.event = update->event();
        seen.start_time = update->start_time;
        seen.end_time = update->end_time;
        seen.return_code = update->return_code;
        seen.message = update->error_msg.c_str();
    }
    update->rel_ref(LABEL);
    return seen;
}

std::vector<CkptUpdateSeen> ckptUpdatesOf(const FakePeer& peer) {
    return decodedOf<CkptUpdateSeen>(peer, CkptUpdateCmd, ckptUpdateOf);
}

Body migrateStartBody(const std::string& step_id, Step& step, size_t cut_words) {
    int route = routeWord(QV_XactCM, QV_XactSchedd, MigrateStartCmd);
    std::vector<unsigned> words =
        objectWords(QV_PROTOCOL_VERSION, route, [&](QvStream& stream) { return step.route(stream) != 0; });
    // Only the step's words are trimmed. The step id is put in front afterwards and arrives whole
    // even when the cut removes the entire step.
    words.resize(cut_words < words.size() ? words.size() - cut_words : 0);
    Body body;
    body.str(step_id);
    return appendWords(body, words);
}

bool sendMigrateUpdate(FakePeer& sender, const std::string& address, int port, MigrateUpdateData& update,
                       int origin, int version) {
    // Passes no cut, so an update is sent whole, but the caller may choose the version. The two
    // order senders below do the reverse: they fix the version and allow a cut.
    return sendAndClose(sender, address, port, MigrateUpdateCmd, update, origin, QV_XactSchedd, version);
}

bool sendCkptOrder(FakePeer& sender, const std::string& address, int port, CkptParms& order, int origin,
                   int destination, size_t cut_words) {
    return sendAndClose(sender, address, port, CkptOrderCmd, order, origin, destination, QV_PROTOCOL_VERSION,
                        cut_words);
}

bool sendMigrateOrder(FakePeer& sender, const std::string& address, int port, MigrateParms& order, int origin,
                      int destination, size_t cut_words) {
    return sendAndClose(sender, address, port, MigrateOrderCmd, order, origin, destination, QV_PROTOCOL_VERSION,
                        cut_words);
}

FakeMigrateRequester::FakeMigrateRequester(const LoopbackBlock& block, const std::string& host) : peer(block, host) {
    // Set in the constructor so that it is in place before listen() can let the first update in.
    peer.answer(MigrateUpdateCmd, FakePeer::Reply::none());
}

bool FakeMigrateRequester::waitForUpdates(size_t count, int ms) const {
    // Each check decodes the journal again and counts entries that failed to decode, so a caller
    // should still look at ok in what updates() returns.
    return waitUntil([&] { return migrateUpdatesOf(peer).size() >= count; }, ms);
}

}  // namespace qvharness
