#include "fwork/AllCommands.h"

const char* const QV_UNKNOWN_TRANSACTION_NAME = "UNKNOWN";

namespace {

// A code given twice fails as a duplicate case label below and a name given
// twice as a redefined enumerator, so only the range needs checking here.
#define QV_COMMAND(name, code) \
    static_assert(code >= AllCommandsLowEnd && code <= AllCommandsHighEnd, #name " is outside 0..250");
#include "fwork/AllCommandsList.h"

}  // namespace

const char* transaction_name(int code) {
    switch (code) {
#define QV_COMMAND(name, code) \
    case code:                 \
        return #name;
#include "fwork/AllCommandsList.h"
    default:
        return QV_UNKNOWN_TRANSACTION_NAME;
    }
}
