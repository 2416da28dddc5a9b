// The object types of the object model (sdo/QvTypeList.h) and their names.
// Nothing here owns memory; the names are static texts, safe from any
// thread.
#ifndef QV_SDO_QV_TYPE_H
#define QV_SDO_QV_TYPE_H

// Any int may arrive from a peer, so the enumeration has int underneath.
enum QV_Type : int {
#define QV_TYPE(name, number) QV_##name##Type = number,
#include "sdo/QvTypeList.h"
#undef QV_TYPE
};

// Text for a number that names no type; never a type's name.
extern const char* const QV_UNKNOWN_TYPE_NAME;

// The type's name without prefix and suffix ("Job" for 30, "Context" for
// 17); QV_UNKNOWN_TYPE_NAME for any other number. Never null.
const char* type_to_string(int type);

#endif
