// Credential: the user and group a job runs as, sent with the job to the
// daemons that act for its owner. Counted: the job holds one reference
// (Job::credential); the last rel_ref deletes it. No lock of its own: its
// job's holder guards it.
#ifndef QV_JOB_CREDENTIAL_H
#define QV_JOB_CREDENTIAL_H

#include "job/JobCodings.h"
#include "sdo/ClassFactory.h"
#include "util/String.h"

class GetDceProcess;
class QvStream;
class Step;

class Credential : public Context, public QvAllocatorSlot<Credential> {
public:
    // Empty names, uid and gid -1 (nobody yet).
    Credential();
    ~Credential() override;

    int sub_type() const override { return QV_CredentialType; }

    const string& userName() const { return _user_name; }
    void userName(const string& name) { _user_name = name; }
    int uid() const { return _uid; }
    void uid(int id) { _uid = id; }
    int gid() const { return _gid; }
    void gid(int id) { _gid = id; }
    const string& groupName() const { return _group_name; }
    void groupName(const string& name) { _group_name = name; }

    // The process that keeps `step`'s DCE credentials alive, with a
    // reference for the caller. DCE is not available (the framework refuses
    // it), so there is never one: null, and the caller reports its failure.
    GetDceProcess* startProxy(Step* step);
    // Ends the job's credential proxies: with no DCE there are none.
    void proxyPurge() {}

    // Reads the owner's exported credentials from the stream's next record:
    // one XDR int, 0 when none follow. This release takes no exported
    // credentials, so any other value (and a record that cannot be read)
    // answers -1, as a failed hand-over; 0 for none.
    int receiveExportedCreds(QvStream& stream);

    // Bits of flags(), kept with the credential; none is given a meaning
    // by this system's credential kinds.
    int flags() const { return _flags; }
    void flags(int bits) { _flags = bits; }

    // Root's user or group: no job runs as either.
    bool isPrivileged() const { return _uid == 0 || _gid == 0; }

    // ---- Taking the owner's identity (single-threaded programs such as
    // the user proxy, or a child between fork and exec). Each returns 0,
    // or one of the codes below, whose text errorMsg gives. The checks and
    // the group list come from the identities qv_getUserID recorded, so a
    // child makes no user-database call: the parent looks the owner up
    // (verifyUid does) before it forks.
    enum identity_error {
        IDENTITY_NO_USER = 1,        // no account of the credential's name here
        IDENTITY_MISMATCH = 2,       // the account's ids are not the credential's
        IDENTITY_SWITCH_FAILED = 3,  // the system refused the change (errno kept)
        IDENTITY_NOT_DROPPED = 4,    // the process could still become root again
        PAM_SESSION_OPEN_FAILED = 25,  // the owner's limit session did not open
        PAM_OPEN_FAILED = 26,          // the limit service did not start
        DLOPEN_PAM_FAILED = 27,        // no PAM library on this machine
    };
    // The account of the credential's name here has the credential's uid;
    // verifyGid: its group, or one of its groups, is the credential's gid.
    // Outside a child these look the account up (and record it).
    int verifyUid();
    int verifyGid();
    // The owner's account checked against the credential (the name's
    // account here has the credential's uid, and its gid or a group of it),
    // then the calling thread's effective identity switched to it
    // (EffectiveIdentity::setEuid; the caller undoes it with unsetEuid or
    // leaves for good with setProcessCredentials).
    int setUserEuid();
    // Process-wide, for a child: the real and effective group ids, then
    // the real and effective user ids, the owner's (the saved ids follow).
    int setUserRgidEgid();
    int setUserRuidEuid();
    // Credential kinds that need setting up before a program runs as the
    // owner, or removing after: none in this system, so 0.
    int setCredentials();
    int removeCredentials() { return 0; }
    // 0 when the owner has an account here matching the credential;
    // `reason` is left empty (no credential kind adds one).
    int authorized(string& reason);
    // The text for the owner's mail about the credential: none here.
    void mailMsg(const char* program, string& text);
    // A text about the credential added to some messages: none here.
    void getSupplimentalMsg(const char* program, string& text);
    // The owner's supplementary groups for the process, as recorded by
    // qv_getUserID (its own group alone when never looked up; as root: an
    // open effective switch is undone first).
    int setGroups();
    // The whole process becomes the owner. `mask` 0: real, effective and
    // saved ids; 256 and 448 also the file-system ids, checked afterwards,
    // and checked that the process can never become root again.
    int setProcessCredentials(int mask);
    // The owner's limits from the system's PAM session (the library loaded
    // with dlopen, service "quiverstack"; without a service file PAM uses
    // its "other" one). As root, in the child, before the identity change.
    int setLimitCredentials();
    // Appends the text of `code` (a result above) for `program` to `text`.
    void errorMsg(int code, const char* program, string& text);

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/CredentialFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
