/*
 * Starts a command's reply with a return code of -1, as intermediate data stamped with the current
 * time in seconds, and builds its base-less field table.
 */
#include "job/ReturnData.h"

#include <ctime>

ReturnData::ReturnData() : ReturnData(CMD_FROM_LOCAL_SCHEDD) {}

ReturnData::ReturnData(ReturnCmdType source)
    : cmd_source((int)source),
      return_code(-1),
      socket_port(-1),
      data_type(INTERMEDIATE_DATA),
      cmd(0),
      flags(0),
      time_stamp((long long)time(nullptr)) {}


QV_FIELD_TABLE_BEGIN(ReturnData)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(ReturnData, name, member, coding)
#include "sdo/fields/ReturnDataFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(ReturnData, nullptr)
