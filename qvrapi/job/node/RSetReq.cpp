/*
 * Starts a request at RSET_NONE and defines its field table.
 */
#include "job/RSetReq.h"

RSetReq::RSetReq() { _rset_type = RSET_NONE; }

#define QV_FIELDS_CLASS RSetReq
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/RSetReqFields.h"
#include "sdo/FieldTableDefinition.h"
