/*
 * Gives return records their initial state and sets up their field table.
 */
#include "job/ReturnData.h"

#include <ctime>

ReturnData::ReturnData() : ReturnData(CMD_FROM_LOCAL_SCHEDD) {}

// time_stamp records when the object was constructed; return_code and socket_port hold -1 until
// set.
ReturnData::ReturnData(ReturnCmdType source)
    : cmd_source((int)source),
      return_code(-1),
      socket_port(-1),
      data_type(INTERMEDIATE_DATA),
      cmd(0),
      flags(0),
      time_stamp((long long)time(nullptr)) {}


#define QV_FIELDS_CLASS ReturnData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ReturnDataFields.h"
#include "sdo/FieldTableDefinition.h"
