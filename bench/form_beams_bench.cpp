// FormBeams per processing mode, fan size and sample count, on one core.
// Each case also times OpenBLAS `cgemm` of the same shape (working beams ×
// channels by channels × samples, complex float, one thread) in the same run
// and reports the ratio as `x_cgemm`: the beam former's distance from the
// bound of its own multiply-adds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#ifdef VARNOK_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/form_beams_kernel.h"
#include "beamforming/side_traces.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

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

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

#ifdef VARNOK_HAVE_OPENBLAS
// C (beams × samples) = W (beams × channels) · X (channels × samples), row-major.
struct Cgemm {
    int beams, channels, samples;
    std::vector<std::complex<float>> w, x, c;
    Cgemm(int b, int m, int n)
        : beams(b), channels(m), samples(n), w(size_t(b) * m), x(size_t(m) * n), c(size_t(b) * n) {
        std::mt19937 random(11);
        std::normal_distribution<float> v(0.0f, 1.0f);
        for (auto& z : w) z = {v(random), v(random)};
        for (auto& z : x) z = {v(random), v(random)};
    }
    void Run() {
        const std::complex<float> one(1.0f, 0.0f), zero(0.0f, 0.0f);
        cblas_cgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, beams, samples, channels, &one, w.data(), channels,
                    x.data(), samples, &zero, c.data(), samples);
    }
};

// Median seconds of one cgemm of this shape, timed afresh in every run.
double CgemmSeconds(int beams, int channels, int samples) {
    static std::map<std::tuple<int, int, int>, double> measured;
    const auto key = std::make_tuple(beams, channels, samples);
    if (auto it = measured.find(key); it != measured.end()) return it->second;
    openblas_set_num_threads(1);
    Cgemm gemm(beams, channels, samples);
    for (int k = 0; k < 20; ++k) gemm.Run();
    std::vector<double> times;
    for (int k = 0; k < 400; ++k) {
        const auto t0 = Clock::now();
        gemm.Run();
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return measured[key] = Median(times);
}

void BM_Cgemm(benchmark::State& bench) {
    openblas_set_num_threads(1);
    Cgemm gemm(int(bench.range(0)), 16, int(bench.range(1)));
    for (auto _ : bench) {
        gemm.Run();
        benchmark::DoNotOptimize(gemm.c.data());
    }
    bench.SetLabel(std::to_string(gemm.beams) + " x 16 by 16 x " + std::to_string(gemm.samples));
}
BENCHMARK(BM_Cgemm)->ArgsProduct({{504, 252, 126}, {500, 1000}})->Unit(benchmark::kMillisecond);
#endif

// Runs FormBeams in the benchmark loop, timing each ping, and reports the
// median against cgemm of the working fan's shape.
void TimeFormBeams(benchmark::State& bench, SonarState& state, const ChannelSamples& samples) {
    FormBeams(state, samples);
    std::vector<double> times;
    times.reserve(100000);
    for (auto _ : bench) {
        const auto t0 = Clock::now();
        FormBeams(state, samples);
        benchmark::DoNotOptimize(state.beams.BeamImage.data());
        if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const double median = Median(times);
    bench.counters["median_ms"] = median * 1e3;
#ifdef VARNOK_HAVE_OPENBLAS
    const double gemm = CgemmSeconds(state.beams.fan.ExtBeamCount, samples.channelCount, samples.dataPoints);
    bench.counters["cgemm_ms"] = gemm * 1e3;
    bench.counters["x_cgemm"] = gemm > 0.0 ? median / gemm : 0.0;
#endif
}

void BM_FormBeams(benchmark::State& bench) {
    const int mode = int(bench.range(0));
    const int beams = int(bench.range(1));
    const int points = int(bench.range(2));
    auto state = BenchState(beams, mode);
    const Samples samples = NoisySamples(16, points);
    TimeFormBeams(bench, *state, samples.view);
    bench.SetLabel("mode " + std::to_string(mode) + ", " + std::to_string(beams) + " beams, " +
                   std::to_string(points) + " samples");
}
BENCHMARK(BM_FormBeams)
    ->ArgsProduct({{0, 1, 2, 3}, {480, 240, 120}, {500, 1000}})
    ->Unit(benchmark::kMillisecond);

// The fan kernel alone (no averaging or detection) through each of its
// versions the processor runs, mode 3: a version built for the wrong register
// width shows here as a multiple of the others.
void BM_FanKernelWidth(benchmark::State& bench) {
    const auto width = FanWidth(bench.range(0));
    if (!ProcessorRunsFanWidth(width)) {
        bench.SkipWithError("this processor does not run that version");
        return;
    }
    auto state = BenchState(240, 3);
    const Samples samples = NoisySamples(16, 500);
    FormBeams(*state, samples.view);  // steering weights and scaled element samples
    const BeamFormingState& bf = state->beams;
    std::vector<float> equalisation(size_t(kMaxWorkingBeams), 1.0f);
    std::vector<float> image(size_t(kMaxWorkingBeams) * kSampleStride);
    const FanPass pass{bf.ElementRe.data(), bf.ElementIm.data(), bf.SteeringCos.data(), bf.SteeringSin.data(),
                       equalisation.data(), bf.ChannelCount, 1.0f, image.data(), bf.SampleCount};
    for (auto _ : bench) {
        FormFanAtWidth(width, pass, 3, bf.fan.ExtBeamCount);
        benchmark::DoNotOptimize(image.data());
    }
    static const char* const names[] = {"baseline (SSE2)", "AVX2 with FMA", "AVX-512"};
    bench.SetLabel(std::string(names[bench.range(0)]) + ", mode 3, 240 beams, 500 samples");
}
BENCHMARK(BM_FanKernelWidth)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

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
