// A region of a large cluster: its region stanza's values, the region
// managers it may have (in priority order), the one now active and the
// oldest region manager version heard. The active manager and the version
// change at run time under the region's lock ("region lock"); the stanza
// values do not change once shared. The stanza store holds one reference;
// lookups (QvCluster::getRegion) hand the caller one of its own.
#ifndef QV_CONFIG_QV_REGION_H
#define QV_CONFIG_QV_REGION_H

#include <vector>

#include "config/QvStanza.h"
#include "thread/Semaphore.h"

class QvRegion : public QvStanza {
public:
    QvRegion();
    ~QvRegion() override {}
    const char* type_name() const override { return "QvRegion"; }

    // Copies under the region's read lock (traced).
    string& get_name(string& out);
    string& get_activeRegMgr(string& out);
    void set_activeRegMgr(const string& host);
    // The hosts that may manage the region, in priority order (REGION_MGR_LIST).
    std::vector<string> get_region_mgr_list();
    // The oldest region manager version recorded, -1 while none is.
    int oldestRegMgrVersion();
    // Records `version` when none is recorded yet or it is older.
    void oldestRegMgrVersion(int version);

    // The adapter heartbeat interval and retries in force: the stanza's
    // until a region manager's notice stores its own (region lock). Stored
    // ones travel with the region (158002, 158003); a reader stores them.
    int adapterHeartbeatInterval();
    int adapterHeartbeatRetries();
    void adapterHeartbeatInterval(int v);
    void adapterHeartbeatRetries(int v);
    // A reread's new region takes what the old one learnt at run time: the
    // active region manager and the stored heartbeat values.
    void carryRunTimeValues(QvRegion& from);

    int encode(QvStream& stream) override;
    int decode(QV_Specification id, QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/RegionFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    Semaphore region_lock;  // guards active_region_mgr, oldest_version, the heartbeat values
    int oldest_version;
    bool heartbeat_set = false;  // a notice stored the two values below
    int heartbeat_interval = 0;
    int heartbeat_retries = 0;
};

#endif
