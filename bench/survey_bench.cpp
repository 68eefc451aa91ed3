// Georeferencing and uncertainty: the survey kernel alone (soundings per
// second on one core, straight rays and rays traced through a profile), and
// what computing a ping's soundings adds to a ping of the 240-beam
// conversion (the pipeline's work without drawing, as in pipeline_bench).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "beamforming/beam_fan.h"
#include "beamforming/profile_state.h"
#include "beamforming/form_beams.h"
#include "beamforming/point_intensity.h"
#include "beamforming/side_traces.h"
#include "core/altitude.h"
#include "core/settings_file.h"
#include "engine/ping_pipeline.h"
#include "engine/survey_ping.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "survey/georeference.h"
#include "tools/headsim/collect.h"
#include "tools/headsim/ping.h"

namespace {

using namespace varnok;

constexpr int kBeams = 240;

// Sets up the run, installation and beam times once, then georeferences kBeams beams per
// iteration. Each ping has a slightly different pose, so frame preparation is timed along with the
// beams. `traced` chooses between no profile (straight rays) and the parsed profile.
void Kernel(benchmark::State& bench, bool traced) {
    RunCrs crs;
    std::string error;
    MakeRunCrs(32631, crs, error);
    SoundVelocityProfile profile;
    // Five depth and velocity lines, named as five layers in the label below.
    ParseSoundVelocityProfile("0 1500\n3 1500\n8 1480\n14 1468\n40 1462\n", "bench", profile, error);
    SurveyRun run;
    run.Crs = &crs;
    run.Profile = traced ? &profile : nullptr;
    SurveyInstallation inst;
    inst.X = 2.0;
    inst.Depth = 1.2;
    std::vector<double> times(kBeams), angles(kBeams);
    for (int b = 0; b < kBeams; ++b) {
        // Beam centres from -59.75° to +59.75° in 0.5° steps, across a 120° fan.
        angles[size_t(b)] = -59.75 + 0.5 * b;
        // Time to cover the slant distance to a flat seabed 20 m down at 1500 m/s: 0.01333 s at
        // 0°, about 0.0265 s at ±59.75°.
        times[size_t(b)] = 20.0 / std::cos(angles[size_t(b)] * 3.14159265358979 / 180.0) / 1500.0;
    }
    std::vector<Sounding> out(kBeams);
    SurveyPose pose;
    pose.PositionValid = true;
    pose.Latitude = 59.3;
    pose.Longitude = 1.8;
    int ping = 0;
    for (auto _ : bench) {
        // Roll and pitch oscillate and heading creeps, so no two pings give the same frame.
        pose.RollDegrees = 3.0 * std::sin(0.1 * ping);
        pose.PitchDegrees = 1.0 * std::cos(0.1 * ping);
        pose.HeadingDegrees = 30.0 + 0.01 * ping;
        pose.Latitude += 1e-7;
        ++ping;
        SurveyPingFrame frame;
        // Runs once per ping, before any beam; each GeoreferenceBeam reads the prepared frame.
        PrepareSurveyPing(run, inst, pose, 1500.0, 0.1, frame);
        for (int b = 0; b < kBeams; ++b) GeoreferenceBeam(run, frame, times[size_t(b)], angles[size_t(b)], out[size_t(b)]);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are soundings, so the rate reads as soundings per second.
    bench.SetItemsProcessed(int64_t(bench.iterations()) * kBeams);
    bench.SetLabel(std::to_string(kBeams) + " soundings per ping, " +
                   (traced ? "rays traced through 5 layers" : "straight rays"));
}
void BM_SurveyKernelStraight(benchmark::State& bench) { Kernel(bench, false); }
void BM_SurveyKernelTraced(benchmark::State& bench) { Kernel(bench, true); }
BENCHMARK(BM_SurveyKernelStraight)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurveyKernelTraced)->Unit(benchmark::kMicrosecond);

// The ping of pipeline_bench (240 beams, 500 samples, Bottom Following),
// with or without its soundings.
void Ping(benchmark::State& bench, bool soundings) {
    headsim::HeadModel model;
    model.scene.depthMeters = 20.0;
    model.scene.seabedDb = 20.0;
    headsim::PingSettings settings;
    settings.dataPoints = 500;
    settings.rangeMeters = 30.0;
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    LoadSettingsText(*state, "");
    Settings& s = state->settings;
    // Beam count and sector are set directly, then the fan is rebuilt from them below.
    state->geometry.BeamCount = kBeams;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.FrequencyHz = float(settings.frequencyHz);
    state->geometry.ChannelCount = 16;
    state->geometry.ElementSpacing =
        float(headsim::ElementSpacingMeters(model.identity.xdcrType, model.identity.serialNumber));
    state->range.RangeMeters = float(settings.rangeMeters);
    s.StepSize = 1;
    s.DataPoints = 500;
    s.DataBits = 16;
    s.ProcessingMode = 3;
    s.ProfilePointDetection = 1;
    s.ProfilePointFilter = 2;
    s.ProfilePointIntensityOutput = 1;
    s.RunMode = kFileRunMode;
    state->sensors.gps.PositionReceived = true;
    state->sensors.gps.FixParsed = true;  // soundings need a parsed fix
    state->sensors.gps.LatitudeDegrees = 59.3;
    state->sensors.gps.LongitudeDegrees = 1.8;
    state->sensors.gps.GPSHeadingValid = true;
    ReinitialiseBeamFan(*state);
    std::vector<headsim::ElementPing> pings;
    // Four pings with distinct seeds, cycled through by the timed loop.
    for (uint64_t k = 0; k < 4; ++k) pings.push_back(headsim::SimulatedElementPing(model, settings, 100 + k));
    // Each ping is formed once before timing starts.
    for (const auto& ping : pings) FormBeams(*state, ping.view);
    if (soundings) ComputePingSoundings(*state);  // the CRS is chosen once, at the first position
    size_t next = 0;
    for (auto _ : bench) {
        const auto& ping = pings[next];
        next = (next + 1) % pings.size();
        // Same order as the pipeline: beams, side trace, intensity, point records, altitude from
        // those records, then the soundings.
        FormBeams(*state, ping.view);
        FormSidescanTrace(*state);
        ComputePointIntensity(*state);
        BuildPointRecords(*state);
        EstimateAltitude(*state);
        if (soundings) ComputePingSoundings(*state);
        benchmark::DoNotOptimize(state->survey.Soundings.data());
    }
    // The sounding count of the last ping formed.
    if (soundings) bench.counters["soundings_per_ping"] = double(state->survey.SoundingCount);
}
void BM_PingWithoutSoundings(benchmark::State& bench) { Ping(bench, false); }
void BM_PingWithSoundings(benchmark::State& bench) { Ping(bench, true); }
BENCHMARK(BM_PingWithoutSoundings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingWithSoundings)->Unit(benchmark::kMillisecond);

}  // namespace
