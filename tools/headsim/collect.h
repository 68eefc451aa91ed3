#pragma once
// Simulated pings handed to the program's own code without a socket: the
// packets of one ping collected into the state's per-ping record as the head
// link would collect them, and element samples laid out as the decoder stores them.

#include <cstdint>
#include <vector>

#include "beamforming/form_beams.h"
#include "tools/headsim/command.h"
#include "tools/headsim/ping.h"

namespace varnok {
struct SonarState;
}

namespace varnok::headsim {

// Command, packet 0, then a header and a packet each, into `state.exchange`'s
// ping record; false when the simulator refuses the command.
bool CollectPing(SonarState& state, const HeadModel& model, uint64_t ping);

// The simulator's element samples of one ping as the decoder stores them for a
// head facing down (return channel c at element 15 − c), rounded to 16-bit counts.
struct ElementPing {
    static constexpr int kChannels = 16;
    std::vector<float> i, q;
    ChannelSamples view;
};
ElementPing SimulatedElementPing(const HeadModel& model, const PingSettings& settings, uint64_t seed);

}  // namespace varnok::headsim
