// The fields a newer version of the test record adds (TestRecord.h): an
// older reader must skip them.
QV_FIELD(QV_VarTestRecordV2Flags, 990101, flags, QvIntCoding)
QV_FIELD(QV_VarTestRecordV2Extra, 990102, extra, QvObjectCoding<TestRecord>)
QV_FIELD(QV_VarTestRecordV2Names, 990103, names, QvStringVectorCoding)
