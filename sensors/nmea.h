#pragma once
// NMEA 0183 input of the GPS port: sentence assembly with checksum check, and the
// parsers of ZDA, GLL, GGA, RMC, VTG and HDT. Positions are kept as text parts,
// as the fixed-layout display text and as decimal degrees.
//
// Every function here expects the caller to hold the state lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/timing.h"

namespace varnok {

struct SonarState;

inline constexpr int kNoChecksum = -1;

// Byte handler of the GPS port: feeds each byte to the assembly.
void GpsByteHandler(SonarState& state, const uint8_t* bytes, size_t count);
void AssembleNmeaByte(SonarState& state, uint8_t byte);

// One complete sentence; `checksum` is kNoChecksum for a sentence without one.
void HandleNmeaSentence(SonarState& state, std::string_view identifier, std::string_view data, int checksum);

// The sentence text as rebuilt for the last-sentence buffer.
std::string RebuildSentence(std::string_view identifier, std::string_view data, int checksum);

// Field parsers over a rebuilt sentence text (position 7 is the first field).
// The position parsers change the text parts only when both hemisphere letters
// are valid, so a sentence without a fix leaves the last position in place;
// they return whether the sentence carried a position.
bool ParseGll(SonarState& state, std::string_view text);
bool ParseGga(SonarState& state, std::string_view text);
bool ParseRmc(SonarState& state, std::string_view text);
void ParseVtg(SonarState& state, std::string_view text);
void ParseHdt(SonarState& state, std::string_view text);

struct ZdaFields {
    UtcTime Utc;
    std::string TimeText;  // "hh:mm:ss.mmm"
    std::string DateText;  // "dd-MON-yyyy"
};

// Time and date of a ZDA sentence text; nothing when a field is missing or out of range.
std::optional<ZdaFields> ParseZda(std::string_view text);

bool ValidHemispheres(const SonarState& state);

// Lays out the display text from the text parts, computes the decimal degrees
// from it and appends the position to the track. Also called by playback after
// it filled the text parts.
void PositionUpdate(SonarState& state);

// Waits while an output packet copies the position text.
void WaitWhileOutputBusy(const SonarState& state);

// The data source changed: the GPS heading counts as not received.
void ResetGpsHeading(SonarState& state);

// "%02d-%s-%04d" with "JAN".."DEC"; month outside 1..12 gives "???".
std::string FormatDateText(int day, int month, int year);

}  // namespace varnok
