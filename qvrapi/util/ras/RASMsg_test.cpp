// The text form of a RAS record and its setters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/RASMsg.h"

namespace {

// The fields of a record line, escapes undone.
std::vector<std::string> fieldsOf(const std::string& line) {
    // Starts with one field, so fifteen separators give sixteen fields and an empty line gives one
    // empty field.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Consuming the escaped character here keeps an escaped separator from reaching the split
        // below: a\|b stays one field, a|b.
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            fields.back() += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        } else if (c == '|') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

TEST(RASMsgTest, TheRecordLine) {
    // The trailing line end is there on purpose: it must be missing from field 8 below.
    RASMsg m(RAS_ERROR, "The resource manager on machine %s is down.\n", "node7");
    m.setEventId("QV%06d", 1004);
    m.setNode("%s", "node7");
    m.setSubject("%s", "Quivr_negotiator");
    m.setReporter("%s:%s", "node1", "Quivr_master");
    m.setJobStepID("%s", "node1.3.0");
    m.setDetail(">:%s", "first");
    m.appendDetail(">>:%s|%s\n", "a", "b");
    std::string line = m.toString().c_str();
    EXPECT_EQ(std::string::npos, line.find('\n'));
    std::vector<std::string> f = fieldsOf(line);
    // Two times, the type, ten texts, then thread id, function name and line number make sixteen.
    ASSERT_EQ(16u, f.size()) << line;
    EXPECT_EQ(27u, f[0].size()) << f[0];  // 2026-01-02T03:04:05.123456Z
    EXPECT_EQ('Z', f[0].back());
    // Nothing set the logged time beforehand; toString stamped it while rendering.
    EXPECT_FALSE(f[1].empty());
    EXPECT_EQ("ERROR", f[2]);
    EXPECT_EQ("QV001004", f[3]);
    EXPECT_EQ("node7", f[4]);
    EXPECT_EQ("Quivr_negotiator", f[5]);
    EXPECT_EQ("node1:Quivr_master", f[6]);
    EXPECT_EQ("node1.3.0", f[7]);
    EXPECT_EQ("The resource manager on machine node7 is down.", f[8]);
    EXPECT_EQ(">:first>>:a|b", f[9]);  // the separator inside a field is escaped
    EXPECT_EQ("", f[10]);
    // The ten texts fill fields 3 to 12, so the thread id comes next.
    EXPECT_EQ(std::to_string(m.fields().tid), f[13]);
    // A line number of zero is written as an empty field, not as 0.
    EXPECT_EQ("", f[15]);
    // A second call keeps the logged time.
    EXPECT_EQ(line, std::string(m.toString().c_str()));
}

TEST(RASMsgTest, ControlCharactersStayInsideTheLine) {
    RASMsg m(RAS_INFO);
    // The space after \x01 ends the hex escape; without it the compiler would read the letters b,
    // a and c as further hex digits.
    m.setMsg("Step %s state changed\nsecond\rthird\tfourth\x01 back\\slash", "s1");
    std::string line = m.toString().c_str();
    EXPECT_EQ(std::string::npos, line.find_first_of("\n\r\t\x01"));
    // Looks at the raw line rather than the split fields, so the exact escapes are checked,
    // including the two-digit hex form and the doubled backslash.
    EXPECT_NE(std::string::npos, line.find("changed\\nsecond\\rthird\\tfourth\\x01 back\\\\slash"));
    EXPECT_EQ("INFO", fieldsOf(line)[2]);
}

TEST(RASMsgTest, SettersReplaceTheirText) {
    RASMsg m;
    m.setReporter("%s on %s", "Quivr_schedd", "node1");
    m.setReporter("%s:%s", "node2", "Quivr_resource_mgr");  // the first text is freed
    EXPECT_STREQ("node2:Quivr_resource_mgr", m.fields().reporter);
    m.appendDetail("%s", "only");  // onto no detail
    EXPECT_STREQ("only", m.fields().detail);
    m.setMsgType(RAS_TRACE);
    EXPECT_EQ(RAS_TRACE, m.fields().msgtype);
    // The type is read at rendering time, so a change made after construction shows in the line.
    EXPECT_EQ("TRACE", fieldsOf(m.toString().c_str())[2]);
    // A field that was never set stays null rather than becoming an empty string, though both
    // render as an empty field.
    EXPECT_EQ(nullptr, m.fields().eventID);
}

}  // namespace
