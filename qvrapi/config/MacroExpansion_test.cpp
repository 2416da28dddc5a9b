/*
 * Checks how $(NAME) references in configuration values are replaced and how faulty ones are
 * reported. A text is parsed into a keyword map, a MacroExpansion is built over that map, and the
 * expanded value or the exact error text is compared. Expected errors carry line numbers of the
 * parsed text, so a line added to it shifts the numbers expected for everything after it. The
 * first test gives each case its own expansion, while the second keeps one to see what it
 * remembers between calls.
 */
#include "config/MacroExpansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ConfigFileParser.h"

namespace {

// The keywords of a configuration file text, as the reader keeps them.
KeywordValues keywords(const std::string& text) {
    std::vector<KeywordLine> lines;
    string errors;
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and cannot stand
    // in a function that returns a map.
    EXPECT_EQ(0, ConfigFileParser::parseKeywordFile(text.c_str(), "cfg", lines, errors))
        << errors.c_str();
    KeywordValues values;
    for (const KeywordLine& line : lines) {
        // A keyword written twice ends with the raw text and line number of its last line, since
        // both lines write to the same entry.
        ConfigValue& value = values[line.keyword];
        value.raw = line.raw;
        value.file = "cfg";
        value.line = line.line;
    }
    return values;
}

// Writes links + 1 lines, the last with plain text: 2 links give P0 = $(P1), P1 = $(P2), P2 =
// last.
std::string chainText(const char* prefix, int links, const char* last) {
    // P0 = $(P1), P1 = $(P2), ..., P<links> = last
    std::string text;
    for (int i = 0; i < links; i++)
        text += std::string(prefix) + std::to_string(i) + " = $(" + prefix + std::to_string(i + 1) +
                ")\n";
    text += std::string(prefix) + std::to_string(links) + " = " + last + "\n";
    return text;
}

TEST(MacroExpansionTest, ExpandsKeywordsOfTheFile) {
    std::string text =
        "A = a\n"                                                  // 1
        "B = $(A)b\n"                                              // 2
        "C = $( b )-$(a)-$(A\n"                                    // 3
        "SELF = x$(SELF)\n"                                        // 4
        "L1 = $(L2)\n"                                             // 5
        "L2 = <$(L1)>\n"                                           // 6
        "UNDEF = [$(NOPE)]\n"                                      // 7
        "DEF = $(SCHEDD_INTERVAL)s $(COMM)\n"                      // 8
        "BAD = $(1x)\n"                                            // 9
        "DOLLAR = $ and $x and $\n"                                // 10
        "LATER = $(AFTER)\n"                                       // 11
        "AFTER = set later\n"                                      // 12
        "OVERRIDDEN = $(SCHEDD_INTERVAL)\n"                        // 13
        "SCHEDD_INTERVAL = 45\n";                                  // 14
    text += chainText("D", MacroExpansion::MAX_DEPTH - 1, "end");  // lines 15..30
    text += chainText("T", MacroExpansion::MAX_DEPTH, "end");      // lines 31..47
    // 2^15 copies of 64 characters: 2 MiB.
    for (int i = 0; i < 15; i++)
        text += "E" + std::to_string(i) + " = $(E" + std::to_string(i + 1) + ")$(E" +
                std::to_string(i + 1) + ")\n";
    // Each step up from these 64 characters doubles the length, so E1 has 2^14 * 64 = 1 MiB and
    // still fits. E0 would have twice that, hence the fault on its line, 48.
    text += "E15 = " + std::string(64, 'e') + "\n";
    KeywordValues globals = keywords(text);

    struct Case {
        const char* keyword;
        const char* value;  // expected, when it expands
        const char* error;  // expected fault, when it does not
    };
    const Case cases[] = {
        {"A", "a", nullptr},
        {"B", "ab", nullptr},
        {"C", nullptr, "cfg, line 3: \"$(\" without its \")\"\n"},
        {"SELF", nullptr, "cfg, line 4: $(SELF) refers back to itself: SELF -> SELF\n"},
        {"L1", nullptr, "cfg, line 6: $(L1) refers back to itself: L1 -> L2 -> L1\n"},
        {"UNDEF", "[]", nullptr},
        {"DEF", "45s /tmp", nullptr},
        {"BAD", nullptr, "cfg, line 9: $(1x) does not name a keyword\n"},
        {"DOLLAR", "$ and $x and $", nullptr},
        {"LATER", "set later", nullptr},
        {"OVERRIDDEN", "45", nullptr},
        {"D0", "end", nullptr},
        {"T0", nullptr, "cfg, line 46: $(T16) nests references more than 16 deep\n"},
        {"E0", nullptr, "cfg, line 48: the value expands to more than 1 MiB\n"},
    };
    for (const Case& c : cases) {
        // An expansion reports a fault only once, so a fresh one per case keeps the expected texts
        // independent of the order of the cases.
        MacroExpansion expansion(globals);
        string out, errors;
        int rc = expansion.expandGlobal(c.keyword, out, errors);
        if (c.value) {
            EXPECT_EQ(rc, 0) << c.keyword << ": " << errors.c_str();
            EXPECT_STREQ(out.c_str(), c.value) << c.keyword;
        } else {
            EXPECT_EQ(rc, -1) << c.keyword;
            EXPECT_STREQ(errors.c_str(), c.error) << c.keyword;
        }
    }
}

TEST(MacroExpansionTest, FaultsAreReportedOnceAndUndefinedNamesRecorded) {
    KeywordValues globals =
        keywords("L1 = $(L2)\nL2 = $(L1)\nU = $(NOPE) $(nope) $(LOG_DIRECTORY)\n");
    MacroExpansion expansion(globals);
    string out, errors;
    EXPECT_EQ(-1, expansion.expandGlobal("L1", out, errors));
    EXPECT_EQ(-1, expansion.expandGlobal("L2", out, errors));
    EXPECT_EQ(-1, expansion.expand("x $(L2)", "admin", 7, out, errors));
    EXPECT_STREQ(errors.c_str(), "cfg, line 2: $(L1) refers back to itself: L1 -> L2 -> L1\n");

    // A value of another file sees the same keywords.
    ASSERT_EQ(0, expansion.expand("$(U)/x", "admin", 3, out, errors));
    // U is three empty expansions joined by two spaces, so just the spaces stand before /x.
    EXPECT_STREQ(out.c_str(), "  /x");
    // NOPE once (case ignored), where first met; a name of the settings table
    // is not undefined: it has its default.
    ASSERT_EQ(1u, expansion.undefinedNames().size());
    EXPECT_STREQ(expansion.undefinedNames()[0].name.c_str(), "NOPE");
    EXPECT_STREQ(expansion.undefinedNames()[0].file.c_str(), "cfg");
    EXPECT_EQ(expansion.undefinedNames()[0].line, 3);
}

}  // namespace
