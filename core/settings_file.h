#pragma once
// The settings file "Varnok.INI": three sections of key=value lines. Loading
// validates every key in file order (later keys depend on earlier ones) and falls
// back to defaults on anything missing or out of range; saving writes every key in
// the same order and replaces the file atomically.

#include <string>
#include <string_view>

#include "core/user_paths.h"

namespace varnok {

struct SonarState;

// directory + "/" + "Varnok.INI"; an empty directory means the current one.
std::string SettingsFilePath(const std::string& directory);

// Files read whole (settings files) must be regular files of at most this size.
inline constexpr size_t kMaxWholeFileBytes = 1 << 20;
// Data files a run reads whole (sound-velocity profiles, tide tables).
inline constexpr size_t kMaxDataFileBytes = size_t(64) << 20;

// Reads a regular file of at most `maxBytes` into `text`. On failure
// returns false with a message naming the path in `error`.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error,
                   size_t maxBytes = kMaxWholeFileBytes);

// Applies the file's settings over the state; call LoadFactoryValues first, as
// start-up does. A missing file applies the defaults; one that cannot be used
// (no regular file, larger than 1 MB, unreadable) applies them too, with a
// warning. Returns whether a file was read. Remembers how many lines a
// rewrite would drop.
bool LoadSettingsFile(SonarState& state, const std::string& directory);

// Lines of a settings text that a rewrite drops: comments, lines that are no
// section or key, unknown or repeated keys, lines with a NUL byte.
int CountUnusedSettingsLines(std::string_view text);

// The same from the file's text. A NUL byte cuts its line short; the following
// lines are still read.
void LoadSettingsText(SonarState& state, std::string_view text);

// The file's text for the current state, keys in file order.
std::string FormatSettingsText(const SonarState& state);

// Writes a temporary file beside the target, syncs it and renames it over the
// target. Returns false on any failure; the old file is then left as it was.
// A read-only file is left alone (said once); a file that held unused lines is
// kept once as Varnok.INI.bak (said once); a failed save is said once.
bool SaveSettingsFile(SonarState& state, const std::string& directory);

// The same for a file named in full. The Load form also makes `path` the file
// that SaveSettings writes.
bool LoadSettingsFileAt(SonarState& state, const std::string& path);
// Creates the file's folder when it is missing. On failure `error` says why.
bool SaveSettingsFileAt(SonarState& state, const std::string& path, std::string* error = nullptr);

// Saves to the state's settings file. The first failure of a run is reported in
// the event log (and so on stderr); the program goes on with its settings in memory.
bool SaveSettings(SonarState& state);

// Device path configured for serial port COMn (n = 1..32) in "[Serial Devices]";
// empty unless the entry names a path under /dev/ without "..".
std::string ConfiguredSerialDevice(const SonarState& state, int comNumber);

}  // namespace varnok
