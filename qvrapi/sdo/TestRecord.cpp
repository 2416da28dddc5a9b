#include "TestRecord.h"

#include "sdo/ContextFactory.h"

std::atomic<int> TestRecord::destroyed{0};
std::atomic<int> TestRecord::live{0};

QV_FIELD_TABLE_BEGIN(TestRecord)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(TestRecord, name, member, coding)
#include "TestRecordFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(TestRecord, nullptr)

QV_FIELD_TABLE_BEGIN(TestRecordV2)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(TestRecordV2, name, member, coding)
#include "TestRecordV2Fields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(TestRecordV2, &TestRecord::qv_field_table)

void installTestRecords() {
    ContextFactory::add_context_allocator(TEST_RECORD_TYPE,
                                          &ContextFactory::allocateFromSlot<TestRecord>);
}
