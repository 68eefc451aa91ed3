#pragma once
// External control: another program steers the sonar with fixed-layout command
// datagrams on the socket of the output channel. Each command carries the full
// set of remotely controllable settings; every field that differs from the
// current state and lies within its limits is applied through the operator
// commands, and from then on the output goes to the sender. The datagram layout
// and the sender checks are in formats/control_datagram.h. No field names a
// file or a command: recording uses the automatic Date-Time name in the start
// folder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/control_datagram.h"
#include "engine/udp_output.h"

namespace varnok {

struct SonarState;

inline constexpr int kExternalControlIdleLimit = 10;
inline constexpr int kMaxDatagramsPerNotification = 64;
inline constexpr const char* kExternalControlIndicator = "External Control";
inline constexpr const char* kUdpControlAboutText = " -- UDP Control --";
// Name under which the host shows or hides the main window.
inline constexpr const char* kMainWindowName = "Main";

// Applies one command of 256 bytes (bytes beyond the datagram are 0), in table
// order. Returns whether control is obeyed.
bool ApplyControlCommand(SonarState& state, std::span<const uint8_t, kControlMaximumLength> command);
bool ApplyControlCommand(SonarState& state, const ControlFields& command);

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
