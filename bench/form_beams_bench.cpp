// FormBeams per processing mode, fan size and sample count, on one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "beamforming/side_traces.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"

namespace {

using namespace varnok;

std::unique_ptr<SonarState> BenchState(int beams, int mode) {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    state->geometry.BeamCount = beams;
    state->geometry.SectorAngle = 120.0f;
    state->settings.ProcessingMode = mode;
    state->settings.AvgFilter = 1;
    state->settings.AvgFilterIndex = 5;
    state->settings.GainEqualization = 1;
    state->settings.ProfilePointDetection = 1;
    ComputeBeamFan(*state);
    return state;
}

struct Samples {
    std::vector<float> i, q;
    ChannelSamples view;
};

Samples NoisySamples(int channels, int points) {
    Samples s{std::vector<float>(size_t(channels) * kSampleStride), std::vector<float>(size_t(channels) * kSampleStride), {}};
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 300.0f);
    for (size_t k = 0; k < s.i.size(); ++k) {
        s.i[k] = noise(random);
        s.q[k] = noise(random);
    }
    s.view = {s.i.data(), s.q.data(), channels, kSampleStride, points, 16};
    return s;
}

void BM_FormBeams(benchmark::State& bench) {
    const int mode = int(bench.range(0));
    const int beams = int(bench.range(1));
    const int points = int(bench.range(2));
    auto state = BenchState(beams, mode);
    const Samples samples = NoisySamples(16, points);
    for (auto _ : bench) {
        FormBeams(*state, samples.view);
        benchmark::DoNotOptimize(state->beams.BeamImage.data());
    }
    bench.SetLabel("mode " + std::to_string(mode) + ", " + std::to_string(beams) + " beams, " +
                   std::to_string(points) + " samples");
}
BENCHMARK(BM_FormBeams)
    ->ArgsProduct({{0, 1, 2, 3}, {480, 240, 120}, {500, 1000}})
    ->Unit(benchmark::kMillisecond);

void BM_FormBeamsWideHead(benchmark::State& bench) {
    const int channels = int(bench.range(0));
    auto state = BenchState(240, 3);
    const Samples samples = NoisySamples(channels, 500);
    for (auto _ : bench) {
        FormBeams(*state, samples.view);
        benchmark::DoNotOptimize(state->beams.BeamImage.data());
    }
    bench.SetLabel(std::to_string(channels) + " channels, 240 beams, 500 samples");
}
BENCHMARK(BM_FormBeamsWideHead)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_SideTraces(benchmark::State& bench) {
    auto state = BenchState(240, 3);
    const Samples samples = NoisySamples(16, 1000);
    FormBeams(*state, samples.view);
    for (auto _ : bench) {
        FormSidescanTrace(*state);
        FormEchoSounderTrace(*state);
        benchmark::DoNotOptimize(state->beams.SidescanTrace.data());
    }
}
BENCHMARK(BM_SideTraces)->Unit(benchmark::kMicrosecond);

}  // namespace
