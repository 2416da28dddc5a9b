/*
 * Answers a configurator's requests through a FakePeer. The constructor sets default answers,
 * which script() and stats() can replace, while serve() stores the buffers that write() later
 * sends. Both kinds of coded answer go out while a string named sent collects the same fields,
 * because the closing credential must cover exactly those bytes. The counting methods read nothing
 * but the peer's journal, so they hold no state of their own.
 */
#include "FakeConfigMaster.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "config/ConfigShmBuffers.h"
#include "config/QvConfigStats.h"
#include "fwork/AllCommands.h"
#include "fwork/NetStream.h"
#include "fwork/FileDesc.h"
#include "fwork/MungeCredential.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "util/SimpleVector.h"

namespace qvharness {

FakeConfigMaster::FakeConfigMaster(const std::string& host, const std::string& address) : peer(host, address) {
    peer.verifyCredentials(true);
    script({RawReply()});
    // A master not configured from a database, unless told otherwise.
    stats(0, 0, -1);
}

// Replaces the buffers served so far. Each one is copied with its explicit size, since the data
// may contain zero bytes, and the source is then freed here.
void FakeConfigMaster::serve(const Configuration& config) {
    SimpleVector<datum> made(QV_RAW_BUFFER_COUNT, 5);
    rawConfigBuffers(config, made);
    buffers.clear();
    for (int i = 0; i < made.size(); i++) {
        buffers.push_back(std::string(made[i].dptr, (size_t)made[i].dsize));
        free(made[i].dptr);
    }
}

// Turns each scripted reply into one for the peer. The lambda copies the reply but keeps a pointer
// to this object, so the object must stay in place while the peer can answer. The buffers are read
// when a request is answered, not when the script is set.
void FakeConfigMaster::script(const std::vector<RawReply>& replies) {
    std::vector<FakePeer::Reply> made;
    for (const RawReply& reply : replies) {
        if (reply.kind == RawReply::HANG_UP) made.push_back(FakePeer::Reply::hangUp());
        else if (reply.kind == RawReply::SILENT) made.push_back(FakePeer::Reply::none());
        else
            made.push_back(FakePeer::Reply::custom(
                [this, reply](QvStream& stream, const Received& r) { return write(stream, reply, r.route_word); }));
    }
    peer.answer(RawCfgCmd, made);
}

void FakeConfigMaster::stats(long long stamp, long long change_time, int ack) {
    peer.answer(ConfigStatsCmd, FakePeer::Reply::custom([stamp, change_time, ack](QvStream& stream, const Received& r) {
        // Configurator (13) from master (9), code 13: the statistics' word.
        const int stats_route = (int)0xD900000D;
        // Whatever is routed to the stream must also be appended here in the same order, or the
        // credential would not match the answer.
        std::string sent;
        int answered = ack;
        if (!stream.route(answered)) return false;
        SecurityCredentials::xdrInt(sent, answered);
        if (answered == 0) {
            QvConfigStats::install();
            QvConfigDBStats* made = new QvConfigDBStats;
            // The reference is held across both encodings and released before the result is
            // tested, so a failed encoding does not leak the object.
            made->get_ref("FakeConfigMaster::stats");
            made->data_source = "fake";
            made->stamp = stamp;
            made->change_time = change_time;
            bool coded = SecurityCredentials::xdrObject(sent, made, stats_route);
            // The statistics object is coded under its own route word. The stream's earlier one is
            // put back before the credential is attached.
            int before = stream.routeFlag();
            stream.routeFlag(stats_route);
            coded = coded && stream.route(made);
            stream.routeFlag(before);
            made->rel_ref("FakeConfigMaster::stats");
            if (!coded) return false;
        }
        return SecurityCredentials::attachReply(stream, (int)r.route_word, sent) && stream.endofrecord(TRUE) != 0;
    }));
}

bool FakeConfigMaster::listen(int port) { return peer.listen(port); }

size_t FakeConfigMaster::rawRequests() const {
    size_t n = 0;
    // The comparison adds 1 for a matching entry and 0 otherwise.
    for (const Received& r : peer.journal()) n += r.code == RawCfgCmd;
    return n;
}

size_t FakeConfigMaster::statsRequests() const {
    size_t n = 0;
    for (const Received& r : peer.journal()) n += r.code == ConfigStatsCmd;
    return n;
}

std::vector<std::string> FakeConfigMaster::users(int code) const {
    std::vector<std::string> out;
    for (const Received& r : peer.journal())
        if (r.code == code) out.push_back(r.user);
    return out;
}

size_t FakeConfigMaster::deregistrations(size_t* with_body) const {
    size_t n = 0, bodies = 0;
    for (const Received& r : peer.journal()) {
        if (r.code != DeregisterHostCmd) continue;
        n++;
        bodies += !r.body.empty();
    }
    if (with_body) *with_body = bodies;
    return n;
}

// Writes one answer as acknowledgement, count, buffers and credential, stopping early where the
// reply's kind asks for it. False means that a step failed before the record was ended.
bool FakeConfigMaster::write(QvStream& stream, const RawReply& reply, unsigned route) const {
    std::string sent;
    int ack = reply.kind == RawReply::ACK_ONLY ? reply.value : 0;
    if (!stream.route(ack)) return false;
    SecurityCredentials::xdrInt(sent, ack);
    if (reply.kind != RawReply::ACK_ONLY) {
        // For COUNT the announced number comes from the script, so a value of 3 announces three
        // buffers and none follows. CUT announces the full number, including the buffer that ends
        // early.
        int count = reply.kind == RawReply::COUNT ? reply.value : (int)buffers.size();
        if (!stream.route(count)) return false;
        SecurityCredentials::xdrInt(sent, count);
    }
    if (reply.kind == RawReply::BUFFERS || reply.kind == RawReply::CUT) {
        for (size_t i = 0; i < buffers.size(); i++) {
            datum d;
            d.dptr = const_cast<char*>(buffers[i].data());
            d.dsize = (int)buffers[i].size();
            if (reply.kind == RawReply::CUT && i + 1 == buffers.size()) {
                // The length of the whole buffer, then half of it: the
                // record ends inside the buffer.
                int whole = d.dsize;
                if (!stream.route(whole)) return false;
                d.dsize /= 2;
                if (!stream.route(d)) return false;
                // Returning here skips the credential. With no buffers to serve the loop never
                // gets here, and a CUT reply goes on to the credential like the other kinds.
                return stream.endofrecord(TRUE) != 0;
            }
            if (!stream.route(d)) return false;
            SecurityCredentials::xdrOpaque(sent, d.dptr, (size_t)d.dsize);
        }
    }
    // The extra integer goes into the signed bytes but not onto the stream, so the credential is
    // genuine yet covers something other than what was sent.
    if (reply.credential == RawReply::OTHER_BYTES) SecurityCredentials::xdrInt(sent, 1);
    if (reply.credential == RawReply::SPOILED) {
        // A good credential with one byte changed, in place of the good one.
        std::string payload;
        std::vector<unsigned char> credential;
        if (!SecurityCredentials::serverReplyBinding(stream, (int)route, sent, payload)) return false;
        if (MungeCredential::encode(payload, 0, credential) != MungeCredential::OK) return false;
        // Flipping the lowest bit guarantees that the byte differs from the original, and the
        // credential's length stays the same.
        credential[credential.size() / 2] ^= 0x01;
        datum d;
        d.dptr = reinterpret_cast<char*>(credential.data());
        d.dsize = (int)credential.size();
        if (!stream.route(d)) return false;
    } else if (reply.credential == RawReply::OTHER_UID) {
        // This thread alone becomes the other user while it asks its
        // credential daemon (the raw call, not the process-wide one).
        if (syscall(SYS_setresuid, -1, 65534, -1) != 0) return false;
        // The result is kept until the user id is restored, because returning at once on failure
        // would leave the thread running as uid 65534.
        int made = SecurityCredentials::attachReply(stream, (int)route, sent);
        // Going back to uid 0 assumes the thread began with that effective id. If it cannot be
        // restored the process aborts, as later work on this thread would run as the wrong user.
        if (syscall(SYS_setresuid, -1, 0, -1) != 0) abort();
        if (!made) return false;
    } else if (reply.credential != RawReply::NO_CREDENTIAL) {
        if (!SecurityCredentials::attachReply(stream, (int)route, sent)) return false;
    }
    return stream.endofrecord(TRUE) != 0;
}

}  // namespace qvharness
