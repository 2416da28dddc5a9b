/*
 * Keeps one set of counts that several threads fill and the check waits on, and prints timed lines
 * about what happens. An event method that reports changes state under mtx, broadcasts cnd and
 * leaves the locked block before it calls say, so the lock is not held during output. waitUntil
 * sleeps on cnd and tests its condition again after each wake-up, while counts hands out a copy
 * that later events do not change.
 */
#include "SelfCheckLedger.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

// cnd is built on mtx, and members are built in the order the class declares them, so mtx must
// stay declared before cnd.
SelfCheckLedger::SelfCheckLedger() : start(std::chrono::steady_clock::now()), cnd(mtx) {}

double SelfCheckLedger::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SelfCheckLedger::say(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // One write per line, so lines of different threads never mix.
    char line[600];
    snprintf(line, sizeof(line), "  %6.2f s  %s\n", seconds(), text);
    fputs(line, stdout);
    fflush(stdout);
}

void SelfCheckLedger::attemptFailed(int sequence, int attempts) {
    bool early;
    {
        MutexLock hold(mtx);
        state.failed_attempts++;
        // Kept in a local because say runs after the lock is released, when receiver_started may
        // already have changed.
        early = !state.receiver_started;
        if (early) state.failed_before_receiver++;
        cnd.broadcast();
    }
    say("ping %d: attempt %d failed (%s); it stays queued and is retried", sequence, attempts,
        early ? "the receiver is not running yet" : "no connection or no acknowledgement");
}

void SelfCheckLedger::pingAcknowledged(int sequence, int ack) {
    bool right = ack == sequence + 1;
    {
        MutexLock hold(mtx);
        if (right) state.acknowledged.push_back(sequence);
        else state.wrong_acks.push_back(ack);
        cnd.broadcast();
    }
    if (right) say("ping %d delivered and acknowledged (%d)", sequence, ack);
    else say("ping %d answered with %d instead of %d", sequence, ack, sequence + 1);
}

void SelfCheckLedger::replyReceived(int sequence, int learned_version) {
    {
        MutexLock hold(mtx);
        state.replies.push_back(sequence);
        // Pushed under the same lock as the sequence, so entry i of both vectors belongs to one
        // reply.
        state.learned_versions.push_back(learned_version);
        cnd.broadcast();
    }
    say("reply %d from the receiver received and acknowledged; it read our version %d from our "
        "header", sequence, learned_version);
}

void SelfCheckLedger::receiverStarted() {
    MutexLock hold(mtx);
    state.receiver_started = true;
    cnd.broadcast();
}

void SelfCheckLedger::receiverEnded(int wait_status) {
    MutexLock hold(mtx);
    state.receiver_ended = true;
    state.receiver_status = wait_status;
    cnd.broadcast();
}

SelfCheckLedger::Counts SelfCheckLedger::counts() {
    MutexLock hold(mtx);
    return state;
}

bool SelfCheckLedger::waitUntil(const std::function<bool(const Counts&)>& done,
                                std::chrono::steady_clock::time_point deadline) {
    MutexLock hold(mtx);
    while (!done(state)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is cut to whole milliseconds: 0.7 ms counts as 0 and ends the wait.
        if (left.count() <= 0) return done(state);
        cnd.timed_wait((int)left.count());
    }
    return true;
}
