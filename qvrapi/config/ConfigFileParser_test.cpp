/*
 * Table-driven checks of the two parsers, one for plain keyword files and one for files divided
 * into labelled stanzas. Each case gives a text, the parsed result flattened into one string, and
 * the exact error messages. Good lines must survive beside bad ones, so both columns may be filled
 * in the same case.
 */
#include "config/ConfigFileParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string describe(const std::vector<KeywordLine>& lines) {
    std::string text;
    for (const KeywordLine& line : lines)
        text +=
            std::to_string(line.line) + ":" + line.keyword.c_str() + "=[" + line.raw.c_str() + "] ";
    return text;
}

// Nests the keyword form inside braces, as in "1:a{1:TYPE=[user] } "; a stanza without good lines
// shows as "1:n{} ".
std::string describe(const std::vector<StanzaText>& stanzas) {
    std::string text;
    for (const StanzaText& stanza : stanzas)
        text += std::to_string(stanza.line) + ":" + stanza.name.c_str() + "{" +
                describe(stanza.lines) + "} ";
    return text;
}

TEST(ConfigFileParserTest, KeywordFiles) {
    struct Case {
        const char* name;
        const char* text;
        const char* lines;   // what is given
        const char* errors;  // what is reported
    };
    const Case cases[] = {
        {"empty", "", "", ""},
        {"keywords, comments, blanks and CR line ends",
         "A = 1\n  b_c=  two  words  \n# comment\n\n\t# indented comment\r\nD =\r\nE=x=y",
         "1:A=[1] 2:B_C=[two  words] 6:D=[] 7:E=[x=y] ", ""},
        {"a '#' inside a value is text", "MAIL = a#b # c\n", "1:MAIL=[a#b # c] ", ""},
        // A fault never quotes its line: the file may be one the caller of a
        // privileged reader was not meant to see.
        {"every bad line is reported, the good ones are still given",
         "good = 1\nno equals here\n9X = 1\n = 3\nlabel: x\nlast = 2\n", "1:GOOD=[1] 6:LAST=[2] ",
         "f, line 2: not a KEYWORD = value line\n"
         "f, line 3: not a keyword before '='\n"
         "f, line 4: not a keyword before '='\n"
         "f, line 5: not a KEYWORD = value line\n"},
    };
    for (const Case& c : cases) {
        std::vector<KeywordLine> lines;
        string errors;
        int rc = ConfigFileParser::parseKeywordFile(c.text, "f", lines, errors);
        // The return code has no column of its own: a case that expects messages expects -1, even
        // when good lines were given.
        EXPECT_EQ(rc, *c.errors ? -1 : 0) << c.name;
        EXPECT_EQ(describe(lines), c.lines) << c.name;
        EXPECT_STREQ(errors.c_str(), c.errors) << c.name;
    }
}

TEST(ConfigFileParserTest, StanzaFiles) {
    struct Case {
        const char* name;
        const char* text;
        const char* stanzas;
        const char* errors;
    };
    const Case cases[] = {
        {"labels with and without a first line, bodies up to the next label",
         "node-1: type = machine\n  central_manager = true\n\nnode-2:\n type = machine\n# c\n",
         "1:node-1{1:TYPE=[machine] 2:CENTRAL_MANAGER=[true] } 4:node-2{5:TYPE=[machine] } ", ""},
        {"a ':' after '=' is part of the value",
         "small: type = class\n  wall_clock_limit = 1:00:00\n  path = /a:/b\n",
         "1:small{1:TYPE=[class] 2:WALL_CLOCK_LIMIT=[1:00:00] 3:PATH=[/a:/b] } ", ""},
        {"the form qvrconfig appends, a label with an empty rest",
         "\n# Automatically generated from stanza qv-regions of file t.\nqv-regions: \n  x = 1\n",
         "3:qv-regions{4:X=[1] } ", ""},
        {"a name may come twice", "a: type = user\na:\n x = 1\n",
         "1:a{1:TYPE=[user] } 2:a{3:X=[1] } ", ""},
        {"faults: outside any stanza, a label of two words (its lines skipped), bad body",
         "orphan = 1\nfoo bar: x\n  skipped = 1\nn: type = machine\nbad line\n",
         "4:n{4:TYPE=[machine] } ",
         "f, line 1: a keyword line outside any stanza: \"orphan\"\n"
         "f, line 2: not a stanza label\n"
         "f, line 5: not a KEYWORD = value line\n"},
        {"the label is kept when the rest of its line is bad", "n: not a keyword line\n", "1:n{} ",
         "f, line 1: not a KEYWORD = value line\n"},
        {"a line outside any stanza with no keyword is quoted not at all",
         "secret words here\n9secret = x\nn: type = machine\n", "3:n{3:TYPE=[machine] } ",
         "f, line 1: a keyword line outside any stanza\n"
         "f, line 2: a keyword line outside any stanza\n"},
    };
    for (const Case& c : cases) {
        // The parser appends to its outputs, so each case needs fresh ones.
        std::vector<StanzaText> stanzas;
        string errors;
        int rc = ConfigFileParser::parseStanzaFile(c.text, "f", stanzas, errors);
        EXPECT_EQ(rc, *c.errors ? -1 : 0) << c.name;
        EXPECT_EQ(describe(stanzas), c.stanzas) << c.name;
        EXPECT_STREQ(errors.c_str(), c.errors) << c.name;
    }
}

}  // namespace
