#pragma once
// The S7B beam output: a 256-byte header (mostly the S7P fields) followed by
// the 8-bit magnitudes of every beam, taken from the display rows. Sent over
// the UDP output channel in datagrams of at most 64 000 bytes and appended as
// one record to an open .S7B file. The send and the write each build the
// packet into the output state's buffer, whose storage every ping reuses.

#include <cstdint>
#include <string>
#include <vector>

namespace varnok {

struct SonarState;

inline constexpr const char* kS7bDialogTitle = "Open a Beam Output File For Recording";
inline constexpr const char* kS7bFilter = "Varnok Multibeam Beam Output Files (*.S7B)";
inline constexpr const char* kS7bExtensionCaption = "Record to Beam Output File";
inline constexpr const char* kS7bExtensionWarning = "File extension must be .S7B";

// 256 + beams × data points.
int64_t S7bPacketLength(int beams, int dataPoints);

// A fresh packet for the current ping. Block i is row i + 1 of `BeamRows`;
// the rows hold 500 display samples covering the whole range, so with 1000
// data points each row sample fills two block samples.
std::vector<uint8_t> BuildS7bPacket(const SonarState& state);
// The same into `packet`, reusing its storage.
void BuildS7bPacket(const SonarState& state, std::vector<uint8_t>& packet);

// Builds a packet and sends it in datagrams of at most 64 000 bytes.
void SendS7b(SonarState& state);

// Builds a packet and appends it to the open .S7B file.
bool WriteS7bToFile(SonarState& state);

bool OpenS7bFile(SonarState& state, const std::string& name);
void CloseS7bFile(SonarState& state);
// "Record To .S7B File...": asks for the name, then opens it.
bool RecordToS7bFile(SonarState& state);

}  // namespace varnok
