// The registrations' order to a job-queue daemon as it goes on the wire, at
// this release's version and at one before 200 (the list with its count,
// no end marker).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "SchedulerRegistrationOutboundTransaction.h"
#include "fwork/QvStream.h"
#include "sdo/Elements.h"
#include "support/WireBytes.h"

namespace {

// The record do_command writes for a peer of `version`, its mark taken off
// (one fragment; the end of the stream adds nothing of the body's).
Bytes bodyAt(int version, SchedulerRegistrationOutboundTransaction& order) {
    datum data;
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.peerVersion(version);
        order.setStream(&stream);
        order.do_command();
        EXPECT_EQ(1, order.getStatus());
        order.setStream(nullptr);
        stream.close();
    }
    Bytes bytes(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    if (bytes.size() < 4) return Bytes();
    size_t length = ((size_t)bytes[0] << 24 | (size_t)bytes[1] << 16 | (size_t)bytes[2] << 8 | bytes[3]) & 0x7fffffffu;
    return Bytes(bytes.begin() + 4, bytes.begin() + 4 + std::min(length, bytes.size() - 4));
}

Bytes text(const char* s) { return xdrWords({(unsigned)strlen(s)}) + xdrText(s); }

TEST(SchedulerRegistrationOutboundTest, TheListAndItsActionAtEachPeerVersion) {
    SchedulerRegistration* r = SchedulerRegistration::createNew();
    r->get_ref("test");
    r->schedulerId("s1");
    r->schedulerHostname("hostB");
    r->schedulerPort(4001);
    r->registrationTime(7);
    SchedulerRegistrationOutboundTransaction order(SCHEDULER_REGISTRATION_ADD);
    order.addSchedulerRegistration(r);
    // The order holds its own reference: the registration outlives ours.
    r->rel_ref("test");

    Bytes entry = xdrWords({(unsigned)QV_StringType}) + text("s1") + xdrWords({186}) + text("s1") +
                  text("hostB") + xdrWords({4001, 0, 7});
    Bytes end = xdrWords({(unsigned)QV_StringType}) + text(".end of context list.");
    Bytes at230 = xdrWords({0, 0, 1}) + entry + end + xdrWords({SCHEDULER_REGISTRATION_ADD});
    Bytes at150 = xdrWords({0, 0, 1, 1}) + entry + xdrWords({SCHEDULER_REGISTRATION_ADD});
    EXPECT_EQ(at230, bodyAt(230, order));
    EXPECT_EQ(at150, bodyAt(150, order));
}

}  // namespace
