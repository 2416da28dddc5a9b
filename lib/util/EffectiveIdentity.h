// The effective identity switch of one thread: setEuid makes the calling
// thread act as another user (its groups, its group id, its user id) until
// the matching unsetEuid; every other thread keeps its identity throughout.
// Switches nest, each setEuid pushing what it replaced, each unsetEuid
// restoring the most recent. The stack is the calling thread's own, so no
// lock is involved. The thread's real or saved user id must be root (a daemon
// that lowered only its effective id, as the framework's daemons do).
// Threads and children created by a switched thread start with its identity.
// A process-wide call (the C library's seteuid and the like) made by any
// thread replaces every thread's identity, switched or not: make those only
// while no thread is switched (start-up, or a child).
#ifndef QV_UTIL_EFFECTIVE_IDENTITY_H
#define QV_UTIL_EFFECTIVE_IDENTITY_H

class EffectiveIdentity {
public:
    // Switches to `uid`: the user's supplementary groups, then its group id,
    // then the user id, leaving the real and saved ids alone. A switch to the
    // id already in effect changes nothing. 0, or -1 with errno set (ENOENT
    // for a uid without an account, EINVAL for -1); a failed switch leaves
    // the thread as it was. Every call, successful or not, is undone by one
    // unsetEuid.
    static int setEuid(int uid);
    // Restores the ids and groups that the matching setEuid replaced: the
    // user id first, then the group id, then the groups. -1 with EINVAL when
    // no switch is open, -1 with errno when restoring failed.
    static int unsetEuid();
    // Switches of the calling thread not yet undone.
    static int depth();
};

#endif
