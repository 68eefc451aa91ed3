#pragma once
// Truncation toward zero of computed values, named after what each does with
// a value out of range or not a number.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace varnok {

// Pixel positions: a value beyond a million (or not a number) gives the
// lowest int, so the point lands far outside any image.
inline int TruncateOrFarOff(double v) {
    if (!(v > -1.0e6 && v < 1.0e6)) return std::numeric_limits<int>::min();
    return int(v);
}

// Output fields: kept within lo..hi; not a number gives lo.
inline int64_t TruncateClamped(double value, int64_t lo, int64_t hi) {
    if (!(value == value)) return lo;
    if (value <= double(lo)) return lo;
    if (value >= double(hi)) return hi;
    return int64_t(value);
}

// Decoded header values: kept within ±2·10⁹; infinities and not a number give 0.
inline int TruncateFiniteOrZero(double v) {
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(v, -2.0e9, 2.0e9));
}

// Record values restored in playback: within ±2·10⁹ truncated; beyond,
// infinities and not a number give nothing, so the setting keeps its value.
inline std::optional<int> TruncateOrNothing(double v) {
    if (!std::isfinite(v) || v > 2.0e9 || v < -2.0e9) return std::nullopt;
    return int(v);
}

}  // namespace varnok
