#include <gtest/gtest.h>

#include "MessageFormat.h"
#include "util/String.h"

namespace {

struct Case {
    const char* candidate;
    const char* reference;
    bool compatible;
};

TEST(MessageFormatTest, CatalogTextMustFitTheBuiltInArguments) {
    const Case cases[] = {
        {"%1$s: done\n", "%1$s: fertig\n", true},
        {"%2$s then %1$d", "%1$d %2$s", true},           // reordered
        {"%s %d", "%1$s %2$d", true},                     // plain against positional
        {"%1$s %2$d", "%s %d", true},                     // positional against plain
        {"%1$s only", "%s %d %s", true},                  // fewer arguments
        {"%2$d only", "%1$s %2$d", true},                 // skips a text argument
        {"%2$d only", "%1$f %2$d", false},                // skips a double: misread
        {"%d", "%s", false},                              // type differs
        {"%ld", "%d", false},                             // length differs
        {"%lld", "%lld", true},
        {"%3$s", "%1$s %2$s", false},                     // argument that does not exist
        {"%1$s %s", "%s %s", false},                      // mixes both forms
        {"%s %n", "%s %d", false},                        // writes memory
        {"%*d", "%d %d", true},                           // width from an argument
        {"%*d", "%s %d", false},
        {"%1$*2$d", "%d %d", true},
        {"100%% %s %m", "%s", true},                      // %% and %m read nothing
        {"%s %", "%s", false},                            // cut short
        {"%q", "%s", false},                              // unknown conversion
        {"%5.2f %c", "%f %c", true},
        {"%1$s %1$s", "%s", true},                        // one argument twice
        {"%1$s %1$d", "%s %d", false},                    // one argument, two types
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageFormat::compatible(c.candidate, c.reference), c.compatible)
            << '"' << c.candidate << "\" for \"" << c.reference << '"';
    }
    EXPECT_FALSE(MessageFormat::compatible(nullptr, "%s"));
}

TEST(MessageFormatTest, AppendKeepsTextAndHandlesLongOutput) {
    string out("head:");
    EXPECT_EQ(MessageFormat::append(out, "%2$s-%1$d", 7, "x"), 3);
    EXPECT_STREQ(out.c_str(), "head:x-7");
    string big(std::string(3000, 'y').c_str());
    string longer;
    EXPECT_EQ(MessageFormat::append(longer, "<%s>", big.c_str()), 3002);
    EXPECT_EQ(longer.length(), 3002);
}

}  // namespace
