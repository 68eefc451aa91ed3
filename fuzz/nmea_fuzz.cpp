// Any bytes on the GPS port: assembly, checksum, the sentence parsers, the
// position update with the track, the clock synchronisation and the GPS
// display must never crash, and what they keep stays within its bounds.
// The clock setter is replaced: fuzzing never sets the computer's clock.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "sensors/clock_sync.h"
#include "sensors/gps_display.h"
#include "sensors/nmea.h"
#include "sensors/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok;
    if (size < 1) return 0;
    // One state for the whole run (building one is slow under the sanitizers);
    // everything the GPS input keeps is rebuilt for each input.
    static SonarState* shared = [] {
        auto* s = new SonarState;
        LoadFactoryValues(*s);
        return s;
    }();
    SonarState& state = *shared;
    std::destroy_at(&state.sensors.gps);
    std::construct_at(&state.sensors.gps);
    std::destroy_at(&state.sensors.clock);
    std::construct_at(&state.sensors.clock);
    std::destroy_at(&state.sensors.display);
    std::construct_at(&state.sensors.display);
    if (state.sensors.track.WriteIndex > 1000) InitialiseTrack(state);
    static double now = 100.0;
    state.sensors.clock.SetClock = [](const UtcTime&) { return false; };
    state.sensors.clock.QueryClock = [](timex*) { return 5; };  // TIME_ERROR: not disciplined
    state.sensors.clock.MaySetClock = [] { return true; };
    state.timing.Clock = [] { return now += 0.05; };
    state.timing.UtcNow = [] { return UtcTime{}; };

    const uint8_t options = data[0];
    state.settings.GPSHeadingType = options % 4;  // 3 selects no position sentence
    state.settings.UsePPSBox = (options >> 2) & 1;
    state.settings.AutoTimeSync = (options >> 3) & 1;
    state.settings.RunMode = (options >> 4) & 1;
    state.settings.DisplaySwathCoverage = (options >> 5) & 1;
    // The plot scene walks all 40000 track entries, several times the cost of
    // the rest: only inputs with bit 6 set draw it.
    const bool drawTrack = (options >> 6) & 1;
    state.sensors.track.Coverage = {1, 120, -130};
    ++data;
    --size;

    for (size_t i = 0; i < size; ++i) {
        AssembleNmeaByte(state, data[i]);
        if (data[i] == '\n') {
            GpsLineEvent(state);
            GpsAgeTick(state);
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseGll(state, text);
    ParseGga(state, text);
    ParseRmc(state, text);
    ParseVtg(state, text);
    ParseHdt(state, text);
    ParseZda(text);
    HandleZdaSentence(state, text);
    PositionUpdate(state);
    RefreshGpsPositionDisplay(state);
    RefreshGpsSpeedCourseDisplay(state);
    if (drawTrack) BuildTrackPlotScene(state);
    MakeGpsClockDiagnostics(state);

    const GpsState& g = state.sensors.gps;
    const NmeaAssembly& a = g.assembly;
    if (a.IdentifierLength < 0 || a.IdentifierLength >= kNmeaIdentifierCapacity + 1) __builtin_trap();
    if (a.DataLength < 0 || a.DataLength > kNmeaDataCapacity) __builtin_trap();
    if (g.LastSentence.size() >= kLastSentenceCapacity) __builtin_trap();
    if (g.GPSHeadingValid && !(g.GPSTrueHeading >= 0.0f && g.GPSTrueHeading < 360.0f)) __builtin_trap();
    if (!std::isfinite(g.LatitudeDegrees) || std::fabs(g.LatitudeDegrees) > 101.0) __builtin_trap();
    if (!std::isfinite(g.LongitudeDegrees) || std::fabs(g.LongitudeDegrees) > 1001.0) __builtin_trap();
    const TrackState& t = state.sensors.track;
    if (t.WriteIndex < 0 || t.WriteIndex >= kTrackEntries) __builtin_trap();
    return 0;
}
