#pragma once
// The XTF sidescan file of a conversion: the file header before the first
// ping, then one ping per ping. The bytes are formats/xtf_writer.h.

#include <cstdint>
#include <string>

namespace varnok {

struct SonarState;

// Creates (or replaces) the file. No message on failure: the conversion then
// runs without XTF output. On success the header is pending, the counts are
// reset and the output ping counter restarts.
bool OpenXtfFile(SonarState& state, const std::string& name);

// Appends one ping (and, before the first, the file header) after the
// free-space check; a refusal warns once, closes the file and writes nothing.
// A ping is added whole or not at all.
void WriteXtfPing(SonarState& state, uint32_t pingNumber);

void CloseXtfFile(SonarState& state);

}  // namespace varnok
