// The range of job keys the resource manager gave one job-queue daemon
// host: the host's name and the range's first key (a multiple of 0x10000
// from 0x10000 to 0x7FFF0000). Sets travel and are stored only in the
// compact coding; every set has the same key and none matches another, so
// a list read back holds every set in file order. A Context living by its
// count; the manager's list holds a reference on each.
#ifndef QV_RESMGR_JOB_KEY_SET_H
#define QV_RESMGR_JOB_KEY_SET_H

#include "sdo/Context.h"
#include "util/String.h"

class JobKeySet : public Context {
public:
    JobKeySet() : _job_key_range_start(0) {}
    // The context factory's allocator: an empty name, start 0.
    static JobKeySet* createNew() { return new JobKeySet(); }

    int sub_type() const override { return QV_JobKeySetType; }
    // The plain, id-tagged coding is not offered: nothing is written.
    int encode(QvStream&) override { return 0; }
    // The name as a string, then the start as an XDR int.
    int routeFastPath(QvStream& stream) override;
    // The integer element 0, the same for every set.
    Element* key() override;
    int matches(Element*) override { return 0; }
    int enableRoute() override { return 1; }

    const string& name() const { return _name; }
    void name(const string& host) { _name = host; }
    int jobKeyRangeStart() const { return _job_key_range_start; }
    void jobKeyRangeStart(int start) { _job_key_range_start = start; }

private:
    string _name;              // 150001
    int _job_key_range_start;  // 150002
};

#endif
