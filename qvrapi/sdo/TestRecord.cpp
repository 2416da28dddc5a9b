/*
 * Defines the test records' counters and field tables, and registers an allocator that goes
 * through TestRecord's slot.
 */
#include "TestRecord.h"

#include "sdo/ContextFactory.h"

std::atomic<int> TestRecord::destroyed{0};
std::atomic<int> TestRecord::live{0};

#define QV_FIELDS_CLASS TestRecord
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "TestRecordFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS TestRecordV2
// Chained to the base table: 990001, missing in V2's own, is found there.
#define QV_FIELDS_BASE &TestRecord::qv_field_table
#define QV_FIELDS_FILE "TestRecordV2Fields.h"
#include "sdo/FieldTableDefinition.h"

void installTestRecords() {
    ContextFactory::add_context_allocator(TEST_RECORD_TYPE,
                                          &ContextFactory::allocateFromSlot<TestRecord>);
}
