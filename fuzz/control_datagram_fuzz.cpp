// Feeds arbitrary bytes to the external-control handler as received datagrams:
// whatever their length or content, a command must never read outside its
// buffer, crash, or leave a setting outside its limits. The first input byte
// picks live or playback and the sender; the rest is the datagram, whose
// first two 48-byte pieces are also sent as commands of their own.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "engine/external_control.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "engine/udp_output.h"

namespace {

using namespace varnok;

SonarState& FuzzState() {
    static std::unique_ptr<SonarState> state = [] {
        auto s = std::make_unique<SonarState>();
        LoadFactoryValues(*s);
        s->settings.IPAddress_Output1 = "127.0.0.1";
        // Recording requests are refused before any file is created.
        s->recording.FreeSpaceTest = [](const std::string&, uint64_t) { return false; };
        // Range, mode and sector commands rebuild the display tables; their
        // pixels (tens of ms each) are the unit tests' business, not this target's.
        s->display.NoDisplay = true;
        ForceApplyRangeAndFrequency(*s, float(s->settings.Frequency));
        return s;
    }();
    return *state;
}

void CheckLimits(const SonarState& state) {
    const Settings& s = state.settings;
    const bool ok = s.DisplayGain >= 1 && s.DisplayGain <= 100 && s.SectorSize >= 0 && s.SectorSize <= 7 &&
                    s.StepSize >= 0 && s.StepSize <= 3 && s.DisplayType >= 0 && s.DisplayType <= 4 &&
                    s.Persistence >= 0 && s.Persistence <= 600 && s.SoundVelocityMeters >= 1400.0f &&
                    s.SoundVelocityMeters <= 1600.0f && std::fabs(s.ProfileTiltAngle) <= 90.0f &&
                    std::isfinite(s.SonarXOffsetMeters) && std::fabs(s.SonarXOffsetMeters) <= 100.0f &&
                    std::isfinite(s.SonarDepthMeters) && s.SonarDepthMeters >= -100.0f &&
                    s.SonarDepthMeters <= 6000.0f && s.ExternalTriggerXmitDelay <= 10000 &&
                    s.Range >= 0 && s.Range <= 16 && s.AvgFilterIndex >= 1 && s.AvgFilterIndex <= 25;
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SonarState& state = FuzzState();
    state.settings.RunMode = data[0] & 1;
    if ((data[0] & 2) != 0)
        state.settings.ControlSenders = "*";
    else
        state.settings.ControlSenders.reset();
    DatagramPeer sender;
    ParseIPv4Address((data[0] & 4) ? "127.0.0.2" : "127.0.0.1", sender.Address);
    sender.Port = uint16_t(4000 + (data[0] >> 3));

    const std::span<const uint8_t> datagram(data + 1, size - 1);
    std::array<uint8_t, kControlMaximumLength> buffer{};
    const auto handle = [&](std::span<const uint8_t> bytes) {
        buffer.fill(0);
        std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
        HandleControlDatagram(state, buffer, bytes.size(), sender);
        CheckLimits(state);
    };
    handle(datagram);
    // Two more commands at most, from the datagram's first two 48-byte pieces.
    for (size_t at = 0, n = 0; n < 2 && at + kControlMinimumLength <= datagram.size(); at += kControlMinimumLength, ++n)
        handle(datagram.subspan(at, kControlMinimumLength));

    std::array<uint8_t, kControlMaximumLength> command{};
    std::copy_n(datagram.begin(), std::min(datagram.size(), command.size()), command.begin());
    ApplyControlCommand(state, command);
    CheckLimits(state);
    for (int ping = 0; ping < 11; ++ping) CountExternalControlIdlePing(state);
    return 0;
}
