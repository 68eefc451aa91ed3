#pragma once
// Where an installed program keeps its files: the settings file, the event log
// and the default folder of recordings, after the XDG base-directory rules.
// The environment is passed in, so every rule can be tested with made-up homes.

#include <string>

namespace varnok {

inline constexpr const char* kSettingsFileName = "Varnok.INI";

// The parts of the process environment the rules read.
struct UserEnvironment {
    std::string Home;  // $HOME, else the password database's home
    std::string XdgConfigHome;  // as set; relative values are ignored
    std::string XdgStateHome;
    std::string WorkingDirectory;  // absolute

    static UserEnvironment FromProcess();
};

enum class SettingsSource { CommandLine, WorkingDirectory, UserConfig };

struct SettingsLocation {
    std::string Path;
    SettingsSource Source = SettingsSource::UserConfig;
};

// `--settings FILE` when given; else Varnok.INI in the working directory when
// that file exists (folders set up for a vessel, the demo); else
// $XDG_CONFIG_HOME/varnok/Varnok.INI, which the first save creates.
SettingsLocation ResolveSettingsLocation(const std::string& commandLineFile, const UserEnvironment& env);

// "--settings", "working directory", "user configuration".
const char* SettingsSourceName(SettingsSource source);

// $XDG_CONFIG_HOME or ~/.config; $XDG_STATE_HOME or ~/.local/state.
std::string ConfigHome(const UserEnvironment& env);
std::string StateHome(const UserEnvironment& env);

// $XDG_STATE_HOME/varnok/varnok.log.
std::string EventLogPath(const UserEnvironment& env);

// XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents.
std::string DocumentsFolder(const UserEnvironment& env);

// Where automatic recording names go at start: the working directory when the
// settings come from there and it is writable and not "/", else
// <documents>/Varnok.
std::string DefaultRecordingFolder(const SettingsLocation& settings, const UserEnvironment& env);

// Creates `folder` and any missing parents (mode 0755 less the umask). Returns
// false with the reason in `error` when it cannot, or when a non-folder is in the way.
bool EnsureFolder(const std::string& folder, std::string* error = nullptr);

// The folder part of a path: "a/b/c.ini" -> "a/b", "c.ini" -> ".", "/c" -> "/".
std::string ParentFolder(const std::string& path);

}  // namespace varnok
