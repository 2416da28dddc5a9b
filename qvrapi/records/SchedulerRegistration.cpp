/*
 * Identifies a scheduler's registration by scheduler_id, which key hands out and matches compares,
 * and codes it in full or compact form.
 */
#include "job/SchedulerRegistration.h"

#include "fwork/QvStream.h"
#include "sdo/Elements.h"
#include "util/TextFunctions.h"


int SchedulerRegistration::routeFastPath(QvStream& stream) {
    // No ids are written, so both ends must keep this order; the first failure stops the rest.
    return stream.route(scheduler_id) && stream.route(scheduler_hostname) && stream.route(scheduler_port) &&
           stream.route(registration_time);
}

Element* SchedulerRegistration::key() { return Element::allocate_string(scheduler_id); }

int SchedulerRegistration::matches(Element* key) {
    // A missing key or one that is not a string matches nothing.
    if (key == nullptr || key->type() != QV_StringType) return 0;
    string name;
    key->to_string(name);
    return strcmpx(name.c_str(), scheduler_id.c_str()) == 0;
}

QV_FIELD_TABLE_BEGIN(SchedulerRegistration)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(SchedulerRegistration, name, member, coding)
#include "sdo/fields/SchedulerRegistrationFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(SchedulerRegistration, nullptr)
