/*
 * Checks the nine-reading robust filter by its results: MedianOfNine gives the fifth of the sorted
 * readings, ties included, and RobustNineValue reports that median, the median absolute deviation,
 * and a value that keeps the first reading when it lies close enough to the median and otherwise
 * falls back to the median.
 */
#include <gtest/gtest.h>

#include <array>

#include "core/robust_filter.h"

namespace varnok {
namespace {

using Nine = std::array<double, kRobustFilterValues>;

// In the first case the sorted readings put 10.0 fifth, and the deviations from it sort to a fifth
// of 0.1. The first reading, 10.1, is 0.1 away, inside 1.4826 × 0.1, so it stays; 12.0 in the next
// case is 2.0 away and yields 10.0.
TEST(RobustNineValue, FirstReadingStaysWithinTheDeviationBandElseTheMedian) {
    struct Case {
        const char* name;
        Nine values;
        double median;
        double mad;
        double value;
    };
    const Case cases[] = {
        {"first reading within 1.4826 MAD", {10.1, 10.0, 9.9, 10.0, 10.2, 9.8, 10.0, 10.1, 30.0}, 10.0, 0.1, 10.1},
        {"first reading far off", {12.0, 10.0, 9.9, 10.0, 10.2, 9.8, 10.0, 10.1, 30.0}, 10.0, 0.1, 10.0},
        {"all equal: no deviation band at all", {5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0}, 5.0, 0.0, 5.0},
        {"first reading equal to a zero-MAD median", {7.0, 7.0, 7.0, 7.0, 7.0, 1.0, 2.0, 90.0, 7.0}, 7.0, 0.0, 7.0},
        {"first reading off a zero-MAD median", {7.5, 7.0, 7.0, 7.0, 7.0, 7.0, 2.0, 90.0, 7.0}, 7.0, 0.0, 7.0},
        {"unordered readings", {3.0, 9.0, 1.0, 7.0, 5.0, 8.0, 2.0, 6.0, 4.0}, 5.0, 2.0, 3.0},
        {"negative readings", {-4.0, -1.0, -2.0, -3.0, -5.0, -6.0, -7.0, -8.0, -9.0}, -5.0, 2.0, -4.0},
    };
    for (const Case& c : cases) {
        const RobustValue r = RobustNineValue(c.values);
        // Median and MAD get a tolerance because their deviations come from subtraction, so 10.1 −
        // 10.0 need not be exactly 0.1.
        EXPECT_NEAR(r.Median, c.median, 1e-12) << c.name;
        EXPECT_NEAR(r.Mad, c.mad, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(r.Value, c.value) << c.name;
    }
}

// A single wild reading, wherever it stands, never moves the median.
TEST(RobustNineValue, OneWildReadingNeverMovesTheMedian) {
    const Nine calm = {10.1, 10.0, 9.9, 10.0, 10.2, 9.8, 10.0, 10.1, 10.0};
    // The calm readings hold four copies of 10.0, so replacing any one of them still leaves 10.0
    // fifth in sorted order.
    for (int at = 0; at < kRobustFilterValues; ++at) {
        for (double wild : {-1000.0, 0.0, 55.0, 1.0e9}) {
            Nine values = calm;
            values[size_t(at)] = wild;
            EXPECT_DOUBLE_EQ(MedianOfNine(values), 10.0) << "wild " << wild << " at " << at;
            // Only at position 0 is the wild reading the first one, and then Value must fall back
            // to the median.
            if (at == 0) {
                EXPECT_DOUBLE_EQ(RobustNineValue(values).Value, 10.0) << "wild first " << wild;
            }
        }
    }
}

// The last two cases differ only in how many zeros there are: five zeros make 0 the fifth smallest
// reading, while four make it 1.
TEST(MedianOfNine, IsTheMiddleOfTheSortedReadingsWithTies) {
    struct Case {
        Nine values;
        double median;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 5},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 5},
        {{2, 2, 2, 1, 1, 1, 3, 3, 3}, 2},
        {{4, 4, 4, 4, 4, 4, 4, 4, 1}, 4},
        {{0, 0, 0, 0, 0, 1, 1, 1, 1}, 0},
        {{1, 1, 1, 1, 0, 0, 0, 0, 1}, 1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(MedianOfNine(c.values), c.median);
}

}  // namespace
}  // namespace varnok
