// The configurator's machine carries its configuration strings through a
// stream, split by whether they were written with $(...).
#include "config/QvCfgMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/ConfigStringContainer.h"
#include "fwork/QvStream.h"

namespace {

// Sends one value of each sort through an encoded datum into a second machine and checks that each
// arrives in its own container only.
TEST(QvCfgMachineTest, ConfigStringsRoundTripByExpandability) {
    KeywordValues values;
    values["REGION"].raw = "east";
    values["REGION"].value = "east";
    // Raw and final text differ on purpose, so the check below shows that the unexpanded one was
    // sent.
    values["SPOOL"].raw = "$(HOME)/spool";
    values["SPOOL"].value = "/home/q/spool";

    QvCfgMachine* sent = new QvCfgMachine();
    sent->get_ref(nullptr);
    sent->setConfigStrings(values);
    datum data;
    {
        QvStream out(&data, XDR_ENCODE);
        Element* e = sent;
        ASSERT_TRUE(out.route(e));
        // The stream is closed before the datum is read, so that the record in it is complete.
        ASSERT_EQ(out.close(), 1);
    }
    QvCfgMachine* got = new QvCfgMachine();
    got->get_ref(nullptr);
    {
        QvStream in(&data, XDR_DECODE);
        // Points at the existing machine, so decoding fills `got` instead of making a new object.
        Element* e = got;
        ASSERT_TRUE(Element::route_decode(in, e));
    }
    // The datum belongs to the caller and is freed only after the reading stream has ended.
    free(data.dptr);
    ASSERT_NE(got->expandableConfigStrings().statement("SPOOL"), nullptr);
    EXPECT_STREQ(got->expandableConfigStrings().statement("SPOOL")->c_str(), "$(HOME)/spool");
    EXPECT_EQ(got->expandableConfigStrings().statement("REGION"), nullptr);
    ASSERT_NE(got->nonExpandableConfigStrings().statement("REGION"), nullptr);
    EXPECT_STREQ(got->nonExpandableConfigStrings().statement("REGION")->c_str(), "east");
    sent->rel_ref(nullptr);
    got->rel_ref(nullptr);
}

}  // namespace
