// Any bytes on the motion sensor port: message assembly, the TSS1 fields, the
// table and the target entry must never crash or leave the table's bounds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "sensors/tss1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok;
    if (size < 2) return 0;
    // One state for the whole run (building one is slow under the sanitizers);
    // the motion input's part is rebuilt for each input.
    static SonarState* shared = [] {
        auto* s = new SonarState;
        LoadFactoryValues(*s);
        return s;
    }();
    SonarState& state = *shared;
    std::destroy_at(&state.sensors.motion);
    std::construct_at(&state.sensors.motion);
    state.navigation.attitude.AttitudeFlags = 0;
    static double now = 10.0;
    static double step = 0.0;
    step = data[0] * 0.001;  // 0 .. 0.255 s between messages
    state.timing.Clock = [] { return now += step; };
    state.settings.ComPortPRH_bits_per_second = data[1] % 8 - 1;  // unknown indices too
    state.pipeline.altitude.PublishedAltitude = float(data[1]) - 100.0f;
    state.sensors.gps.GPSHeadingValid = (data[0] & 1) != 0;
    state.sensors.gps.GPSTrueHeading = float(data[1]) * 1.4f;
    data += 2;
    size -= 2;

    for (size_t i = 0; i < size; ++i) {
        AssembleTss1Byte(state, data[i]);
        if (data[i] == '\n') MotionPingStart(state);
    }
    ParseTss1(std::string_view(reinterpret_cast<const char*>(data), size));

    const MotionState& m = state.sensors.motion;
    if (m.Table.LastEntry < 0 || m.Table.LastEntry >= kMotionTableEntries) __builtin_trap();
    if (m.CurrentEntry < 0 || m.CurrentEntry >= kMotionTableEntries) __builtin_trap();
    if (m.TargetEntry < 0 || m.TargetEntry >= kMotionTableEntries) __builtin_trap();
    if (m.Message.size() >= size_t(kTss1MessageCapacity)) __builtin_trap();
    if (!(m.MessageInterval >= 0.0f && m.MessageInterval <= 1.0f)) __builtin_trap();
    return 0;
}
