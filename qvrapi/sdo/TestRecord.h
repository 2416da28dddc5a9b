// A record class made only of table lines, for the object model's tests and
// fuzz target: TestRecord and the newer TestRecordV2 that adds fields to
// it under the same type. Both are installed in the context factory by
// installTestRecords().
#ifndef QV_SDO_TEST_RECORD_H
#define QV_SDO_TEST_RECORD_H

#include <atomic>

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"

enum TestRecordIds : int {
#define QV_SPEC(name, id) name = id,
#define QV_FIELD(name, id, member, coding) name = id,
#include "TestRecordFields.h"
#include "TestRecordV2Fields.h"
#undef QV_SPEC
#undef QV_FIELD
};

// Outside the library's type numbers.
const int TEST_RECORD_TYPE = 1000;

class TestRecord : public Context, public QvAllocatorSlot<TestRecord> {
public:
    static std::atomic<int> destroyed;
    static std::atomic<int> live;  // made and not yet destroyed

    TestRecord() { live++; }
    ~TestRecord() override {
        destroyed++;
        live--;
    }
    int sub_type() const override { return TEST_RECORD_TYPE; }

#define QV_FIELDS_FILE "TestRecordFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class TestRecordV2 : public TestRecord {
public:
#define QV_FIELDS_FILE "TestRecordV2Fields.h"
#include "sdo/FieldTableDeclaration.h"
};

// Installs TestRecord::allocate for TEST_RECORD_TYPE.
void installTestRecords();

#endif
