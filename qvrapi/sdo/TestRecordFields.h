// The fields of the test record (TestRecord.h), one line each, as a record
// class of the library declares its own under lib/sdo/fields/. The ids are
// outside every block of the library.
QV_FIELD(QV_VarTestRecordCount, 990001, count, QvIntCoding)
QV_FIELD(QV_VarTestRecordName, 990002, name, QvStringCoding)
QV_FIELD(QV_VarTestRecordSize, 990003, size, QvLongCoding)
QV_FIELD(QV_VarTestRecordLoad, 990004, load, QvFloatCoding)
QV_FIELD(QV_VarTestRecordHosts, 990005, hosts, QvStringVectorCoding)
QV_FIELD(QV_VarTestRecordPorts, 990006, ports, QvIntVectorCoding)
QV_FIELD(QV_VarTestRecordChild, 990007, child, QvObjectCoding<TestRecord>)
QV_SPEC(QV_VarTestRecordReserved, 990008)
