#pragma once
// The S7P point output of a ping: sent as one datagram and appended as one
// record to the open .S7P file. The bytes are formats/s7p_output.h.

#include <string>

namespace varnok {

struct SonarState;

inline constexpr const char* kS7pDialogTitle = "Open a Profile Point File For Recording";
inline constexpr const char* kS7pFilter = "Varnok Multibeam Profile Point Files (*.S7P)";
inline constexpr const char* kS7pExtensionCaption = "Record to Profile Point File";
inline constexpr const char* kS7pExtensionWarning = "File extension must be .S7P";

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

}  // namespace varnok
