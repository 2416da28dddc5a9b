/*
 * Checks peerText's escaping and cutting through its pointer-and-length, string and C-string
 * forms.
 */
#include "util/PeerText.h"

#include <gtest/gtest.h>

#include <string>

TEST(PeerTextTest, ControlBytesAreEscapedAndLongTextsCutWithTheirCount) {
    // The NUL case gives its length, 6, because a std::string built from the bare literal would
    // stop at the NUL and lose the last three bytes.
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "vm.2", "vm.2"},
        {"a forged line", "vm.2\n05/01 00:00:00 forged\r", "vm.2\\n05/01 00:00:00 forged\\r"},
        {"a tab, a backslash, a NUL, DEL and ESC", std::string("a\t\\\0\x7f\x1b", 6),
         "a\\t\\\\\\x00\\x7f\\x1b"},
        {"bytes past ASCII kept", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"exactly the bound", std::string(PEER_TEXT_BYTES, 'x'), std::string(PEER_TEXT_BYTES, 'x')},
        {"past the bound", std::string(1 << 20, 'x'),
         std::string(PEER_TEXT_BYTES, 'x') + "... (" + std::to_string((1 << 20) - PEER_TEXT_BYTES) +
             " more bytes)"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown, peerText(c.text.data(), c.text.size()).c_str()) << c.what;
        // The string overload must give the same result, embedded NUL included, so it is built
        // with an explicit length too.
        EXPECT_EQ(c.shown, peerText(string(c.text.data(), (int)c.text.size())).c_str()) << c.what;
    }
    EXPECT_STREQ("", peerText((const char*)nullptr).c_str());
}
