#pragma once
// State of the point and beam outputs and of the external control that shares
// their UDP socket: the socket and its destination, the S7P packet built once
// per ping, the .S7P and .S7B files, the file status line and what the control
// protocol remembers between datagrams.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/recording_state.h"

namespace varnok {

struct SonarState;

// Rows the outputs table can hold.
inline constexpr size_t kMaxPingOutputs = 16;

inline constexpr int kS7pHeaderLength = 256;
inline constexpr int kS7bHeaderLength = 256;
inline constexpr int kS7zLength = 32;
// Largest S7P packet: 600 beams with ranges and intensities.
inline constexpr int kS7pCapacity = kS7pHeaderLength + 4 * 600;
inline constexpr int kControlBufferLength = 256;

// One POSIX UDP socket shared by S7P, S7B, S7Z and the external-control receiver.
struct UdpChannel {
    UniqueFd Socket;
    // Destination in network byte order; invalid when the output address is not
    // a dotted IPv4 address.
    uint32_t DestinationAddress = 0;
    uint16_t DestinationPort = 0;  // host byte order
    bool DestinationValid = false;
    // Result of the last send: bytes sent, or the negated error number.
    int64_t BytesSent = 0;
    // Set by every datagram send; cleared at the start of every ping.
    bool SentThisPing = false;
    // Datagrams that went out whole since start; a failed send does not count.
    // The Data Output dialog samples it for its packets-per-second readout.
    uint64_t DatagramsSent = 0;
};

// An output file (.S7P or .S7B).
struct OutputFile {
    UniqueFd File;
    bool Open = false;
    std::string Name;
    uint64_t BytesWritten = 0;
    uint64_t WritebackStarted = 0;  // bytes already handed to the disk
    int64_t ShownKilobytes = -1;    // kilobyte count of the status line last drawn
};

struct ExternalControlState {
    // Bytes 3, 4 and 28 of the last command; -1 until the first one.
    int LastControlEnable = -1;
    int LastTransmitAndWindow = -1;
    int LastRecording = -1;
    bool Obeyed = false;  // bit 0 of byte 3
    bool EventMark = false;  // the next S7P packet reports it
    bool IndicatorShown = false;  // "External Control" in the status area
    bool MainWindowHidden = false;
    std::array<uint8_t, 2> LastCommandTag{};  // bytes 0 and 1, shown by Diagnostics
    // Obeyed commands that changed a line of the settings file; the settings
    // are saved only when this moves.
    uint64_t SettingsChanges = 0;

    // A sound velocity received while live is a probe reading; the probe input
    // installs this. Without it the value is applied at once.
};

struct OutputState {
    UdpChannel channel;

    // The S7P packet: built at most once per ping, for the file and for UDP.
    std::vector<uint8_t> S7pPacket = std::vector<uint8_t>(size_t(kS7pCapacity));
    int S7pLength = 0;
    bool S7pBuilt = false;  // cleared at the start of every ping
    // The S7B packet of the latest send or write; kept so its storage is reused.
    std::vector<uint8_t> S7bPacket;

    OutputFile s7p;
    OutputFile s7b;

    // "Recording to NAME - N kB", centred in the top band of the main window;
    // empty when no output file is open.
    std::string FileStatusLine;
    // Pixel width of a text in the status font; the UI installs it. Without it
    // the width is estimated.
    std::function<int(const std::string&)> MeasureStatusText;

    ExternalControlState control;

    // What each row of the outputs table keeps from open to close, by its
    // place in the table (engine/outputs/ping_output.h).
    std::array<std::shared_ptr<void>, kMaxPingOutputs> RowStates;
};

}  // namespace varnok
