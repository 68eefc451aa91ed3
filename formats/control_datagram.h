#pragma once
// External control datagrams: the fixed layout of a command, the checks a
// datagram must pass before it may touch anything, and its parse into plain
// fields. Applying a parsed command is orchestration (engine/external_control).
//
// What we accept: a datagram that is not one of our own output datagrams, from
// the host of `IPAddress_Output1` (the survey computer that receives the output)
// or from a host named by the optional settings key `ControlSenders` ("*" there
// accepts any host). Anything else is dropped without a trace and changes
// nothing, not even the destination.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/ipv4_address.h"

namespace varnok {

struct SonarState;

inline constexpr size_t kControlMinimumLength = 48;
inline constexpr size_t kControlMaximumLength = 256;

// Offsets of the command fields.
namespace control {
inline constexpr size_t ControlEnable = 3, TransmitAndWindow = 4, Range = 7, Gain = 8, DisplayGain = 9,
                        GainEqualization = 10, SectorSize = 11, ProcessingMode = 12, StepSize = 13, Averaging = 14,
                        Persistence = 15, SoundVelocity = 17, DisplayMode = 19, OutputSelection = 20,
                        ProfileDetection = 21, ProfileMinRange = 22, ProfileThreshold = 23, Orientation = 24,
                        TiltAngle = 25, RollCorrection = 26, Units = 27, Recording = 28, TriggerControl = 31,
                        TriggerDelay = 32, ProfileMethod = 34, XOffset = 36, YOffset = 40, DepthOffset = 44;
}  // namespace control

enum class ControlResult {
    Applied,  // obeyed: fields applied, indicator shown, event mark set
    NotObeyed,  // control is switched off; only the destination followed the sender
    DroppedFormat,
    DroppedSender,
};

// The fields of one command as received, unchecked: limits are the business of
// whoever applies them.
struct ControlFields {
    std::array<uint8_t, 2> Tag{};  // bytes 0 and 1, shown in the Diagnostics window
    int ControlEnable = 0;
    int TransmitAndWindow = 0;
    int Range = 0;
    int Gain = 0;
    int DisplayGain = 0;
    int GainEqualization = 0;
    int SectorSize = 0;
    int ProcessingMode = 0;
    int StepSize = 0;
    int Averaging = 0;
    int Persistence = 0;
    int SoundVelocityTenths = 0;
    int DisplayMode = 0;
    int OutputSelection = 0;
    int ProfileDetection = 0;
    int ProfileMinRange = 0;
    int ProfileThreshold = 0;
    int Orientation = 0;
    int TiltAngle = 0;
    int RollCorrection = 0;
    int Units = 0;
    int Recording = 0;
    int TriggerControl = 0;
    int TriggerDelay = 0;
    int ProfileMethod = 0;
    float XOffset = 0.0f;
    float YOffset = 0.0f;
    float DepthOffset = 0.0f;
};

// Reads the fields of a command of 256 bytes (bytes beyond the datagram are 0).
ControlFields ParseControlCommand(std::span<const uint8_t, kControlMaximumLength> command);

// The 256-byte command buffer of a datagram of `length` bytes: the received
// bytes, zeros after them, never more than 256 read.
std::array<uint8_t, kControlMaximumLength> ControlCommandBuffer(std::span<const uint8_t> bytes, size_t length);

// Whether `address` (network byte order) is named in a `ControlSenders` list:
// dotted IPv4 addresses separated by commas or blanks; "*" names every host.
// Entries that are no dotted address are passed over.
bool IsListedControlSender(std::string_view list, uint32_t address);

// Whether commands from `sender` are taken: the host of `IPAddress_Output1`
// and those of `ControlSenders`, never port 0 or address 0.
bool IsAcceptedCommandSender(const SonarState& state, DatagramPeer sender);

// The checks a datagram must pass before it may touch anything: not one of
// our own output packets, and from an allowed sender. Any length is a command;
// missing bytes read as 0 and bytes past 256 are never read.
ControlResult CheckControlDatagram(const SonarState& state, std::span<const uint8_t> bytes, DatagramPeer sender);

}  // namespace varnok
