/*
 * Works out the paths of the settings file, event log and recording folder from a UserEnvironment
 * snapshot; only FromProcess reads environment variables. ResolveSettingsLocation picks the
 * settings file. ConfigHome and StateHome apply the XDG fallbacks on which EventLogPath,
 * DocumentsFolder and DefaultRecordingFolder build. EnsureFolder and ParentFolder are filesystem
 * helpers for callers about to write.
 */
#include "core/user_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


namespace varnok {
namespace {

// An empty folder gives the bare name, and a trailing slash is not doubled: Join("/a/", "b") and
// Join("/a", "b") both give "/a/b".
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string{};
}

bool Absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The base folder named by an XDG variable, or HOME + fallback.
std::string XdgBase(const std::string& variable, const UserEnvironment& env, const char* fallback) {
    // An empty or relative XDG value is ignored. With no home the fallback hangs off "/", giving
    // "/.config".
    if (Absolute(variable)) return variable;
    return Join(env.Home.empty() ? std::string("/") : env.Home, fallback);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an
// absolute path, in double quotes.
std::string DocumentsEntry(const std::string& file, const std::string& home) {
    // A missing or unreadable file reads no lines and yields empty, so DocumentsFolder falls back
    // to ~/Documents.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=\"";
        // Only lines that begin exactly with the key count; commented or indented lines are
        // skipped.
        if (line.rfind(key, 0) != 0) continue;
        const size_t end = line.find('"', key.size());
        if (end == std::string::npos) return {};
        std::string value = line.substr(key.size(), end - key.size());
        // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs". A value with no closing quote
        // gives empty.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // "$HOME/" alone means no documents folder of its own.
        if (!Absolute(value) || value == home || value == home + "/") return {};
        return value;
    }
    return {};
}

}  // namespace

UserEnvironment UserEnvironment::FromProcess() {
    UserEnvironment env;
    env.Home = Environment("HOME");
    if (env.Home.empty()) {
        // The password database is consulted only when HOME is unset or empty.
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) env.Home = user->pw_dir;
    }
    env.XdgConfigHome = Environment("XDG_CONFIG_HOME");
    env.XdgStateHome = Environment("XDG_STATE_HOME");
    std::vector<char> buffer(4096);
    // If getcwd fails, for example on a path longer than 4096 bytes, WorkingDirectory stays empty,
    // and DefaultRecordingFolder then treats it as unusable.
    if (::getcwd(buffer.data(), buffer.size())) env.WorkingDirectory = buffer.data();
    return env;
}

SettingsLocation ResolveSettingsLocation(const std::string& commandLineFile, const UserEnvironment& env) {
    // An explicit file wins even if it does not exist yet.
    if (!commandLineFile.empty()) return {commandLineFile, SettingsSource::CommandLine};
    const std::string here = Join(env.WorkingDirectory, kSettingsFileName);
    if (IsRegularFile(here)) return {here, SettingsSource::WorkingDirectory};
    // Returned whether or not the file exists; nothing is created here.
    return {Join(Join(ConfigHome(env), "varnok"), kSettingsFileName), SettingsSource::UserConfig};
}

const char* SettingsSourceName(SettingsSource source) {
    switch (source) {
        case SettingsSource::CommandLine: return "--settings";
        case SettingsSource::WorkingDirectory: return "working directory";
        case SettingsSource::UserConfig: return "user configuration";
    }
    return "";
}

std::string ConfigHome(const UserEnvironment& env) { return XdgBase(env.XdgConfigHome, env, ".config"); }
std::string StateHome(const UserEnvironment& env) { return XdgBase(env.XdgStateHome, env, ".local/state"); }

std::string EventLogPath(const UserEnvironment& env) { return Join(Join(StateHome(env), "varnok"), "varnok.log"); }

std::string DocumentsFolder(const UserEnvironment& env) {
    const std::string named = DocumentsEntry(Join(ConfigHome(env), "user-dirs.dirs"), env.Home);
    if (!named.empty()) return named;
    return Join(env.Home.empty() ? std::string("/") : env.Home, "Documents");
}

std::string DefaultRecordingFolder(const SettingsLocation& settings, const UserEnvironment& env) {
    const std::string& here = env.WorkingDirectory;
    // "/", relative paths and folders the process cannot write to are excluded, so recordings go
    // to the documents folder instead.
    const bool usable = Absolute(here) && here != "/" && ::access(here.c_str(), W_OK) == 0;
    if (settings.Source == SettingsSource::WorkingDirectory && usable) return here;
    return Join(DocumentsFolder(env), "Varnok");
}

bool EnsureFolder(const std::string& folder, std::string* error) {
    if (folder.empty()) return true;
    std::string partial;
    size_t at = 0;
    // Tries each prefix that ends at a slash, then the whole path. "/a/b" skips "" and creates
    // "/a", then "/a/b". Using `<=` lets the last pass take the whole path, and a trailing slash
    // only repeats it.
    while (at <= folder.size()) {
        const size_t slash = std::min(folder.find('/', at), folder.size());
        partial = folder.substr(0, slash);
        at = slash + 1;
        if (partial.empty() || partial == "." || partial == "..") continue;
        // EEXIST is also returned when a file is in the way; the stat check after the loop catches
        // that case.
        if (::mkdir(partial.c_str(), 0755) == 0 || errno == EEXIST) continue;
        if (error) *error = "cannot create folder " + partial + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error) *error = folder + " is not a folder";
        return false;
    }
    return true;
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace varnok
