/*
 * Wraps the MUNGE library to turn a payload into a credential, and a credential back into its
 * payload, uid and gid. Each call builds its own Context from the configured socket path, runs the
 * library inside a BlockingScope and maps the result through statusOf. The path is shared between
 * calls under socket_mtx, so setSocket affects contexts made afterwards and not a call already
 * under way.
 */
#include "fwork/MungeCredential.h"

#include <munge.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "thread/BlockingScope.h"

namespace {

std::mutex socket_mtx;
// Allocated once and never freed, so the path stays usable by threads still running during static
// destruction. Callers hold socket_mtx while they use the reference.
std::string& socketPath() {
    static std::string* path = new std::string;
    return *path;
}

// ctx may be null, when no context could be created; a socket error then counts as UNREACHABLE,
// because there is no message to search for the time-out.
MungeCredential::Status statusOf(munge_err_t e, munge_ctx_t ctx) {
    switch (e) {
        case EMUNGE_SUCCESS: return MungeCredential::OK;
        case EMUNGE_CRED_EXPIRED: return MungeCredential::EXPIRED;
        case EMUNGE_CRED_REPLAYED: return MungeCredential::REPLAYED;
        case EMUNGE_SOCKET:
            // The library reports its own time-out as a socket failure.
            if (ctx && strstr(munge_ctx_strerror(ctx) ? munge_ctx_strerror(ctx) : "", "Timed-out"))
                return MungeCredential::TIMED_OUT;
            return MungeCredential::UNREACHABLE;
        default: return MungeCredential::FAILED;
    }
}

// A context for one call, released as the call ends.
class Context {
public:
    // Leaves ctx null when creation fails, so callers test it before use. A ttl of 0 keeps the
    // library's default lifetime.
    explicit Context(int ttl) : ctx(munge_ctx_create()) {
        if (ctx == nullptr) return;
        std::string path;
        {
            std::lock_guard<std::mutex> hold(socket_mtx);
            path = socketPath();
        }
        if (!path.empty()) munge_ctx_set(ctx, MUNGE_OPT_SOCKET, path.c_str());
        if (ttl > 0) munge_ctx_set(ctx, MUNGE_OPT_TTL, ttl);
    }
    ~Context() {
        if (ctx) munge_ctx_destroy(ctx);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Prefers the context's detailed message and falls back to the generic text for the code.
    string error(munge_err_t e) const {
        const char* text = ctx ? munge_ctx_strerror(ctx) : nullptr;
        return string(text ? text : munge_strerror(e));
    }
    munge_ctx_t ctx;
};

}  // namespace

void MungeCredential::setSocket(const char* path) {
    std::lock_guard<std::mutex> hold(socket_mtx);
    socketPath() = path ? path : "";
}

// A decoder of (uid_t)-1 means no restriction; another value lets only that uid decode the
// credential. On failure the credential is left empty, and error, if given, receives the reason.
MungeCredential::Status MungeCredential::encode(const std::string& payload, int ttl,
                                                std::vector<unsigned char>& credential,
                                                string* error, uid_t decoder) {
    credential.clear();
    Context call(ttl);
    if (call.ctx && decoder != (uid_t)-1) munge_ctx_set(call.ctx, MUNGE_OPT_UID_RESTRICTION, decoder);
    char* cred = nullptr;
    // Stands as the result if no context was created: statusOf then gives FAILED.
    munge_err_t e = EMUNGE_NO_MEMORY;
    if (call.ctx) {
        // The daemon may take the library's whole time-out: the other
        // controlled threads run meanwhile.
        BlockingScope blocking;
        e = munge_encode(&cred, call.ctx, payload.data(), (int)payload.size());
    }
    Status status = statusOf(e, call.ctx);
    // The terminating null is not copied, which is why decode rebuilds a string before calling the
    // library.
    if (status == OK && cred) credential.assign(cred, cred + strlen(cred));
    if (status != OK && error) *error = status == TIMED_OUT ? string(statusText(TIMED_OUT)) : call.error(e);
    free(cred);
    return status;
}

MungeCredential::Decoded MungeCredential::decode(const std::vector<unsigned char>& credential) {
    Decoded out;
    if (credential.empty()) {
        out.error = "no credential";
        return out;
    }
    // munge_decode expects null-terminated text, which the vector does not provide.
    std::string text(credential.begin(), credential.end());
    Context call(0);
    void* buf = nullptr;
    int len = 0;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    munge_err_t e = EMUNGE_NO_MEMORY;
    if (call.ctx) {
        BlockingScope blocking;
        e = munge_decode(text.c_str(), call.ctx, &buf, &len, &uid, &gid);
    }
    out.status = statusOf(e, call.ctx);
    if (out.status == OK) {
        // An expired or replayed credential still names its uid: an
        // identity goes on only with a valid one.
        out.uid = uid;
        out.gid = gid;
        if (buf && len > 0) out.payload.assign(static_cast<char*>(buf), len);
        time_t encoded = 0;
        int ttl = 0;
        if (munge_ctx_get(call.ctx, MUNGE_OPT_ENCODE_TIME, &encoded) == EMUNGE_SUCCESS)
            out.encoded = encoded;
        if (munge_ctx_get(call.ctx, MUNGE_OPT_TTL, &ttl) == EMUNGE_SUCCESS) out.ttl = ttl;
    } else {
        out.error = out.status == TIMED_OUT ? string(statusText(TIMED_OUT)) : call.error(e);
    }
    // The library can hand back a payload even for an expired or replayed credential, so the
    // buffer is freed on both paths.
    free(buf);
    return out;
}

const char* MungeCredential::statusText(Status status) {
    switch (status) {
        case OK: return "valid";
        case FAILED: return "invalid";
        case EXPIRED: return "expired";
        case REPLAYED: return "replayed";
        case TIMED_OUT: return "the credential daemon did not answer in time";
        case UNREACHABLE: return "the credential daemon cannot be reached";
    }
    return "invalid";
}
