/*
 * Routes a set's two fields in a fixed order and supplies the constant key. The first field that
 * fails ends the routing with 0.
 */
#include "JobKeySet.h"

#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "sdo/QvSpecification.h"
#include "util/Dprintf.h"

namespace {

// Logs the outcome and returns `ok` unchanged, so a route call can be wrapped and its result
// tested in one expression.
int traced(int ok, const char* field, QV_Specification id, const char* label) {
    if (ok)
        dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), field, (long)id, label);
    else
        dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                 dprintf_command(), specification_name(id), (long)id, label);
    return ok;
}

}  // namespace

int JobKeySet::routeFastPath(QvStream& stream) {
    const char* label = "virtual int JobKeySet::routeFastPath(QvStream&)";
    if (!traced(stream.route(_name), "_name", QV_VarJobKeySet_name, label)) return 0;
    return traced(stream.route(_job_key_range_start), "_job_key_range_start",
                  QV_VarJobKeySet_job_key_range_start, label);
}

// A new element is allocated on every call.
Element* JobKeySet::key() { return Element::allocate_int(0); }
