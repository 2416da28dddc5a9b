// The coding the job model's records share: every field of the class's
// table (base tables first) that holds a value, asking the running
// thread's transaction which to send, and a compact form that is the
// standard entries without the tag. No state; the caller holds the record.
#ifndef QV_JOB_JOB_RECORD_CODING_H
#define QV_JOB_JOB_RECORD_CODING_H

class Context;
class QvStream;

// Writes the fields through the record's own fetch (so a class that guards
// a field with a lock of its own copies it under that lock). When the
// thread runs a transaction, a field whose id its specificationVector
// (when it gives one) lacks, or whose element its enableRoute refuses, is
// left out. `label` names the caller in the route traces. 1 on success,
// 0 at the first failure.
int encodeJobRecord(Context& record, QvStream& stream, const char* label);

// The compact coding: the entries and the end id, as route_value writes
// and reads them, so a compact reader skips what it does not know too.
int routeJobRecordFast(Context& record, QvStream& stream);

#endif
