#pragma once
// A colour and a 256-entry colour table: the palette of every indexed image.

#include <array>
#include <cstdint>

namespace varnok {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

using ColorTable = std::array<Rgb, 256>;

// The colour table selection "Rev Grey": dark text on a light image.
inline constexpr int kRevGreyTable = 4;

}  // namespace varnok
