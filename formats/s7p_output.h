#pragma once
// The S7P profile-point output: a 256-byte header with time, position,
// attitude and sonar settings, then the range of the point in every beam and
// optionally the point intensities. Built once per ping, sent as one UDP
// datagram and appended as one record to an open .S7P file.
//
// Also the pieces the S7B output shares: the header fields both carry and the
// output files with their status line.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "state/sensors_state.h"
#include "state/output_state.h"

namespace varnok {

struct SonarState;

inline constexpr const char* kS7pDialogTitle = "Open a Profile Point File For Recording";
inline constexpr const char* kS7pFilter = "Varnok Multibeam Profile Point Files (*.S7P)";
inline constexpr const char* kS7pExtensionCaption = "Record to Profile Point File";
inline constexpr const char* kS7pExtensionWarning = "File extension must be .S7P";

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

// Stops the cycle and output stopwatches, updates the output latency, builds
// the packet if needed and sends it as one datagram.
void SendS7p(SonarState& state);

// Builds the packet if needed and appends it to the open .S7P file.
bool WriteS7pToFile(SonarState& state);

// Opens `name` as it stands as the .S7P output file; warns about a wrong
// extension or a full drive. The ping number restarts at 0.
bool OpenS7pFile(SonarState& state, const std::string& name);
void CloseS7pFile(SonarState& state);
// "Record To .S7P File...": asks for the name, lower-cases its file name, then opens it.
bool RecordToS7pFile(SonarState& state);

// --- output files (shared with S7B) ---

// The save dialog's default extension: `extension` is added to a name
// whose last component has none.
std::string WithDefaultExtension(const std::string& name, const std::string& extension);

// Creates the file after the extension (compared in lower case) and the free
// space were checked; resets the bytes written, the refusal count and the
// output ping number.
bool OpenOutputFile(SonarState& state, OutputFile& file, const std::string& name, const std::string& extension,
                    const char* extensionCaption, const char* extensionWarning);

// Free-space check, then the write; the status line follows the kilobytes.
// A refusal or a failed write closes the file (one warning per file).
bool WriteToOutputFile(SonarState& state, OutputFile& file, std::span<const uint8_t> bytes);

void CloseOutputFile(SonarState& state, OutputFile& file);

// "Recording to NAME - N kB"; when wider than the band, leading folders are
// replaced by "..." one at a time until it fits or is at most 50 characters.
std::string FileStatusLineText(const std::string& name, int64_t kilobytes,
                               const std::function<int(const std::string&)>& textWidth);
// The same into `text`, reusing its storage; without `textWidth` the full text.
void FormatFileStatusLine(std::string& text, const std::string& name, int64_t kilobytes,
                          const std::function<int(const std::string&)>& textWidth);

}  // namespace varnok
