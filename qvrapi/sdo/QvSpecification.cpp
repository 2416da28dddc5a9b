#include "sdo/QvSpecification.h"

const char* const QV_UNKNOWN_SPECIFICATION_NAME = "UNKNOWN";

// An id given twice fails as a duplicate case label, a name given twice as
// a redefined enumerator: the blocks cannot overlap unnoticed.
const char* specification_name(int id) {
    switch (id) {
    case QV_EndOfContext:
        return "QV_EndOfContext";
#define QV_SPEC(name, id) \
    case id:              \
        return #name;
#define QV_FIELD(name, id, member, coding) QV_SPEC(name, id)
#include "sdo/QvSpecificationList.h"
#undef QV_SPEC
#undef QV_FIELD
    default:
        return QV_UNKNOWN_SPECIFICATION_NAME;
    }
}
