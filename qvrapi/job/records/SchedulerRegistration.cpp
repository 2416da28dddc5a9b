#include "job/SchedulerRegistration.h"

#include "fwork/QvStream.h"
#include "sdo/Elements.h"
#include "util/TextFunctions.h"


int SchedulerRegistration::routeFastPath(QvStream& stream) {
    return stream.route(scheduler_id) && stream.route(scheduler_hostname) && stream.route(scheduler_port) &&
           stream.route(registration_time);
}

Element* SchedulerRegistration::key() { return Element::allocate_string(scheduler_id); }

int SchedulerRegistration::matches(Element* key) {
    if (key == nullptr || key->type() != QV_StringType) return 0;
    string name;
    key->to_string(name);
    return strcmpx(name.c_str(), scheduler_id.c_str()) == 0;
}

#define QV_FIELDS_CLASS SchedulerRegistration
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/SchedulerRegistrationFields.h"
#include "sdo/FieldTableDefinition.h"
