#pragma once
// The settings file "Varnok.INI": three sections of key=value lines. Loading
// validates every key in file order (later keys depend on earlier ones) and falls
// back to defaults on anything missing or out of range; saving writes every key in
// the same order and replaces the file atomically.

#include <string>
#include <string_view>

namespace varnok {

struct SonarState;

inline constexpr const char* kSettingsFileName = "Varnok.INI";

// directory + "/" + "Varnok.INI"; an empty directory means the current one.
std::string SettingsFilePath(const std::string& directory);

// Applies the file's settings over the state; call LoadFactoryValues first, as
// start-up does. A missing or unreadable file applies the defaults. Returns
// whether a file was read.
bool LoadSettingsFile(SonarState& state, const std::string& directory);

// The same from the file's text. A NUL byte cuts its line short; the following
// lines are still read.
void LoadSettingsText(SonarState& state, std::string_view text);

// The file's text for the current state, keys in file order.
std::string FormatSettingsText(const SonarState& state);

// Writes a temporary file beside the target, syncs it and renames it over the
// target. Returns false on any failure; the old file is then left as it was.
bool SaveSettingsFile(const SonarState& state, const std::string& directory);

// The same for a file named in full. The Load form also makes `path` the file
// that SaveSettings writes.
bool LoadSettingsFileAt(SonarState& state, const std::string& path);
// Creates the file's folder when it is missing. On failure `error` says why.
bool SaveSettingsFileAt(const SonarState& state, const std::string& path, std::string* error = nullptr);

// Saves to the state's settings file. The first failure of a run is reported in
// the event log (and so on stderr); the program goes on with its settings in memory.
bool SaveSettings(SonarState& state);

// Device path configured for serial port COMn (n = 1..32) in "[Serial Devices]";
// empty unless the entry names a path under /dev/ without "..".
std::string ConfiguredSerialDevice(const SonarState& state, int comNumber);

}  // namespace varnok
