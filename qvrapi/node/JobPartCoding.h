// The codings the parts of a step share: every field of the class's table,
// filtered by the running thread's transaction, and a compact form that is
// the standard entries without the tag. Called by the parts' encode and
// routeFastPath; no state, safe from any thread that holds the record.
#ifndef QV_NODE_JOB_PART_CODING_H
#define QV_NODE_JOB_PART_CODING_H

class Context;
class QvStream;

// Writes the fields of `record`'s table (base tables first) that hold a
// value. When the thread runs a transaction, a field whose id is missing
// from its specificationVector (when it has one), or whose element its
// enableRoute refuses, is left out. 1 on success, 0 at the first failure.
int encodeJobPart(Context& record, QvStream& stream, const char* label);

// The compact coding: the entries and the end id, as route_value writes
// and reads them, so a compact reader skips what it does not know too.
int routeJobPartFast(Context& record, QvStream& stream);

#endif
