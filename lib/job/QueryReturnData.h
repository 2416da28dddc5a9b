// The replies of the queries another cluster asks, one class per query
// kind: the ReturnData part (the result, where the waiting command
// listens, the messages) and the answer's objects, one reference on each
// in the reply's lists. ReturnData living by their count.
#ifndef QV_JOB_QUERY_RETURN_DATA_H
#define QV_JOB_QUERY_RETURN_DATA_H

#include "config/QvClass.h"
#include "config/QvCluster.h"
#include "config/QvMCluster.h"
#include "config/QvMachineGroup.h"
#include "job/HxMachine.h"
#include "job/Job.h"
#include "job/JobSummary.h"
#include "job/MachineRouter.h"
#include "job/ReturnData.h"
#include "sdo/QvCountedList.h"

// The clusters of the central manager's answer.
class QclusterReturnData : public ReturnData {
public:
    explicit QclusterReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QclusterReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QclusterReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// The machines and the machine groups they came in.
class QmachineReturnData : public ReturnData {
public:
    explicit QmachineReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QmachineReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QmachineReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// The central manager's four class vectors, then the class stanzas of the
// answering cluster's configuration: their names and the stanzas.
class QclassReturnData : public ReturnData {
public:
    explicit QclassReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QclassReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QclassReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class QmachinegroupReturnData : public ReturnData {
public:
    explicit QmachinegroupReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QmachinegroupReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QmachinegroupReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class QJobQueueSummaryReturnData : public ReturnData {
public:
    explicit QJobQueueSummaryReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QJobQueueSummaryReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QJobQueueSummaryReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// The multicluster objects of the answering daemon and its version line.
class QMclusterReturnData : public ReturnData {
public:
    explicit QMclusterReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QMclusterReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QMclusterReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class QJobReturnData : public ReturnData {
public:
    explicit QJobReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QJobReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QJobReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

// The supercomputer data: one machine.
class QhxReturnData : public ReturnData {
public:
    explicit QhxReturnData(ReturnCmdType source = CMD_FROM_REMOTE_SCHEDD) : ReturnData(source) {}
    int sub_type() const override { return QV_QhxReturnDataType; }
#define QV_FIELDS_FILE "sdo/fields/QhxReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
