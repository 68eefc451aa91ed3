#pragma once
// The switch command: the only message sent to the head. One command requests
// one packet; the first request of a ping also carries the operating settings.

#include <array>
#include <cstdint>

namespace varnok {

struct SonarState;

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
};

// Sets PacketSize, LastPacketIndex, ReturnType and ChannelCount from the data
// format, bits, points and throughput setting; other combinations keep the old geometry.
void SettlePacketGeometry(SonarState& state);

// Rebuilds the command from the state and appends it to the per-ping record.
void BuildCommand(SonarState& state);

// 1152 for the first request of a ping, 128 otherwise.
int CommandSendLength(const SonarState& state);

}  // namespace varnok
