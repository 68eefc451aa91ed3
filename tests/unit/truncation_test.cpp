/*
 * Checks the four truncation helpers. Each drops the fraction toward zero, and they differ only in
 * what they return for NaN, infinities and values beyond their range: an empty optional, zero or a
 * value capped at ±2e9, the int minimum, or the given bounds.
 */
#include "core/truncation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnok {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Truncation, EachHelperDoesWhatItsNameSaysWithValuesOutOfRange) {
    struct Case {
        double v;
        std::optional<int> orNothing;
        int finiteOrZero;
        int orFarOff;
    };
    // The table shows that TruncateOrFarOff already returns kFar at 2.0e9, although that value
    // fits in an int. TruncateFiniteOrZero caps finite values at ±2000000000 and sends only
    // non-finite values to 0.
    constexpr int kFar = std::numeric_limits<int>::min();
    const Case cases[] = {
        {12.9, 12, 12, 12},
        {-12.9, -12, -12, -12},
        {2.0e9, 2000000000, 2000000000, kFar},
        {2.5e9, std::nullopt, 2000000000, kFar},
        {-2.5e9, std::nullopt, -2000000000, kFar},
        {kInf, std::nullopt, 0, kFar},
        {-kInf, std::nullopt, 0, kFar},
        {kNaN, std::nullopt, 0, kFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(TruncateOrNothing(c.v), c.orNothing);
        EXPECT_EQ(TruncateFiniteOrZero(c.v), c.finiteOrZero);
        EXPECT_EQ(TruncateOrFarOff(c.v), c.orFarOff);
    }
    // NaN goes to the lower bound. -4.9 truncates to -4 and does not round down to -5.
    EXPECT_EQ(TruncateClamped(kNaN, -5, 5), -5);
    EXPECT_EQ(TruncateClamped(7.9, -5, 5), 5);
    EXPECT_EQ(TruncateClamped(-4.9, -5, 5), -4);
}

}  // namespace
}  // namespace varnok
