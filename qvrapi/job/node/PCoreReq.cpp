/*
 * Sets up the field table of PCoreReq, without a base.
 */
#include "job/PCoreReq.h"

#define QV_FIELDS_CLASS PCoreReq
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/PCoreReqFields.h"
#include "sdo/FieldTableDefinition.h"
