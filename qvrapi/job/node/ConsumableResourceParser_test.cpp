// The requirement texts of a job modification: what reads, what is marked
// and what does not read at all.
#include <gtest/gtest.h>

#include <string>

#include "job/ConsumableResourceParser.h"

namespace {

// "name=amount" per entry, "+r" repeated, "+0" zero; "error" when the text
// does not read.
std::string parsed(const char* text) {
    std::vector<ConsumableResourceEntry> entries;
    if (ParseConsumableResourceNameCount(text, entries) != 0) return "error";
    std::string out;
    for (const ConsumableResourceEntry& e : entries)
        out += std::string(out.empty() ? "" : " ") + e.name.c_str() + "=" + std::to_string(e.amount) +
               (e.repeated ? "+r" : "") + (e.zero ? "+0" : "");
    return out;
}

TEST(ConsumableResourceParserTest, EntriesUnitsMarksAndFaults) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"  ,\t ", ""},
        {"ConsumableCpus(4)", "ConsumableCpus=4"},
        {"ConsumableCpus(4),Frames(2)\tLicense_x.1( 3 )", "ConsumableCpus=4 Frames=2 License_x.1=3"},
        // Memory in bytes: megabytes without a unit, powers of 1024 with one.
        {"ConsumableMemory(512)", "ConsumableMemory=536870912"},
        {"consumablememory(2 GB) ConsumableVirtualMemory(3kb) ConsumableLargePageMemory(1b)",
         "consumablememory=2147483648 ConsumableVirtualMemory=3072 ConsumableLargePageMemory=1"},
        {"ConsumableCpus(2) CONSUMABLECPUS(3) Frames(0)", "ConsumableCpus=2 CONSUMABLECPUS=3+r Frames=0+0"},
        {"ConsumableCpus(9223372036854775807)", "ConsumableCpus=9223372036854775807"},
        {"ConsumableCpus(9223372036854775808)", "error"},
        {"ConsumableMemory(9000000 eb)", "error"},
        {"ConsumableCpus(4 mb)", "error"},
        {"ConsumableMemory(4 parsecs)", "error"},
        {"ConsumableCpus(-1)", "error"},
        {"ConsumableCpus()", "error"},
        {"ConsumableCpus(4", "error"},
        {"ConsumableCpus", "error"},
        {"(4)", "error"},
        {"ConsumableCpus(4)Frames(1)", "error"},
        {"Consumable;Cpus(4)", "error"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, parsed(c.text)) << c.text;
}

}  // namespace
