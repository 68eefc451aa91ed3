/*
 * Screens incoming external-control datagrams and decodes accepted ones. CheckControlDatagram
 * first rejects echoes of our own output by their tag, then checks the sender against the output
 * address and the optional ControlSenders list. ControlCommandBuffer pads any datagram to 256
 * bytes so ParseControlCommand can read every fixed offset without length checks.
 */
#include "formats/control_datagram.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/byte_order.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

// A datagram under three bytes never matches, so it goes on to the sender check.
bool OutputLooksOurs(std::span<const uint8_t> bytes) {
    if (bytes.size() < 3 || bytes[0] != 'S' || bytes[1] != '7') return false;
    return bytes[2] == 'P' || bytes[2] == 'B' || bytes[2] == 'Z';
}

}  // namespace

ControlFields ParseControlCommand(std::span<const uint8_t, kControlMaximumLength> b) {
    using namespace control;
    using namespace bytes;
    ControlFields f;
    f.Tag = {b[0], b[1]};
    f.ControlEnable = b[ControlEnable];
    f.TransmitAndWindow = b[TransmitAndWindow];
    f.Range = b[Range];
    f.Gain = b[Gain];
    f.DisplayGain = b[DisplayGain];
    f.GainEqualization = b[GainEqualization];
    f.SectorSize = b[SectorSize];
    f.ProcessingMode = b[ProcessingMode];
    f.StepSize = b[StepSize];
    f.Averaging = b[Averaging];
    // The 16-bit fields are read big-endian, the three offsets as little-endian floats.
    f.Persistence = GetU16BE(b, Persistence);
    f.SoundVelocityTenths = GetU16BE(b, SoundVelocity);
    f.DisplayMode = b[DisplayMode];
    f.OutputSelection = b[OutputSelection];
    f.ProfileDetection = b[ProfileDetection];
    f.ProfileMinRange = b[ProfileMinRange];
    f.ProfileThreshold = b[ProfileThreshold];
    f.Orientation = b[Orientation];
    f.TiltAngle = b[TiltAngle];
    f.RollCorrection = b[RollCorrection];
    f.Units = b[Units];
    f.Recording = b[Recording];
    f.TriggerControl = b[TriggerControl];
    f.TriggerDelay = GetU16BE(b, TriggerDelay);
    f.ProfileMethod = b[ProfileMethod];
    f.XOffset = GetF32LE(b, XOffset);
    f.YOffset = GetF32LE(b, YOffset);
    f.DepthOffset = GetF32LE(b, DepthOffset);
    return f;
}

std::array<uint8_t, kControlMaximumLength> ControlCommandBuffer(std::span<const uint8_t> bytes, size_t length) {
    std::array<uint8_t, kControlMaximumLength> command{};
    // Copies no more than the stated length, the bytes actually held and 256; a 48-byte datagram
    // fills bytes 0..47 and leaves the rest zero.
    const size_t used = std::min({length, bytes.size(), command.size()});
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(used), command.begin());
    return command;
}

bool IsListedControlSender(std::string_view list, uint32_t address) {
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = std::min(list.find_first_of(", \t", at), list.size());
        const std::string_view entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        uint32_t listed = 0;
        if (ParseIPv4Address(std::string(entry), listed) && listed == address) return true;
    }
    return false;
}

bool IsAcceptedCommandSender(const SonarState& state, DatagramPeer sender) {
    // Checked before either list, so port 0 or address 0 is refused even when "*" is listed.
    if (sender.Port == 0 || sender.Address == 0) return false;
    uint32_t configured = 0;
    // Only the address is compared; the sender's port need not be RemotePort_Output1.
    if (ParseIPv4Address(state.settings.IPAddress_Output1, configured) && sender.Address == configured) return true;
    const std::optional<std::string>& others = state.settings.ControlSenders;
    return others && IsListedControlSender(*others, sender.Address);
}

ControlResult CheckControlDatagram(const SonarState& state, std::span<const uint8_t> bytes, DatagramPeer sender) {
    // The format test runs first, so an echo from an accepted host reports DroppedFormat;
    // NotObeyed is never returned here.
    if (OutputLooksOurs(bytes)) return ControlResult::DroppedFormat;
    if (!IsAcceptedCommandSender(state, sender)) return ControlResult::DroppedSender;
    return ControlResult::Applied;
}

}  // namespace varnok
