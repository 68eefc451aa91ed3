// One ping of the live pipeline without drawing, on one core: beam forming with
// Bottom Following and its filter chain, the sidescan trace, the point
// intensities, the point records and the altitude, on element samples of a
// simulated seabed 20 m below the head (16 channels, 16-bit, 500 samples).

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/point_intensity.h"
#include "beamforming/profile_state.h"
#include "beamforming/side_traces.h"
#include "core/altitude.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tools/headsim/collect.h"
#include "tools/headsim/ping.h"

namespace {

using namespace varnok;

constexpr int kChannels = 16;

using headsim::ElementPing;

void BM_PingWithoutDrawing(benchmark::State& bench) {
    const int beams = int(bench.range(0));
    const int points = int(bench.range(1));

    headsim::HeadModel model;
    model.scene.depthMeters = 20.0;
    model.scene.seabedDb = 20.0;  // strong enough for points across the swath
    headsim::PingSettings settings;
    settings.dataPoints = points;
    settings.rangeMeters = 30.0;

    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    LoadSettingsText(*state, "");  // the load rules set the depth window
    Settings& s = state->settings;
    state->geometry.BeamCount = beams;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.FrequencyHz = float(settings.frequencyHz);
    state->geometry.ChannelCount = kChannels;
    state->geometry.ElementSpacing =
        float(headsim::ElementSpacingMeters(model.identity.xdcrType, model.identity.serialNumber));
    state->range.RangeMeters = float(settings.rangeMeters);
    s.StepSize = beams == 480 ? 0 : beams == 240 ? 1 : 2;
    s.DataPoints = points;
    s.DataBits = 16;
    s.ProcessingMode = 3;
    s.ProfilePointDetection = 1;
    s.ProfilePointFilter = 2;  // Bottom Following
    s.ProfilePointIntensityOutput = 1;
    ReinitialiseBeamFan(*state);

    // A few pings of different speckle; the loop cycles through them so the
    // tracking gate and the filters see a moving seabed, as live.
    std::vector<ElementPing> pings;
    for (uint64_t k = 0; k < 4; ++k) pings.push_back(headsim::SimulatedElementPing(model, settings, 100 + k));
    for (const ElementPing& ping : pings) FormBeams(*state, ping.view);

    size_t next = 0;
    for (auto _ : bench) {
        const ElementPing& ping = pings[next];
        next = (next + 1) % pings.size();
        FormBeams(*state, ping.view);
        FormSidescanTrace(*state);
        ComputePointIntensity(*state);
        BuildPointRecords(*state);
        EstimateAltitude(*state);
        benchmark::DoNotOptimize(state->points.PointRecords.data());
    }
    int found = 0;
    for (int d = 0; d < beams; ++d) found += state->points.ProfileSample[size_t(d)] > 0.0f;
    bench.counters["beams_with_point"] = double(found) / beams;
    bench.SetLabel(std::to_string(beams) + " beams, 16 channels, " + std::to_string(points) + " samples");
}
BENCHMARK(BM_PingWithoutDrawing)->Args({240, 500})->Args({480, 1000})->Unit(benchmark::kMillisecond);

}  // namespace
