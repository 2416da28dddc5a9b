/*
 * Collects the registrations in a list and codes it through objectWords() at version 230 with
 * route word 0, then copies the words into a body.
 */
#include "RegistrationBody.h"

#include "ObjectWords.h"
#include "fwork/QvStream.h"
#include "job/SchedulerRegistration.h"
#include "util/ContextList.h"

namespace qvharness {

Body registrationBody(const std::vector<RegistrationEntry>& registrations, int action,
                      bool with_action) {
    ContextList<SchedulerRegistration> list;
    list.notOwner();
    ContextList<SchedulerRegistration>::cursor_t c = nullptr;
    for (const RegistrationEntry& r : registrations) {
        SchedulerRegistration* reg = SchedulerRegistration::createNew();
        reg->schedulerId(r.scheduler_id.c_str());
        reg->schedulerHostname(r.host.c_str());
        reg->schedulerPort(r.port);
        list.insert_last(reg, c);
    }
    // The action follows the list in the same stream. If either fails to code, objectWords() gives
    // no words and the body gets nothing appended.
    std::vector<unsigned> words = objectWords(230, 0, [&](QvStream& stream) {
        return list.routeFastPath(stream) != 0 && (!with_action || stream.route(action) != 0);
    });
    Body body;
    appendWords(body, words);
    return body;
}

}  // namespace qvharness
