#pragma once
// The S7P and S7B output files: created after the extension and free-space
// checks, written a whole record at a time, and the status line that follows
// their size.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "state/output_state.h"

namespace varnok {

struct SonarState;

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
