#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace deruruzo {
namespace {

Result<std::unique_ptr<int>> boxed(int value, bool fail) {
    if (fail) {
        return err("no box for " + std::to_string(value));
    }
    return std::make_unique<int>(value);
}

Result<void> check(bool fail) {
    if (fail) {
        return err("check failed");
    }
    return {};
}

// Passes both steps' errors up; `reached` counts how far it got.
Result<int> doubled(bool fail_box, bool fail_check, int& calls, int& reached) {
    const std::unique_ptr<int> box = TRY((++calls, boxed(21, fail_box)));
    ++reached;
    TRY(check(fail_check));
    ++reached;
    return *box * 2;
}

TEST(Try, YieldsTheValueOrPassesTheErrorUpUnchanged) {
    struct Case {
        const char* what;
        bool fail_box;
        bool fail_check;
        int reached;
        const char* error;  // nullptr: succeeds with 42
    } const cases[] = {
        {"both succeed", false, false, 2, nullptr},
        {"value step fails", true, false, 0, "no box for 21"},
        {"void step fails", false, true, 1, "check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        int reached = 0;
        const Result<int> got = doubled(c.fail_box, c.fail_check, calls, reached);
        EXPECT_EQ(calls, 1);  // the expression is evaluated exactly once
        EXPECT_EQ(reached, c.reached);
        if (c.error == nullptr) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, 42);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Try, PassesAnErrorIntoAResultOfAnotherType) {
    auto relay = [](bool fail) -> Result<void> {
        TRY(boxed(7, fail));
        return {};
    };
    EXPECT_TRUE(relay(false).ok());
    const Result<void> failed = relay(true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no box for 7");
}

}  // namespace
}  // namespace deruruzo
