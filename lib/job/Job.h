// Job: a submitted job, its steps, credential and multicluster routing
// data. A job lives by its reference count (changed under its reference
// lock, traced "+REF(JOB)"/"-REF(JOB)" with its id and address); the last
// rel_ref deletes it. The job holds one reference on each of its steps,
// its credential and its ClusterInfo. Its holder's lock (the daemon's job
// lock, "Lock for Job %s") guards the fields; each step has its own lock.
#ifndef QV_JOB_JOB_H
#define QV_JOB_JOB_H

#include <ctime>

#include "job/ClusterFile.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/JobCodings.h"
#include "job/Step.h"
#include "fwork/Vector.h"
#include "sdo/ClassFactory.h"
#include "util/ContextList.h"
#include "util/String.h"

class Job;

// The steps of one job, in order. Holds a reference on each step and never
// deletes one itself: a step lives while anyone holds it (the daemons'
// step records hold steps of their own), so an owner flag from a peer is
// not taken. Entering the list points the step at the job; leaving it
// clears that.
class JobStepList : public ContextList<Step> {
public:
    explicit JobStepList(Job* job) : owner_job(job) { notOwner(); }
    void actionOnInsert(Step* step) override { step->job(owner_job); }
    void actionOnDelete(Step* step) override {
        if (step->job() == owner_job) step->job(nullptr);
    }
    int insert(QV_Specification id, Element* value) override {
        if (id != QV_VarContextListOwner) return ContextList<Step>::insert(id, value);
        if (value != nullptr) value->deallocate();
        return 1;
    }
    int decodeFastPath(QvStream& stream) override {
        int ok = ContextList<Step>::decodeFastPath(stream);
        notOwner();
        return ok;
    }

private:
    Job* owner_job;
};

class Job : public Context, public QvAllocatorSlot<Job> {
public:
    enum step_type_t { BATCH = 0, INTERACTIVE = 1 };

    // No steps, no credential, no ClusterInfo; count 0 (the first holder
    // takes the first reference).
    Job();
    ~Job() override;

    int sub_type() const override { return QV_JobType; }

    // The traced reference count. A count below 0 aborts the process; the
    // release that reaches 0 deletes the job. The trace names the job by
    // its id and address, copied before the count changes.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    const string& id() const { return _id; }
    void id(const string& v) { _id = v; }
    // A fixed id is kept as it is by resmgrjobid.
    int idFixed() const { return _id_fixed; }
    void idFixed(int fixed) { _id_fixed = fixed; }
    int number() const { return _number; }
    void number(int n) { _number = n; }
    // The job-queue daemon host that manages the job.
    const string& host() const { return _host; }
    void host(const string& h) { _host = h; }
    const string& name() const { return _name; }
    void name(const string& n) { _name = n; }
    const string& submitHost() const { return _submit_host; }
    void submitHost(const string& h) { _submit_host = h; }
    time_t submitTime() const { return _submit_time; }
    void submitTime(time_t t) { _submit_time = t; }
    // When the job's last step ended; 0 while it has not.
    time_t completionDate() const { return _completion_date; }
    void completionDate(time_t t) { _completion_date = t; }
    const string& submitDir() const { return _submit_dir; }
    void submitDir(const string& d) { _submit_dir = d; }
    const string& schedulerId() const { return _scheduler_id; }
    void schedulerId(const string& s) { _scheduler_id = s; }
    int apiPort() const { return _api_port; }
    void apiPort(int p) { _api_port = p; }
    int socketPort() const { return _socket_port; }
    void socketPort(int p) { _socket_port = p; }

    // The job's id with the resource manager: unless the id is fixed it is
    // rebuilt from the host, a period and the job number; then the id, "@"
    // and the host. Recomputed on every call.
    const string& resmgrjobid();

    // Holds `c` (one reference, labelled with this function's signature)
    // and releases the credential held before.
    void credential(Credential& c);
    Credential* credential() const { return _credential.get(); }
    // The credential the job was submitted with, held the same way; null
    // until the job-queue daemon has taken the owner's credentials over.
    void submittingCredential(Credential* c) {
        _submitting_credential.set(c, "void Job::submittingCredential(Credential*)");
    }
    Credential* submittingCredential() const { return _submitting_credential.get(); }

    // The cluster input and output files (22020, 22021), in the job's
    // order; null while the job has no such list. A list has files when it
    // exists and holds an entry.
    ClusterFileList* clusterInputFiles() const { return _cluster_input_files.get(); }
    ClusterFileList* clusterOutputFiles() const { return _cluster_output_files.get(); }
    bool hasClusterInputFiles() const;
    bool hasClusterOutputFiles() const;
    // Appends a file to the list, making the list when there is none.
    void addClusterInputFile(ClusterFile* file);
    void addClusterOutputFile(ClusterFile* file);
    // Gives every file of both lists its resolved remote name: the remote
    // name, under `home` (the owner's home directory on this cluster) when
    // it is relative, with "." and ".." taken out by text. A file without a
    // remote name gets its local name resolved the same way; a relative
    // name and an empty `home` give an empty name.
    void resolveRemoteClusterFiles(const string& home);

    // Null while the job has none; the job holds one reference.
    ClusterInfo* clusterInfo() const { return _cluster_info.get(); }
    void clusterInfo(ClusterInfo* info) { _cluster_info.reset(info); }

    // The steps, in order; never null.
    JobStepList* steps() const { return _steps.get(); }
    // Appends `step` (the list takes a reference).
    void addStep(Step* step);

    // The job's executables as the submitting side named them; executable n
    // is kept in the spool under index n.
    Vector<string>& executables() { return _executables; }

    // The job lock taken by a daemon's records ("Lock for Job %s"): traced
    // "%s: Attempting to lock Job %s for write, value = %d", "%s: Got Job
    // write lock, value = %d" (and the read forms), "%s: Releasing lock on
    // Job %s , value = %d" with the caller's name. unlockJob releases
    // either hold.
    void lockJob(const char* caller);
    void shareLockJob(const char* caller);
    void unlockJob(const char* caller);

    // Called by the spool store when it takes the job in (true) or lets it
    // go (false); a daemon's subclass records it, the framework's job
    // ignores it.
    virtual void heldInStore(bool) {}

    // Takes over from `parsed` (a job its owner's job command file made,
    // with as many steps) only what a job command file sets: the job's and
    // each step's settings, steps matched by position, as a job routed with
    // `route_word` carries them. The job's id, number, key, job-queue
    // daemon host, submit host, credentials, cluster information, scheduler
    // id, cluster file lists and the steps' ids stay this job's; `parsed` is
    // left holding them too (but no file lists). A parsed step's nodes take
    // the place of the step's own. 1, or 0 when the step counts differ or the settings could not be
    // coded (this job may then be partly updated).
    int takeJobCommandFileSettings(Job& parsed, int route_word);

    Element* key() override;
    int matches(Element* key) override;
    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/JobFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
