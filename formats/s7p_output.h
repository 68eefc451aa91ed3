#pragma once
// The S7P profile-point output: a 256-byte header with time, position,
// attitude and sonar settings, then the range of the point in every beam and
// optionally the point intensities. Built once per ping, sent as one UDP
// datagram and appended as one record to an open .S7P file.
//
// Also the header fields the S7B output shares. Sending and writing the
// packet are engine/outputs/s7p.h.

#include <cstdint>
#include <span>
#include <string>

#include "state/sensors_state.h"
#include "state/output_state.h"

namespace varnok {

struct SonarState;

// Field offsets of the S7P header.
namespace s7p {
inline constexpr size_t Tag = 0, Version = 3, Length = 4, DateText = 8, TimeText = 20, Hundredths = 29,
                        Latitude = 33, Longitude = 47, Speed = 61, Course = 62, Pitch = 64, Roll = 66,
                        Heading = 68, BeamCount = 70, DataPoints = 72, Sector = 74, StartAngle = 76,
                        BeamSpacing = 78, Range = 79, Frequency = 81, SoundVelocity = 83, SampleSpacing = 85,
                        PulseLength = 87, Tilt = 89, PingPeriod = 91, PingNumber = 93, RangeOffset = 97,
                        XOffset = 100, YOffset = 104, DepthOffset = 108, Milliseconds = 112,
                        IntensitiesFlag = 117, Constant5 = 118, Latency = 120, Constant1a = 122, Flags = 123,
                        AveragingDepth = 125, LagSpan = 126, Heave = 128, Altitude = 133, AttitudeFlags = 137,
                        MotionPitch = 138, MotionRoll = 142, GpsHeading = 146, EventMark = 155,
                        Constant1b = 156, HeadId = 157, HeadTemperature = 159;
}  // namespace s7p

// 256 + 2 × beams, or 256 + 4 × beams with intensities.
int S7pPacketLength(int beams, bool intensities);

// Rounded to the nearest integer, halves away from zero.
int RoundHalfAway(double value);

// Pitch or roll field: tenths rounded (halves away from zero) + 900, kept in
// 0..1800, with bit 15 as given.
uint16_t EncodeAttitudeAngle(float degrees, bool bit15);
// Heading field: heading × 10 + 0.5 truncated, at most 3599, with bit 15 as given.
uint16_t EncodeHeading(float degrees, bool bit15);

// Which of the two headers is written.
enum class OutputHeaderKind { S7P, S7B };

// Writes the fields both headers carry at the same offsets (date, time,
// position, speed, course, attitude, sonar settings, ping number, offsets,
// head identity) into the first 256 bytes of `packet`, which must be zero.
// Live with overlapped exchange the S7P takes the previous ping's time stamp,
// whose data it carries; the S7B always the newest.
void PutCommonHeader(const SonarState& state, std::span<uint8_t> packet, OutputHeaderKind kind, int beams);

// Fills the packet buffer unless it was already built in this ping. The event
// mark of external control is reported once and then cleared.
void BuildS7pPacket(SonarState& state);

}  // namespace varnok
