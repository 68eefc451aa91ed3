#pragma once
// The S7B beam output: a 256-byte header (mostly the S7P fields) followed by
// the 8-bit magnitudes of every beam, taken from the display rows. Sent over
// the UDP output channel in datagrams of at most 64 000 bytes and appended as
// one record to an open .S7B file (engine/outputs/s7b.h).

#include <cstdint>
#include <vector>

namespace varnok {

struct SonarState;

// 256 + beams × data points.
int64_t S7bPacketLength(int beams, int dataPoints);

// A fresh packet for the current ping. Block i is row i + 1 of `BeamRows`;
// the rows hold 500 display samples covering the whole range, so with 1000
// data points each row sample fills two block samples.
std::vector<uint8_t> BuildS7bPacket(const SonarState& state);
// The same into `packet`, reusing its storage.
void BuildS7bPacket(const SonarState& state, std::vector<uint8_t>& packet);

}  // namespace varnok
