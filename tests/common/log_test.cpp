#include "common/log.h"

#include <gtest/gtest.h>

namespace deruruzo {
namespace {

TEST(OneLine, CollapsesLinesAndBlanks) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"single", "single"},
        {"", ""},
        {"  padded \t", "padded"},
        {"first\nsecond", "first second"},
        {"Error: :3:5 bad\n\n - While validating\r\n - While calling \n",
         "Error: :3:5 bad - While validating - While calling"},
        {"\n\n  \n", ""},
        // Control characters inside a line stay visible; bytes that are not UTF-8 do not pass.
        {"a\tb\x1b[31m", "a\\tb\\x1b[31m"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(one_line(c.in), c.out) << "input: " << c.in;
    }
}

TEST(Quoted, EscapesWhatCouldEndOrBreakTheQuote) {
    EXPECT_EQ(quoted("plain"), "\"plain\"");
    EXPECT_EQ(quoted("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
    EXPECT_EQ(quoted("Bad\nKind\t\x01"), "\"Bad\\nKind\\t\\x01\"");
}

}  // namespace
}  // namespace deruruzo
