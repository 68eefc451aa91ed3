#pragma once
// The S7B beam output of a ping: sent in datagrams of at most 64 000 bytes and
// appended as one record to the open .S7B file. The send and the write each
// build the packet into the output state's buffer, whose storage every ping
// reuses. The bytes are formats/s7b_output.h.

#include <string>

namespace varnok {

struct SonarState;

inline constexpr const char* kS7bDialogTitle = "Open a Beam Output File For Recording";
inline constexpr const char* kS7bFilter = "Varnok Multibeam Beam Output Files (*.S7B)";
inline constexpr const char* kS7bExtensionCaption = "Record to Beam Output File";
inline constexpr const char* kS7bExtensionWarning = "File extension must be .S7B";

// Builds a packet and sends it in datagrams of at most 64 000 bytes.
void SendS7b(SonarState& state);

// Builds a packet and appends it to the open .S7B file.
bool WriteS7bToFile(SonarState& state);

bool OpenS7bFile(SonarState& state, const std::string& name);
void CloseS7bFile(SonarState& state);
// "Record To .S7B File...": asks for the name, then opens it.
bool RecordToS7bFile(SonarState& state);

}  // namespace varnok
