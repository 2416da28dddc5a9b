#include "sdo/QvType.h"

const char* const QV_UNKNOWN_TYPE_NAME = "UNKNOWN";

namespace {

// A number given twice fails below as a duplicate case label, a name given
// twice as a redefined enumerator; only the range is checked here.
#define QV_TYPE(name, number) \
    static_assert(number >= 0 && number < 1000, "QV_" #name "Type is outside 0..999");
#include "sdo/QvTypeList.h"
#undef QV_TYPE

}  // namespace

const char* type_to_string(int type) {
    switch (type) {
#define QV_TYPE(name, number) \
    case number:              \
        return #name;
#include "sdo/QvTypeList.h"
#undef QV_TYPE
    default:
        return QV_UNKNOWN_TYPE_NAME;
    }
}
