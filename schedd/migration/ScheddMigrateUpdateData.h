// The job-queue daemon's migrate update (239): the update as received, with
// the check of its sender against the step it names. Living by its count
// like its base; the receiving transaction holds one reference.
#ifndef QV_SCHEDD_MIGRATE_UPDATE_DATA_H
#define QV_SCHEDD_MIGRATE_UPDATE_DATA_H

#include "job/MigrateUpdateData.h"

class ScheddStep;

class ScheddMigrateUpdateData : public MigrateUpdateData {
public:
    // Whether the verified sending machine may send this update for `step`
    // (the caller holds the step lock). The body names its origin, but an
    // origin that can move or vacate the step must match the connection:
    // the master's updates, and every paused update (only the master sends
    // one), only from the step's ZOR process host; a start daemon's only
    // from a machine of the step's migration set. The central manager's
    // and a job-queue daemon's origin count as failures wherever they come
    // from, so any daemon credential may send them. A refusal is logged.
    bool senderMayUpdate(Step* step) const;
    // Finds and locks the update's step and applies the update when its
    // sender may send it; an unknown step is logged.
    void runProcessData();

    // A start daemon has prepared its machine: from a machine of the
    // migration set at STATE_MIGRATE_PENDING, in a step at
    // STATE_MIGRATE_PENDING, the machine goes to STATE_MIGRATE_RUNNING.
    // When every machine of the set is there, the order goes to the master
    // of the ZOR process host and the step to STATE_MIGRATE_RUNNING through
    // the daemon's requeue. Anything else is logged and changes nothing.
    // Needs schedd_step; the caller holds the step lock.
    int processMigrateReady(Step* step) override;
    // The product has the step paused on its new machines (a migrating
    // step takes them over); a step not migrating or terminating is
    // vacated.
    int processMigratePaused(Step* step) override;
    // Passed on to the waiting command while the migration is in progress.
    int processMigrateMessage(Step* step) override;
    // A start daemon, the master or the central manager ends the migration.
    int processMigrateEnd(Step* step) override;

    ScheddStep* schedd_step = nullptr;  // not owned; set while the update is applied
};

#endif
