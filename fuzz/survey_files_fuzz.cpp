// Any text as a sound-velocity profile or a tide file: either it is refused
// with a message naming the line, or what was read is ordered and in range and
// the ray tracing and interpolation over it stay finite.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "survey/sound_velocity_profile.h"
#include "survey/tide.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok;
    if (size < 1) return 0;
    const bool tide = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    if (!tide) {
        SoundVelocityProfile p;
        if (!ParseSoundVelocityProfile(text, "cast.svp", p, error)) {
            if (error.find("cast.svp") == std::string::npos) __builtin_trap();
            return 0;
        }
        if (p.Depth.empty() || p.Depth.size() != p.Speed.size()) __builtin_trap();
        for (size_t i = 0; i < p.Depth.size(); ++i) {
            if (!(p.Speed[i] >= 1300.0 && p.Speed[i] <= 1800.0)) __builtin_trap();
            if (i > 0 && !(p.Depth[i] > p.Depth[i - 1])) __builtin_trap();
        }
        for (double theta : {0.0, 0.5, 1.2}) {
            double x = 0, z = 0;
            if (TraceRay(p, 0.5, ProfileSpeedAt(p, 0.5), theta, 0.03, x, z) &&
                !(std::isfinite(x) && std::isfinite(z)))
                __builtin_trap();
        }
        return 0;
    }
    TideTable t;
    if (!ParseTideTable(text, "water.tide", t, error)) {
        if (error.find("water.tide") == std::string::npos) __builtin_trap();
        return 0;
    }
    if (t.TimeUtc.empty() || t.TimeUtc.size() != t.Height.size()) __builtin_trap();
    for (size_t i = 1; i < t.TimeUtc.size(); ++i)
        if (!(t.TimeUtc[i] > t.TimeUtc[i - 1])) __builtin_trap();
    double h = 0;
    if (TideHeightAt(t, t.TimeUtc.front(), h) && !std::isfinite(h)) __builtin_trap();
    return 0;
}
