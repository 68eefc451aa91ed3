/*
 * Feeds simulated pings into the program's own structures without a socket. CollectPing turns each
 * packet of one ping into the request the link would send for it and appends the simulator's
 * answer to the exchange's ping record. SimulatedElementPing reorders the synthesized element
 * samples from sample-major into the per-channel, stride-padded layout that ChannelSamples
 * describes.
 */
#include "tools/headsim/collect.h"

#include <cmath>
#include <complex>

#include "state/sonar_state.h"
#include "link/switch_command.h"
#include "tools/headsim/command.h"

namespace varnok::headsim {

bool CollectPing(SonarState& state, const HeadModel& model, uint64_t ping) {
    PingExchange& x = state.exchange;
    x.PacketNumber = 0;
    // The header and block are parsed once from this packet-0 command, so every packet of the ping
    // is built from the same settings.
    BuildCommand(state);
    CommandHeader header;
    if (!ParseCommandHeader(state.command.SwitchCommandHeader, header)) return false;
    const CommandBlock block = ParseCommandBlock(state.command.SwitchCommandBlock);
    const auto packets = BuildPingPackets(model, header, block, ping);
    for (size_t p = 0; p < packets.size(); ++p) {
        // Each later packet gets its own command carrying its packet number, so state.command
        // matches what precedes that packet on the link.
        if (p > 0) {
            x.PacketNumber = int(p);
            BuildCommand(state);
        }
        x.AppendToRecord(packets[p].data(), int(packets[p].size()));
    }
    x.PingRecordLength = x.RecordFill;
    return true;
}

ElementPing SimulatedElementPing(const HeadModel& model, const PingSettings& settings, uint64_t seed) {
    constexpr int kChannels = ElementPing::kChannels;
    ElementPing ping;
    ping.i.assign(size_t(kChannels) * kSampleStride, 0.0f);
    ping.q.assign(size_t(kChannels) * kSampleStride, 0.0f);
    const std::vector<std::complex<float>> samples = SynthesizeElementSamples(model, settings, seed);
    for (int s = 0; s < settings.dataPoints; ++s)
        for (int c = 0; c < kChannels; ++c) {
            const std::complex<float> v = samples[size_t(s) * kChannels + size_t(c)];
            // Channel c of the sample-major input goes to row 15 − c: sample 3 of channel 0 lands
            // at 15·kSampleStride + 3, and each row stays zero past dataPoints.
            const size_t at = size_t(kChannels - 1 - c) * kSampleStride + size_t(s);
            ping.i[at] = std::round(v.real());
            ping.q[at] = std::round(v.imag());
        }
    ping.view = {ping.i.data(), ping.q.data(), kChannels, kSampleStride, settings.dataPoints, 16};
    return ping;
}

}  // namespace varnok::headsim
