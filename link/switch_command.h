#pragma once
// The switch command: the only message sent to the head. One command requests
// one packet; the first request of a ping also carries the operating settings.

#include <array>
#include <cstdint>

#include "state/command_state.h"

namespace varnok {

struct SonarState;

inline constexpr int kFixedHeadFrequencyKHz = 2300;

// Heads built for a single frequency, by serial number.
bool IsFixedFrequencyHead(int serialNumber);

// Sets PacketSize, LastPacketIndex, ReturnType and ChannelCount from the data
// format, bits, points and throughput setting; other combinations keep the old geometry.
void SettlePacketGeometry(SonarState& state);

// Rebuilds the command from the state and appends it to the per-ping record.
void BuildCommand(SonarState& state);

// 1152 for the first request of a ping, 128 otherwise.
int CommandSendLength(const SonarState& state);

}  // namespace varnok
