// The reservation request's parts in a daemon object that was never
// started: without a reservation store no number is given and the request
// is refused before anything is queued; the request's coding.
#include <gtest/gtest.h>

#include "ObjectWords.h"
#include "ScheddInProcessDaemon.h"
#include "WmDaemon.h"
#include "job/QvMakeReservationParms.h"
#include "sdo/QvType.h"
#include "support/ScratchDir.h"
#include "util/ReservationQueue.h"

#include <fcntl.h>

namespace {

// Relies on the shared daemon having no reservation store, so the test that installs one must take
// it away again.
TEST(ScheddReservationPartsTest, WithoutAStoreTheRequestGetsNoNumber) {
    WmDaemon& daemon = wm();
    EXPECT_EQ(-1, daemon.createRid());
    QvMakeReservationParms* request = new QvMakeReservationParms();
    // The test holds its own reference across the call, so that the request can still be read when
    // the daemon has finished with it.
    request->get_ref("test");
    request->data_type = RESERVATION_BY_JOBSTEP;
    request->step_id = "hostA.5.0";
    request->bind = 1;
    EXPECT_EQ(RESERVATION_NO_NUMBER, daemon.makeReservationCommand(request));
    // The request is refused before it is numbered and keeps its initial -1.
    EXPECT_EQ(-1, request->number);
    request->rel_ref("test");
}

TEST(ScheddReservationPartsTest, WithoutACentralManagerTheRequestGetsMinusEightAtOnce) {
    // A daemon never started knows no central manager: the transaction is
    // not queued, and its release wakes the request.
    WmDaemon& daemon = wm();
    ScratchDir spool;
    // A new store in an empty directory, so numbering begins at 1.
    daemon.reservationQueue = new ReservationQueue(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
    QvMakeReservationParms* request = new QvMakeReservationParms();
    request->get_ref("test");
    request->data_type = RESERVATION_BY_JOBSTEP;
    request->step_id = "hostA.5.0";
    EXPECT_EQ(RESERVATION_CM_UNREACHABLE, daemon.makeReservationCommand(request));
    EXPECT_EQ(1, request->number);
    // The failed request has used up number 1, and the next one handed out is 2: a number isn't
    // given back when the central manager can't be reached.
    EXPECT_EQ(2, daemon.createRid());
    request->rel_ref("test");
    // Deleted while its directory still exists, as spool goes only at the end of the test. The
    // pointer is cleared because the daemon object outlives the test and would otherwise keep a
    // dangling one.
    delete daemon.reservationQueue;
    daemon.reservationQueue = nullptr;
}

TEST(ScheddReservationPartsTest, TheRequestTravelsWhole) {
    wm();
    // The fields get values that differ from those of a new request, such as number 12 instead of
    // -1, so that one lost on the way shows up.
    QvMakeReservationParms* sent = new QvMakeReservationParms();
    sent->get_ref("test");
    sent->data_type = RESERVATION_BY_JOBSTEP;
    sent->step_id = "hostA.5.0";
    sent->bind = 1;
    sent->number = 12;
    sent->schedd_host = "hostA";
    sent->owner = "nobody";
    sent->owner_is_administrator = 1;
    std::vector<unsigned> words =
        qvharness::objectWords(QV_PROTOCOL_VERSION, 0x2300007b, [&](QvStream& s) { return sent->route(s) != 0; });
    // Released before decoding, so what is checked below can come only from the words.
    sent->rel_ref("test");
    ASSERT_FALSE(words.empty());
    QvMakeReservationParms* got = nullptr;
    ASSERT_TRUE(qvharness::readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        // The decoder picks the type itself. An object of another type is discarded and the
        // callback returns false, which fails the assertion instead of leaving got null for the
        // checks.
        Element* made = nullptr;
        if (!Element::route_decode(s, made)) return false;
        got = dynamic_cast<QvMakeReservationParms*>(made);
        if (got == nullptr) Element::discard(made);
        return got != nullptr;
    }));
    got->get_ref("test");
    EXPECT_TRUE(got->byJobStep());
    EXPECT_EQ("hostA.5.0", std::string(got->step_id.c_str()));
    EXPECT_EQ(1, got->bind);
    EXPECT_EQ(12, got->number);
    // The name is put together from two decoded fields, host "hostA" and number 12.
    EXPECT_EQ("hostA.12.r", std::string(got->logName().c_str()));
    EXPECT_EQ("nobody", std::string(got->owner.c_str()));
    EXPECT_EQ(1, got->owner_is_administrator);
    got->rel_ref("test");
    EXPECT_STREQ("RESERVATION_JOBSTEP_NOT_KNOWN", reservation_rc(-15));
    // A code outside the table gives a fixed text and not a null pointer, so callers can print the
    // result directly.
    EXPECT_STREQ("unknown return code", reservation_rc(-99));
}

}  // namespace
