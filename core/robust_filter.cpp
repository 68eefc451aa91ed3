/*
 * Uses one selection median twice, first on the nine readings and then on their absolute
 * deviations to get the MAD. The first reading survives only when it lies strictly closer to the
 * median than 1.4826 × MAD.
 */
#include "core/robust_filter.h"

#include <cmath>

namespace varnok {

double MedianOfNine(const std::array<double, kRobustFilterValues>& values) {
    std::array<bool, kRobustFilterValues> removed{};
    // Four rounds remove eight values, and the one left is the median.
    for (int round = 0; round < (kRobustFilterValues - 1) / 2; ++round) {
        int smallest = -1;
        for (int i = 0; i < kRobustFilterValues; ++i)
            if (!removed[size_t(i)] && (smallest < 0 || values[size_t(i)] < values[size_t(smallest)])) smallest = i;
        removed[size_t(smallest)] = true;
        int largest = -1;
        for (int i = 0; i < kRobustFilterValues; ++i)
            if (!removed[size_t(i)] && (largest < 0 || values[size_t(i)] > values[size_t(largest)])) largest = i;
        removed[size_t(largest)] = true;
    }
    for (int i = 0; i < kRobustFilterValues; ++i)
        if (!removed[size_t(i)]) return values[size_t(i)];
    return values[0];
}

RobustValue RobustNineValue(const std::array<double, kRobustFilterValues>& values) {
    RobustValue r;
    r.Median = MedianOfNine(values);
    std::array<double, kRobustFilterValues> deviations{};
    for (int i = 0; i < kRobustFilterValues; ++i) deviations[size_t(i)] = std::fabs(values[size_t(i)] - r.Median);
    r.Mad = MedianOfNine(deviations);
    // When five or more readings are equal the MAD is 0, so the strict test fails and the median
    // is taken.
    r.Value = std::fabs(values[0] - r.Median) < kMadOutlierFactor * r.Mad ? values[0] : r.Median;
    return r;
}

}  // namespace varnok
