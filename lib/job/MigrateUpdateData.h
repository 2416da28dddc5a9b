// The progress report of a migration: the step, the event, its times, the
// per-host status, the result, the message and which process sent it. A
// Context living by its count: the creator holds one reference and each
// transaction that carries it one more.
#ifndef QV_JOB_MIGRATE_UPDATE_DATA_H
#define QV_JOB_MIGRATE_UPDATE_DATA_H

#include "job/RecordCodings.h"
#include "util/String.h"

class Machine;
class Step;

class MigrateUpdateData : public Context {
public:
    enum event_code { MIGRATE_READY = 0, MIGRATE_PAUSED = 1, MIGRATE_MESSAGE = 2, MIGRATE_END = 3 };
    enum update_origin { UPDATE_FROM_CM = 0, UPDATE_FROM_STARTD = 1, UPDATE_FROM_SCHEDD = 2, UPDATE_FROM_MASTER = 3 };
    enum migrate_ret_code { MIGRATE_OK = 0, MIGRATE_FAILED = 1, MIGRATE_FAILED_VACATE_JOB = 2 };

    // Empty strings and vectors, times, return code and wall clock 0, sent
    // by UPDATE_FROM_SCHEDD. Every creator sets the event; until then it
    // reads MIGRATE_READY.
    MigrateUpdateData() : sending_process(UPDATE_FROM_SCHEDD) {}

    int sub_type() const override { return QV_MigrateUpdateType; }

    event_code event() const { return (event_code)event_value; }
    void event(event_code e) { event_value = (int)e; }
    update_origin sendingProcess() const { return (update_origin)sending_process; }
    void sendingProcess(update_origin o) { sending_process = (int)o; }
    // Appends to the message.
    void migrateMsg(const string& text) { message += text; }
    // The event as printed in the log: its enumerator's name, or "UNKNOWN".
    const char* eventName() const;

    // Applies the update to `step` (the caller holds its lock) by event:
    // processMigrateReady, Paused, Message or End; an unknown event is
    // logged and ignored. The slot's result, or 0.
    int processData(Step* step);
    // The base does nothing with any event.
    virtual int processMigrateEnd(Step*) { return 0; }
    virtual int processMigrateMessage(Step*) { return 0; }
    virtual int processMigrateReady(Step*) { return 0; }
    virtual int processMigratePaused(Step*) { return 0; }

    // The machine the update came from. Never decoded: the receiving
    // transaction sets it from the connection, so that a body cannot name
    // its own sender. Not owned (the machine registry keeps machines for
    // the life of the process); null for an update built here.
    Machine* sending_machine = nullptr;

#define QV_FIELDS_FILE "sdo/fields/MigrateUpdateFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
