#pragma once
// The decoded return of one ping: the return frame (frame header and sample data
// area), the per-channel I/Q samples, the attitude of the ping, and what the head
// reported about itself in the ping header.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state/navigation_state.h"
#include "state/ping_exchange.h"

namespace varnok {

inline constexpr int kFrameHeaderSize = 12;
// Every byte of the sample area is copied out of the per-ping record, so the
// record's capacity bounds it (the largest ping needs 64540 bytes).
inline constexpr int kSampleAreaCapacity = kPingRecordCapacity;
inline constexpr int kMaxChannels = 64;  // older recorded formats carry 64 channels
inline constexpr int kLiveChannels = 16;
inline constexpr int kMaxSamples = 1010;
inline constexpr int kHeadFormedBeams = 256;

// Layout of packet 0: the packet header, then the ping header, then samples.
inline constexpr int kPacketHeaderSize = 128;
inline constexpr int kPingHeaderEnd = 2176;

using ChannelRows = std::vector<std::array<float, kMaxSamples>>;

// Every field of the ping header as the head last reported it.
struct HeadReport {
    std::array<uint8_t, 4> StatusBytes{};  // packet bytes 0..3: 'Q', type, 'K', 'U'
    int CommandTypeMajor = 0;
    int CommandTypeMinor = 0;
    int HeadId = 0;
    int DataFormatUsed = 0;
    float RangeUsed = 0.0f;       // m
    float FrequencyUsed = 0.0f;   // Hz
    float AbsorptionUsed = 0.0f;  // one-way dB/m
    float PulseLengthUsed = 0.0f;  // s
    float TransmitDelay = 0.0f;    // s
    int DataPointsUsed = 500;     // at least 500
    int DataBitsUsed = 8;         // at least 8
    int FilterUsed = 0;           // filter number, `FIRFilter` + 1

    std::string ModelName;
    int ReceiverSerialNumber = 0;
    int TransmitterSerialNumber = 0;
    int CapabilityBits = 0;  // bit 0: external trigger supported
    std::array<uint8_t, 4> IPAddress{};
    std::string HardwareVersion;
    std::string HardwareVersionDate;
    std::string SoftwareVersion;
    std::string SoftwareVersionDate;
    std::string MicroSoftwareVersion;
    int SonarCode = 0;
    float NominalFrequencyHz = 0.0f;
    float MinFrequencyHz = 0.0f;
    float MaxFrequencyHz = 0.0f;
    float MinRangeMeters = 0.0f;
    float MaxRangeMeters = 0.0f;
    int ReceiverXdcrType = 0;
    int TransmitterXdcrType = 0;
    float NativeResolution = 0.0f;  // m
    std::array<uint8_t, 8> StatusWords{};
    std::array<int16_t, 16> FiltersSupported{};
    std::array<float, 5> SampleResolutionsSupported{};
    std::array<int16_t, 6> DataPointsSupported{};
    std::array<uint8_t, 4> DataBitsSupported{};
    std::array<int16_t, 6> DataFormatsSupported{};
    float Reserved1600 = 0.0f;
    float ProcessorTemperature = 0.0f;  // °C, kept within 0..200
    // Fabric VCCint, fabric VCCaux, processor VCCint, processor VCCaux, BRAM VCC, DDR VCC.
    std::array<float, 6> SupplyVoltages{};
    int ExternalTriggerState = 0;  // bit 3 of status byte 4

    bool ExternalTriggerSupported() const { return (CapabilityBits & 1) != 0; }
};

// The attitude applied to the current ping.
struct AttitudeOutputs {
    bool Valid = false;
    float Pitch = 0.0f;        // degrees, −90..90
    float Roll = 0.0f;         // degrees, −90..90
    float RollDisplay = 0.0f;  // roll limited to ±15
    float Heading = 0.0f;      // 0 <= h < 360
    int HeadingTenths = 0;
    float RawPitch = 0.0f;  // before the offsets
    float RawRoll = 0.0f;
    int Counter = 0;
    int CounterDifference = 0;  // to the previous ping with a valid attitude
    // Handed to the point and beam outputs for source types 1, 2, 3 and 5.
    float OutputRoll = 0.0f;
    double OutputPingPeriodSeconds = 0.0;
};

struct ReturnData {
    // 12-byte frame header followed by the sample data area.
    std::vector<uint8_t> ReturnFrame = std::vector<uint8_t>(size_t(kFrameHeaderSize + kSampleAreaCapacity));
    int SampleBytes = 0;  // bytes the last build copied into the sample area
    bool FramePresent = false;  // a frame has been built since start

    // [channel][range sample], float I and Q.
    ChannelRows ChannelI = ChannelRows(kMaxChannels);
    ChannelRows ChannelQ = ChannelRows(kMaxChannels);
    int DecodedSamples = 0;  // samples per channel written by the last decode
    // Data format 4: 256 beams already formed by the head, [beam][range sample].
    ChannelRows HeadBeamImage = ChannelRows(kHeadFormedBeams);

    bool PingReceived = false;  // set by a valid decode; the next command clears it
    bool OverlapRequested = false;  // "Overlap Sonar I/O" asked while `OverlappedIO` was 0

    // What Take attitude made of the attitude record (the records themselves
    // are in the navigation state).
    AttitudeOutputs attitude;
};

}  // namespace varnok
