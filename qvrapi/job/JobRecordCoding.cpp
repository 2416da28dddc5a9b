/*
 * Codes a record by walking its field table, base table first, so inherited fields precede the
 * class's own. Each field passes the id filter, is fetched, is offered to the running transaction
 * and is then routed by id; the first failure ends the walk. The compact form goes through
 * route_value.
 */
#include "JobRecordCoding.h"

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
        QV_Specification id = (QV_Specification)table->entries[i].id;
        if (wanted != nullptr && !wanted->find(id)) continue;
        Element* value = record.fetch(id);
        if (value == nullptr) continue;
        bool send = running == nullptr || running->enableRoute(value);
        // The fetched element serves only as the value to test, so it is released on both paths
        // before a refusal is acted on; route_variable works from the id.
        value->deallocate();
        if (!send) continue;
        if (!record.route_variable(stream, id, label)) return 0;
    }
    return 1;
}

}  // namespace

int encodeJobRecord(Context& record, QvStream& stream, const char* label) {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    Vector<int>* wanted = running != nullptr ? running->specificationVector() : nullptr;
    return encodeTable(record, record.fieldTable(), stream, running, wanted, label);
}

int routeJobRecordFast(Context& record, QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE:
    case XDR_DECODE:
        return record.route_value(stream);
    default:
        return 0;
    }
}
