#include "fwork/MungeCredential.h"

#include <munge.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "thread/BlockingScope.h"

namespace {

std::mutex socket_mtx;
std::string& socketPath() {
    static std::string* path = new std::string;
    return *path;
}
std::atomic<int> stuck{0};

struct Call {
    std::mutex mtx;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    MungeCredential::Decoded result;
    std::vector<unsigned char> credential;
};

MungeCredential::Status statusOf(munge_err_t e) {
    switch (e) {
        case EMUNGE_SUCCESS: return MungeCredential::OK;
        case EMUNGE_CRED_EXPIRED: return MungeCredential::EXPIRED;
        case EMUNGE_CRED_REPLAYED: return MungeCredential::REPLAYED;
        case EMUNGE_SOCKET: return MungeCredential::UNREACHABLE;
        default: return MungeCredential::FAILED;
    }
}

munge_ctx_t context(int ttl) {
    munge_ctx_t ctx = munge_ctx_create();
    if (ctx == nullptr) return nullptr;
    std::string path;
    {
        std::lock_guard<std::mutex> hold(socket_mtx);
        path = socketPath();
    }
    if (!path.empty()) munge_ctx_set(ctx, MUNGE_OPT_SOCKET, path.c_str());
    if (ttl > 0) munge_ctx_set(ctx, MUNGE_OPT_TTL, ttl);
    return ctx;
}

// Runs `work` on a worker started by this thread (so that it carries this
// thread's identity) and waits up to `deadline_ms` for it.
bool runWithDeadline(const std::shared_ptr<Call>& call, std::function<void(Call&)> work,
                     int deadline_ms) {
    if (stuck.load() >= MungeCredential::MAX_STUCK) return false;
    try {
        std::thread([call, work]() {
            work(*call);
            std::lock_guard<std::mutex> hold(call->mtx);
            call->done = true;
            if (call->abandoned) stuck--;
            call->done_cv.notify_all();
        }).detach();
    } catch (...) {
        return false;
    }
    // The credential daemon may take the whole deadline: the other
    // controlled threads run meanwhile.
    BlockingScope blocking;
    std::unique_lock<std::mutex> hold(call->mtx);
    bool finished = call->done_cv.wait_for(hold, std::chrono::milliseconds(deadline_ms),
                                           [&] { return call->done; });
    if (!finished) {
        call->abandoned = true;
        stuck++;
    }
    return finished;
}

}  // namespace

void MungeCredential::setSocket(const char* path) {
    std::lock_guard<std::mutex> hold(socket_mtx);
    socketPath() = path ? path : "";
}

MungeCredential::Status MungeCredential::encode(const std::string& payload, int ttl,
                                                int deadline_ms,
                                                std::vector<unsigned char>& credential,
                                                string* error) {
    credential.clear();
    if (stuck.load() >= MAX_STUCK) {
        if (error) *error = statusText(BUSY);
        return BUSY;
    }
    auto call = std::make_shared<Call>();
    bool finished = runWithDeadline(
        call,
        [payload, ttl](Call& c) {
            munge_ctx_t ctx = context(ttl);
            char* cred = nullptr;
            munge_err_t e = ctx ? munge_encode(&cred, ctx, payload.data(), (int)payload.size())
                                : EMUNGE_NO_MEMORY;
            std::lock_guard<std::mutex> hold(c.mtx);
            c.result.status = statusOf(e);
            if (e != EMUNGE_SUCCESS)
                c.result.error = ctx ? munge_ctx_strerror(ctx) : munge_strerror(e);
            if (cred) c.credential.assign(cred, cred + strlen(cred));
            free(cred);
            if (ctx) munge_ctx_destroy(ctx);
        },
        deadline_ms);
    if (!finished) {
        if (error) *error = statusText(TIMED_OUT);
        return TIMED_OUT;
    }
    std::lock_guard<std::mutex> hold(call->mtx);
    if (call->result.status == OK) credential = call->credential;
    if (error) *error = call->result.error;
    return call->result.status;
}

MungeCredential::Decoded MungeCredential::decode(const std::vector<unsigned char>& credential,
                                                 int deadline_ms) {
    Decoded out;
    if (credential.empty()) {
        out.error = "no credential";
        return out;
    }
    if (stuck.load() >= MAX_STUCK) {
        out.status = BUSY;
        out.error = statusText(BUSY);
        return out;
    }
    auto call = std::make_shared<Call>();
    call->credential = credential;
    call->credential.push_back('\0');
    bool finished = runWithDeadline(
        call,
        [](Call& c) {
            munge_ctx_t ctx = context(0);
            void* buf = nullptr;
            int len = 0;
            uid_t uid = (uid_t)-1;
            gid_t gid = (gid_t)-1;
            munge_err_t e = ctx ? munge_decode(reinterpret_cast<const char*>(c.credential.data()),
                                               ctx, &buf, &len, &uid, &gid)
                                : EMUNGE_NO_MEMORY;
            std::lock_guard<std::mutex> hold(c.mtx);
            c.result.status = statusOf(e);
            if (e != EMUNGE_SUCCESS)
                c.result.error = ctx ? munge_ctx_strerror(ctx) : munge_strerror(e);
            c.result.uid = uid;
            c.result.gid = gid;
            if (buf && len > 0) c.result.payload.assign(static_cast<char*>(buf), len);
            free(buf);
            if (ctx) munge_ctx_destroy(ctx);
        },
        deadline_ms);
    if (!finished) {
        out.status = TIMED_OUT;
        out.error = statusText(TIMED_OUT);
        return out;
    }
    std::lock_guard<std::mutex> hold(call->mtx);
    out = call->result;
    if (out.status != OK) {
        // An expired or replayed credential still names its uid: never pass
        // an identity on with a refusal.
        out.uid = (uid_t)-1;
        out.gid = (gid_t)-1;
        out.payload.clear();
    }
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
        case BUSY: return "too many calls to the credential daemon are stuck";
    }
    return "invalid";
}
