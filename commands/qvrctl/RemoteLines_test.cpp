// The words qvrctl hands a remote shell: quoted so that the remote side
// runs exactly them, and LANG only as a locale name.
#include <gtest/gtest.h>

#include "RemoteLines.h"

namespace {

TEST(RemoteLines, EachWordReachesTheRemoteShellAsOneWord) {
    struct Case {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"/opt/qv/bin/qvrctl", "-q", "start"}, "'/opt/qv/bin/qvrctl' '-q' 'start'"},
        {{"a b", "$(touch x)", "`id`;ls"}, "'a b' '$(touch x)' '`id`;ls'"},
        {{"it's"}, "'it'\\''s'"},
        {{""}, "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, remoteLine(c.words));
}

TEST(RemoteLines, LangGoesOnlyAsALocaleName) {
    EXPECT_EQ("LANG=en_US.UTF-8", langWord("en_US.UTF-8"));
    EXPECT_EQ("LANG=de_DE@euro", langWord("de_DE@euro"));
    EXPECT_EQ("", langWord(nullptr));
    EXPECT_EQ("", langWord(""));
    EXPECT_EQ("", langWord("x;touch /tmp/f"));
    EXPECT_EQ("", langWord("C $(id)"));
}

TEST(RemoteLines, TheCoreDirectoryGoesUnlessEmptyOrTmp) {
    EXPECT_EQ((std::vector<std::string>{"-C", "/var/core"}), coreDumpWords("/var/core"));
    EXPECT_TRUE(coreDumpWords("").empty());
    EXPECT_TRUE(coreDumpWords("/tmp").empty());
}

}  // namespace
