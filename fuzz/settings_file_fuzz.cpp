// Any bytes as a settings file: loading must not crash, and what is written
// afterwards must hold every key and load back to the same text. Two states
// serve every input; the factory values reset everything a load sets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace {

size_t CountKeyLines(const std::string& text) {
    size_t keys = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.front() != '[' && line.find('=') != std::string_view::npos) ++keys;
        start = end + 1;
    }
    return keys;
}

// Keys written only when set or read: gpsd as GPS source, its host and port,
// the further control senders; RollCorrection is left out while locked.
size_t OptionalKeyLines(const varnok::SonarState& state) {
    const varnok::Settings& s = state.settings;
    return size_t(s.GPSSource.has_value()) + size_t(s.GPSDHost.has_value()) + size_t(s.GPSDPort.has_value()) +
           size_t(s.ControlSenders.has_value()) - size_t(state.menus.RollCorrectionLocked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok;
    static std::unique_ptr<SonarState> firstState = std::make_unique<SonarState>();
    static std::unique_ptr<SonarState> secondState = std::make_unique<SonarState>();
    SonarState& first = *firstState;
    SonarState& second = *secondState;
    LoadFactoryValues(first);
    LoadSettingsText(first, std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = FormatSettingsText(first);
    if (CountKeyLines(text) != 110 + first.settings.SerialDevices.size() + OptionalKeyLines(first)) __builtin_trap();

    LoadFactoryValues(second);
    LoadSettingsText(second, text);
    // In playback the file holds the live copies, which a fresh load does not set
    // from the file, so only live operation must reproduce itself exactly.
    if (first.settings.RunMode == 0 && FormatSettingsText(second) != text) __builtin_trap();
    return 0;
}
