#pragma once
// The bytes of the switch command: the only message sent to the head.

#include <array>
#include <cstdint>

namespace varnok {

inline constexpr int kCommandHeaderSize = 128;
inline constexpr int kCommandBlockSize = 1024;
inline constexpr int kCommandSize = kCommandHeaderSize + kCommandBlockSize;

struct SwitchCommand {
    std::array<uint8_t, kCommandHeaderSize> SwitchCommandHeader{};
    std::array<uint8_t, kCommandBlockSize> SwitchCommandBlock{};
    std::array<uint8_t, kCommandSize> SwitchCommandBuffer{};
    // Overlapped mode: the command of the previous ping; first byte 0 while empty.
    std::array<uint8_t, kCommandHeaderSize> PreviousHeader{};
    std::array<uint8_t, kCommandBlockSize> PreviousBlock{};
    uint64_t PreviousPingStart = 0;  // the ping start (Timing::PingStartCount) that sent it
};

}  // namespace varnok
