#pragma once
// Line speeds of the serial sensor ports by their settings-file index.

#include <array>

namespace varnok {

inline constexpr std::array<int, 6> kSerialSpeeds = {4800, 9600, 19200, 38400, 57600, 115200};

// 0 = 4800 .. 5 = 115200; any other index gives `fallback`.
inline int SerialSpeedForIndex(int index, int fallback) {
    return index >= 0 && index < int(kSerialSpeeds.size()) ? kSerialSpeeds[size_t(index)] : fallback;
}

}  // namespace varnok
