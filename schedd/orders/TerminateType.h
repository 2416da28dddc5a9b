// The kinds of a terminate request: the central manager's (133) and the
// job programs' step control (220) carry one as an int.
#ifndef QV_SCHEDD_TERMINATE_TYPE_H
#define QV_SCHEDD_TERMINATE_TYPE_H

#include "util/EnumName.h"

enum TerminateType_t {
    TERMINATE_BY_REMOVE = 0,
    TERMINATE_BY_VACATE = 1,
    TERMINATE_BY_USER_HOLD = 2,
    TERMINATE_BY_SYSTEM_HOLD = 3,
    TERMINATE_BY_SIGNAL = 4,
};

inline const char* terminateTypeName(int type) {
    static const char* const names[] = {"TERMINATE_BY_REMOVE", "TERMINATE_BY_VACATE", "TERMINATE_BY_USER_HOLD",
                                        "TERMINATE_BY_SYSTEM_HOLD", "TERMINATE_BY_SIGNAL"};
    return enumName(names, type);
}

#endif
