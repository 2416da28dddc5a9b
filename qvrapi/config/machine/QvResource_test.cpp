#include "config/QvResource.h"

#include <gtest/gtest.h>

namespace {

struct DisplayCase {
    const char* label;
    bool from_startd;
    bool generated;
    const char* text;
    int marks;
};

TEST(QvResourceDisplay, TextAndMarks) {
    const DisplayCase cases[] = {
        {"configured", false, false, "ConsumableMemory(4096,4096)", 0},
        {"total from a start daemon", true, false, "ConsumableMemory(4096,4096)", QvResource::FROM_STARTD},
        {"made by the framework", false, true, "ConsumableMemory(4096,4096)", QvResource::GENERATED},
        {"both", true, true, "ConsumableMemory(4096,4096)", QvResource::FROM_STARTD | QvResource::GENERATED},
    };
    for (const DisplayCase& c : cases) {
        QvResource resource(string("ConsumableMemory"), 4096, false);
        if (c.from_startd) resource.setChanged();
        if (c.generated) resource.setGenerated();
        string text("left over");
        EXPECT_EQ(c.marks, resource.display(text, nullptr, 0)) << c.label;
        EXPECT_STREQ(c.text, text.c_str()) << c.label;
    }
}

TEST(QvResourceDisplay, ReportedTotalShowsInText) {
    QvResource resource(string("ConsumableCpus"), 0, true);
    resource.initial(8);
    resource.setChanged();
    string text;
    EXPECT_EQ(2, resource.display(text, nullptr, 0));
    EXPECT_STREQ("ConsumableCpus(8,8)", text.c_str());
}

}  // namespace
