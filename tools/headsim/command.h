#pragma once
// The switch command as the head reads it: the 128-byte header of every
// request and the 1024-byte settings block that starts a ping.

#include <cstdint>
#include <span>

#include "tools/headsim/head_identity.h"

namespace varnok::headsim {

inline constexpr int kHeaderSize = 128;
inline constexpr int kBlockSize = 1024;
inline constexpr int kPingHeaderEnd = 2176;  // packet 0: packet header + ping header
inline constexpr int kMinPacketSize = kPingHeaderEnd;
inline constexpr int kMaxPacketSize = 65536;
inline constexpr int kDefaultPacketSize = 8676;

struct CommandHeader {
    char returnType = 'M';
    uint16_t commandMajor = 1;
    uint16_t commandMinor = 0;
    uint16_t packetNumber = 0;
    int32_t packetSize = kDefaultPacketSize;
    int16_t dataFormat = 11;
};

// The settings block, field by field as sent.
struct CommandBlock {
    uint32_t flags = 0;
    float rangeMeters = 30.0f;
    float rangeOffset = 0.0f;
    float frequencyHz = 260000.0f;
    float absorptionOneWay = 0.065f;  // dB/m
    float pulseLengthSeconds = 200e-6f;
    int16_t dataPoints = 500;
    uint8_t dataBits = 16;
    int32_t filterNumber = 1;
    float sampleResolution = 0.01f;
    int16_t gainDb = 3;
    float triggerDelaySeconds = 0.0f;
    uint8_t lnaDb = 24;
    uint8_t pgaDb = 30;

    bool Overlapped() const { return (flags & 1u) != 0; }
    bool TransmitDisabled() const { return (flags & 4u) != 0; }
    int ExternalTrigger() const { return int((flags >> 4) & 3u); }
};

// True when the bytes start 'Q', type, 'K', 'D' (a command header, never a block:
// the low flag byte of a block cannot be 'Q').
bool LooksLikeCommandHeader(std::span<const uint8_t> bytes);

// Reads a 128-byte header; false when it is not a command header.
bool ParseCommandHeader(std::span<const uint8_t> bytes, CommandHeader& out);

// Reads a 1024-byte block.
CommandBlock ParseCommandBlock(std::span<const uint8_t> bytes);

// Writes a header or block; the simulator's own tests use these for
// commands the program never sends.
void WriteCommandHeader(const CommandHeader& h, std::span<uint8_t> bytes);
void WriteCommandBlock(const CommandBlock& b, std::span<uint8_t> bytes);

// What the head actually uses for a ping: the commanded values where they are
// usable, its own defaults where not. Echoed in the ping header.
struct PingSettings {
    char returnType = 'M';
    uint16_t commandMajor = 1;
    uint16_t commandMinor = 0;
    int dataFormat = 11;     // 10 or 11
    int dataBits = 16;       // 8 or 16
    int dataPoints = 500;
    double rangeMeters = 30.0;
    double rangeOffset = 0.0;
    double frequencyHz = 260000.0;
    double absorptionOneWay = 0.065;
    double pulseLengthSeconds = 200e-6;
    double triggerDelaySeconds = 0.0;
    int32_t filterNumber = 1;
    float sampleResolution = 0.01f;  // as requested; the range already comes in metres
    int gainDb = 3;
    int lnaDb = 24;
    int pgaDb = 30;
    bool transmitDisabled = false;
    int externalTrigger = 0;
    bool overlapped = false;
};

PingSettings SettleSettings(const CommandHeader& header, const CommandBlock& block, const HeadIdentity& identity);

// Packet size the head answers a header with: the requested one when usable.
int UsablePacketSize(int32_t requested);

}  // namespace varnok::headsim
