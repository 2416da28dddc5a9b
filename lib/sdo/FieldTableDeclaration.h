// Declares a record class's field members and its table from the class's
// list file. Inside the class body:
//
//     #define QV_FIELDS_FILE "sdo/fields/JobKeySetFields.h"
//     #include "sdo/FieldTableDeclaration.h"
//
// Leaves the class in its public part. No include guard on purpose: one
// inclusion per class.
#ifndef QV_FIELDS_FILE
#error "define QV_FIELDS_FILE before including sdo/FieldTableDeclaration.h"
#endif
#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include QV_FIELDS_FILE
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_DECLARATION
#undef QV_FIELDS_FILE
