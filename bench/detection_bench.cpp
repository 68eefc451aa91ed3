// Profile point detection per method with its filter chain, tracking gate and
// (optionally) along-track averaging, on a beam image formed by FormBeams from a
// speckled, gently sloping seabed with a water-column target and element noise.
// Also the point intensities and point records of the ping pipeline.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/point_intensity.h"
#include "beamforming/profile_detection.h"
#include "beamforming/profile_state.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace {

using namespace varnok;

constexpr double kSoundVelocity = 1500.0;
constexpr int kChannels = 16;

std::unique_ptr<SonarState> BenchState(int beams, int points, int method) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    Settings& s = state->settings;
    state->geometry.BeamCount = beams;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.FrequencyHz = 260000.0f;
    state->geometry.ElementSpacing = 0.0028702f;
    state->range.RangeMeters = 30.0f;
    s.SoundVelocityMeters = float(kSoundVelocity);
    s.StepSize = beams == 480 ? 0 : beams == 240 ? 1 : 2;
    s.DataPoints = points;
    s.ProcessingMode = 3;
    s.DisplayGain = 50;
    s.GainEqualization = 1;
    s.AvgFilter = 0;
    s.ProfilePointDetection = 0;  // the image is formed once, detection is timed alone
    s.ProfilePointFilter = method;
    s.ProfileMinDepthBelowSonar = 0.5f;
    s.ProfileMaxDepthBelowSonar = 30.0f;
    ReinitialiseBeamFan(*state);
    return state;
}

double ElementPhase(const SonarState& state, int e, double theta) {
    const double omega = 2.0 * kPi * double(state.geometry.FrequencyHz);
    return -(e - kChannels / 2) * std::sin(theta) * double(state.geometry.ElementSpacing) / kSoundVelocity * omega;
}

// 8-bit element samples: a seabed 12 m down sloping 5° to starboard, with
// Rayleigh-distributed speckle on both sides of the swath, a target at 6 m
// 20° to port, and noise on every element.
struct ElementPing {
    std::vector<float> i = std::vector<float>(size_t(kChannels) * kSampleStride);
    std::vector<float> q = std::vector<float>(size_t(kChannels) * kSampleStride);
    ChannelSamples view;
};

ElementPing SeabedPing(const SonarState& state, unsigned seed) {
    ElementPing ping;
    const int n = state.settings.DataPoints;
    const double depth = 12.0;
    const double slope = 5.0 * kPi / 180.0;
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
    std::vector<std::complex<double>> sum(kChannels);
    for (int s = 0; s < n; ++s) {
        const double range = double(s) * state.range.RangeMeters / n;
        for (auto& v : sum) v = {4.0 * gauss(random), 4.0 * gauss(random)};
        auto arrive = [&](double theta, double amplitude) {
            const std::complex<double> scatter = std::polar(amplitude * std::hypot(gauss(random), gauss(random)), phase(random));
            for (int e = 0; e < kChannels; ++e) sum[size_t(e)] += scatter * std::polar(1.0, ElementPhase(state, e, theta));
        };
        if (range >= depth) {
            const double off = std::acos(depth / range);
            const double loss = depth / range;
            arrive(slope + off, 20.0 * loss);
            if (off > 0.0) arrive(slope - off, 20.0 * loss);
        }
        if (std::fabs(range - 6.0) < 0.08) arrive(-20.0 * kPi / 180.0, 25.0);
        for (int e = 0; e < kChannels; ++e) {
            ping.i[size_t(e) * kSampleStride + size_t(s)] = float(sum[size_t(e)].real());
            ping.q[size_t(e) * kSampleStride + size_t(s)] = float(sum[size_t(e)].imag());
        }
    }
    ping.view = {ping.i.data(), ping.q.data(), kChannels, kSampleStride, n, 8};
    return ping;
}

// The working beam image of one ping, as detection sees it inside FormBeams.
std::vector<float> WorkingImage(SonarState& state) {
    const ElementPing ping = SeabedPing(state, 11);
    ComputeSteeringWeights(state, kChannels);
    ComputeTvgTable(state, state.settings.DataPoints);
    ScaleElementSamples(state.beams, ping.view);
    FormBeamImage(state);
    return state.beams.BeamImage;
}

const char* MethodName(int method) {
    return method == 0 ? "First Return" : method == 1 ? "Maximum Return" : "Bottom Following";
}

void BM_ProfileDetection(benchmark::State& bench) {
    const int method = int(bench.range(0));
    const int beams = int(bench.range(1));
    const int points = int(bench.range(2));
    const bool alongTrack = bench.range(3) != 0;
    auto state = BenchState(beams, points, method);
    state->settings.ProfilePointFilter_g_along_track_avg_sw = alongTrack ? 1 : 0;
    state->beams.BeamImage = WorkingImage(*state);

    for (auto _ : bench) {
        RunProfilePointDetection(*state);
        benchmark::DoNotOptimize(state->points.ProfileSample.data());
    }
    int found = 0;
    for (int d = 0; d < beams; ++d) found += state->points.ProfileSample[size_t(d)] > 0.0f;
    bench.counters["beams_with_point"] = double(found) / beams;
    bench.SetLabel(std::string(MethodName(method)) + ", " + std::to_string(beams) + " beams, " +
                   std::to_string(points) + " samples" + (alongTrack ? ", along-track" : ""));
}
BENCHMARK(BM_ProfileDetection)
    ->ArgsProduct({{0, 1, 2}, {480, 240, 120}, {500, 1000}, {0}})
    ->Args({2, 480, 1000, 1})
    ->Args({2, 240, 500, 1})
    ->Unit(benchmark::kMicrosecond);

// Point intensities and records after a detected ping: re-forming 20 samples of
// every displayed beam from the element data.
void BM_PointIntensityAndRecords(benchmark::State& bench) {
    const int beams = int(bench.range(0));
    const int points = int(bench.range(1));
    auto state = BenchState(beams, points, 2);
    state->settings.ProfilePointDetection = 1;
    const ElementPing ping = SeabedPing(*state, 11);
    FormBeams(*state, ping.view);
    for (auto _ : bench) {
        ComputePointIntensity(*state);
        BuildPointRecords(*state);
        benchmark::DoNotOptimize(state->points.PointRecords.data());
    }
    bench.SetLabel(std::to_string(beams) + " beams, " + std::to_string(points) + " samples");
}
BENCHMARK(BM_PointIntensityAndRecords)->ArgsProduct({{480, 240}, {500, 1000}})->Unit(benchmark::kMicrosecond);

}  // namespace
