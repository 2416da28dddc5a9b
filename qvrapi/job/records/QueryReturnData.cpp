/*
 * Builds the field tables of eight query answers, each on top of ReturnData's table. The shared
 * definition header is included once per class and works from the three macros set just above it.
 * A further answer needs a block of its own, and class and field list must be changed together, or
 * the table of one class would be built from the fields of another.
 */
#include "job/QueryReturnData.h"

#define QV_FIELDS_CLASS QclusterReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QclusterReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QmachineReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QmachineReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QclassReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QclassReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QmachinegroupReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QmachinegroupReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QJobQueueSummaryReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QJobQueueSummaryReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QMclusterReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QMclusterReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QJobReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QJobReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"

#define QV_FIELDS_CLASS QhxReturnData
#define QV_FIELDS_BASE &ReturnData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QhxReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"
