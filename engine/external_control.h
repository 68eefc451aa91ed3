#pragma once
// External control: another program steers the sonar with fixed-layout command
// datagrams on the socket of the output channel. Each command carries the full
// set of remotely controllable settings; every field that differs from the
// current state and lies within its limits is applied, and from then on the
// output goes to the sender.
//
// What we accept: a datagram of 48 to 256 bytes that is not one of our own
// output datagrams, from the host of `IPAddress_Output1` (the survey computer
// that receives the output) or from a host named by the optional settings key
// `ControlSenders` ("*" there accepts any host). Anything else is dropped
// without a trace and changes nothing, not even the destination. No field
// names a file or a command: recording uses the automatic Date-Time name in
// the start folder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "recording/udp_output.h"

namespace varnok {

struct SonarState;

inline constexpr size_t kControlMinimumLength = 48;
inline constexpr size_t kControlMaximumLength = 256;
inline constexpr int kExternalControlIdleLimit = 10;
inline constexpr int kMaxDatagramsPerNotification = 64;
inline constexpr const char* kExternalControlIndicator = "External Control";
inline constexpr const char* kUdpControlAboutText = " -- UDP Control --";
// Name under which the host shows or hides the main window.
inline constexpr const char* kMainWindowName = "Main";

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

// Applies one command of 256 bytes (bytes beyond the datagram are 0), in table
// order. Returns whether control is obeyed.
bool ApplyControlCommand(SonarState& state, std::span<const uint8_t, kControlMaximumLength> command);

// One received datagram: checked, then the sender becomes the destination and
// the command is applied.
ControlResult HandleControlDatagram(SonarState& state, std::span<const uint8_t> bytes, size_t length,
                                    DatagramPeer sender);

// The UI calls this (state lock held) when the output socket is readable:
// reads and handles the waiting datagrams, at most 64 per call. Returns how
// many were read.
int OnControlSocketReadable(SonarState& state);

// For headless tools, called without the state lock: waits up to `timeoutMs`
// for a datagram, then handles what arrived under the lock.
int ServeControlDatagrams(SonarState& state, int timeoutMs);

// Pipeline, once per ping: the indicator goes after 10 pings without a command.
void CountExternalControlIdlePing(SonarState& state);

}  // namespace varnok
