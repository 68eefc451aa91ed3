// The settings loader on a file: any bytes as Varnok.INI are loaded and saved
// again. The saved file must load back to the same text, and when the input
// held lines a rewrite drops, the backup must hold the input unchanged.
// Two states serve every input; the factory values reset what a load sets.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "fuzz_support.h"

namespace {

using namespace varnok;

std::string ReadText(const std::string& path) {
    std::string text, error;
    if (!ReadWholeFile(path, text, error)) std::abort();
    return text;
}

// Written by name: every save renames a new file over it, so no descriptor is kept.
bool WriteText(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    return ::close(fd) == 0 && done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<SonarState> first = std::make_unique<SonarState>();
    static std::unique_ptr<SonarState> second = std::make_unique<SonarState>();
    static const std::string& dir = fuzzing::ScratchDirectory();
    static const std::string path = SettingsFilePath(dir);
    static const std::string backup = path + ".bak";
    ::unlink(backup.c_str());
    if (!WriteText(path, data, size)) return 0;

    LoadFactoryValues(*first);
    if (!LoadSettingsFile(*first, dir)) std::abort();  // a small regular file is always read
    const int unused = first->settingsFile.UnusedLines;
    if (!SaveSettingsFile(*first, dir)) std::abort();
    const std::string saved = ReadText(path);
    if (saved != FormatSettingsText(*first)) std::abort();
    if (unused > 0) {
        if (ReadText(backup) != std::string_view(reinterpret_cast<const char*>(data), size)) std::abort();
    } else if (::access(backup.c_str(), F_OK) == 0) {
        std::abort();
    }

    LoadFactoryValues(*second);
    if (!LoadSettingsFile(*second, dir)) std::abort();
    if (second->settingsFile.UnusedLines != 0) std::abort();  // our own file drops nothing
    // In playback the file holds the live copies, which a fresh load does not
    // set from the file, so only live operation must reproduce itself exactly.
    if (first->settings.RunMode == 0 && FormatSettingsText(*second) != saved) std::abort();
    return 0;
}
