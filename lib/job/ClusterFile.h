// ClusterFile: one file of a job's cluster input or output list. The local
// name is the file on the submitting cluster, the remote name the one the
// job command file gave for the other cluster, and the resolved remote name
// that name made absolute on the cluster where the job runs
// (Job::resolveRemoteClusterFiles). The job's holder guards the fields.
#ifndef QV_JOB_CLUSTER_FILE_H
#define QV_JOB_CLUSTER_FILE_H

#include "job/JobCodings.h"
#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/ContextList.h"
#include "util/String.h"

class ClusterFile : public Context, public QvAllocatorSlot<ClusterFile> {
public:
    ClusterFile() {}
    ClusterFile(const string& local, const string& remote) : _local_filename(local), _remote_filename(remote) {}

    int sub_type() const override { return QV_ClusterFileType; }

    const string& localName() const { return _local_filename; }
    void localName(const string& v) { _local_filename = v; }
    const string& remoteName() const { return _remote_filename; }
    void remoteName(const string& v) { _remote_filename = v; }
    const string& resolvedRemoteName() const { return _resolved_remote_filename; }
    void resolvedRemoteName(const string& v) { _resolved_remote_filename = v; }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/ClusterFileFields.h"
#include "sdo/FieldTableDeclaration.h"
};

typedef ContextList<ClusterFile> ClusterFileList;

// A job's cluster file list: absent (nothing coded) until it is given, and
// made when a list arrives for a job that had none.
struct ClusterFileListCoding {
    typedef QvObjectRef<ClusterFileList> value_type;
    static Element* fetch(const value_type& v) { return v.get(); }
    static int insert(value_type& v, Element* e) {
        ClusterFileList* list = dynamic_cast<ClusterFileList*>(e);
        if (list == nullptr) return 0;
        v.reset(list);
        return 1;
    }
    static int decode(value_type& v, QvStream& stream) {
        if (!v) v.reset(new ClusterFileList());
        ClusterFileList* made = nullptr;
        return qv_decode_object(stream, v.get(), made);
    }
};

#endif
