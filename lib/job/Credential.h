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

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/CredentialFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
