// Defines a record class's table from the class's list file, in its .cpp:
//
//     #define QV_FIELDS_CLASS JobKeySet
//     #define QV_FIELDS_BASE nullptr   // or &Base::qv_field_table
//     #define QV_FIELDS_FILE "sdo/fields/JobKeySetFields.h"
//     #include "sdo/FieldTableDefinition.h"
//
// No include guard on purpose: one inclusion per class.
#if !defined(QV_FIELDS_CLASS) || !defined(QV_FIELDS_BASE) || !defined(QV_FIELDS_FILE)
#error "define QV_FIELDS_CLASS, QV_FIELDS_BASE and QV_FIELDS_FILE before sdo/FieldTableDefinition.h"
#endif
QV_FIELD_TABLE_BEGIN(QV_FIELDS_CLASS)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(QV_FIELDS_CLASS, name, member, coding)
#include QV_FIELDS_FILE
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(QV_FIELDS_CLASS, QV_FIELDS_BASE)
#undef QV_FIELDS_CLASS
#undef QV_FIELDS_BASE
#undef QV_FIELDS_FILE
