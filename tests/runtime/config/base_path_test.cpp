#include "runtime/config/base_path.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(ResolveAgainstBase, AbsoluteKeptRelativeJoinedAndMadeAbsolute) {
    EXPECT_EQ(resolve_against_base("/base", "/abs/file"), fs::path("/abs/file"));
    EXPECT_EQ(resolve_against_base("/base", "cards/x"), fs::path("/base/cards/x"));
    // Not normalised and not checked for containment: that is the caller's business.
    EXPECT_EQ(resolve_against_base("/base", "../up"), fs::path("/base/../up"));
    EXPECT_EQ(resolve_against_base("rel", "x"), fs::current_path() / "rel" / "x");
    EXPECT_EQ(resolve_against_base("", "x"), fs::current_path() / "x");
}
