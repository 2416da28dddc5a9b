/*
 * Writes a record's fields to a stream by walking its chain of field tables, each table's base
 * before its own entries. encodeJobPart takes the filters from the thread's running transaction,
 * and without a transaction every held value goes out. The compact form leaves the whole job to
 * the record's route_value.
 */
#include "JobPartCoding.h"

#include "fwork/QvStream.h"
#include "fwork/TransAction.h"
#include "sdo/Context.h"
#include "sdo/FieldTable.h"
#include "thread/Thread.h"
#include "util/Vector.h"

namespace {

int encodeTable(Context& record, const QvFieldTable* table, QvStream& stream, TransAction* running,
                Vector<int>* wanted, const char* label) {
    if (table == nullptr) return 1;
    if (!encodeTable(record, table->base, stream, running, wanted, label)) return 0;
    for (int i = 0; i < table->count; i++) {
        const QvFieldEntry& entry = table->entries[i];
        if (wanted != nullptr && !wanted->find(entry.id)) continue;
        // This element serves only to ask the transaction; route_variable fetches the value again
        // to write it, so it is released before either outcome.
        Element* value = entry.fetch(record);
        if (value == nullptr) continue;
        bool send = running == nullptr || running->enableRoute(value);
        value->deallocate();
        if (!send) continue;
        if (!record.route_variable(stream, (QV_Specification)entry.id, label)) return 0;
    }
    return 1;
}

}  // namespace

int encodeJobPart(Context& record, QvStream& stream, const char* label) {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    Vector<int>* wanted = running != nullptr ? running->specificationVector() : nullptr;
    return encodeTable(record, record.fieldTable(), stream, running, wanted, label);
}

int routeJobPartFast(Context& record, QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE:
    case XDR_DECODE:
        return record.route_value(stream);
    default:
        // Any other stream operation is refused with 0.
        return 0;
    }
}
