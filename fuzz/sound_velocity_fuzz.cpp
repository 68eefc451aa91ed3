// Any bytes on the sound-velocity port, for either probe type: a value is only
// ever accepted within 1400..1600 m/s, and nothing crashes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "sensors/sound_velocity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok;
    if (size < 1) return 0;
    // One state for the whole run (building one is slow under the sanitizers);
    // the probe's part is rebuilt for each input.
    static SonarState* shared = [] {
        auto* s = new SonarState;
        LoadFactoryValues(*s);
        return s;
    }();
    SonarState& state = *shared;
    std::destroy_at(&state.sensors.sv);
    std::construct_at(&state.sensors.sv);
    state.settings.SVDeviceType = data[0] % 3;  // 2 drops everything
    ++data;
    --size;

    SvByteHandler(state, data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto digibar = DigibarReading(text);
    const auto sbe37 = Sbe37Reading(text);
    if (digibar && !(*digibar >= 1400.0 && *digibar <= 1600.0)) __builtin_trap();
    if (sbe37 && !(*sbe37 >= 1400.0 && *sbe37 <= 1600.0)) __builtin_trap();

    const SoundVelocityProbe& p = state.sensors.sv;
    if (p.ProbeActive && !(p.ProbeValue >= 1400.0f && p.ProbeValue <= 1600.0f)) __builtin_trap();
    if (p.LineLength < 0 || p.LineLength > kSvLineCapacity) __builtin_trap();
    for (float v : p.History)
        if (v != 0.0f && !(v >= 1400.0f && v <= 1600.0f)) __builtin_trap();
    return 0;
}
