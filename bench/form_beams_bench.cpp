// FormBeams per processing mode, fan size and sample count, on one core.
// Each case also times OpenBLAS `cgemm` of the same shape (working beams ×
// channels by channels × samples, complex float, one thread) in the same run
// and reports the ratio as `x_cgemm`: the beam former's distance from the
// bound of its own multiply-adds. Beside it, `kernel_peak` is the fan kernel's
// share of the core's multiply-add peak, both measured in that run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef VARNOK_HAVE_OPENBLAS
#include <cblas.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams.h"
#include "engine/ping_pipeline.h"
#include "beamforming/form_beams_kernel.h"
#include "beamforming/ping_averaging.h"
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

// Median seconds of one cgemm of this shape, timed afresh at every call.
double CgemmSeconds(int beams, int channels, int samples, int runs = 200) {
    openblas_set_num_threads(1);
    Cgemm gemm(beams, channels, samples);
    for (int k = 0; k < 20; ++k) gemm.Run();
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = Clock::now();
        gemm.Run();
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return Median(times);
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

// The core's multiply-add peak in single-precision lanes per second: chains of
// fused multiply-adds that never leave the registers, at the widest vector the
// processor has, more of them than two units of latency 4 or 5 need (20 with
// the 32 registers of AVX-512, 14 with the 16 of AVX2). Each returns seconds.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VARNOK_BENCH_PEAK_LOOP 1
// Written in assembly so that the chains stay in registers whatever the
// compiler makes of an array of accumulators.
[[gnu::target("avx512f")]] double PeakAvx512(long rounds) {
    const float a = 0.9999999f, b = 1e-7f;
    const auto t0 = Clock::now();
    asm volatile("vbroadcastss %1, %%zmm30\n\t"
                 "vbroadcastss %2, %%zmm31\n\t"
                 "vmovaps %%zmm31, %%zmm0\n\t"
                 "vmovaps %%zmm31, %%zmm1\n\t"
                 "vmovaps %%zmm31, %%zmm2\n\t"
                 "vmovaps %%zmm31, %%zmm3\n\t"
                 "vmovaps %%zmm31, %%zmm4\n\t"
                 "vmovaps %%zmm31, %%zmm5\n\t"
                 "vmovaps %%zmm31, %%zmm6\n\t"
                 "vmovaps %%zmm31, %%zmm7\n\t"
                 "vmovaps %%zmm31, %%zmm8\n\t"
                 "vmovaps %%zmm31, %%zmm9\n\t"
                 "vmovaps %%zmm31, %%zmm10\n\t"
                 "vmovaps %%zmm31, %%zmm11\n\t"
                 "vmovaps %%zmm31, %%zmm12\n\t"
                 "vmovaps %%zmm31, %%zmm13\n\t"
                 "vmovaps %%zmm31, %%zmm14\n\t"
                 "vmovaps %%zmm31, %%zmm15\n\t"
                 "vmovaps %%zmm31, %%zmm16\n\t"
                 "vmovaps %%zmm31, %%zmm17\n\t"
                 "vmovaps %%zmm31, %%zmm18\n\t"
                 "vmovaps %%zmm31, %%zmm19\n\t"
                 "1:\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm0\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm1\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm2\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm3\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm4\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm5\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm6\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm7\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm8\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm9\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm10\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm11\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm12\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm13\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm14\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm15\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm16\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm17\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm18\n\t"
                 "vfmadd231ps %%zmm30, %%zmm31, %%zmm19\n\t"
                     "dec %0\n\t"
                 "jnz 1b\n\t"
                 "vzeroupper"
                 : "+r"(rounds)
                 : "m"(a), "m"(b)
                 : "xmm0","xmm1","xmm2","xmm3","xmm4","xmm5","xmm6","xmm7","xmm8","xmm9","xmm10","xmm11","xmm12","xmm13","xmm14","xmm15","xmm16","xmm17","xmm18","xmm19","xmm30","xmm31", "cc");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
[[gnu::target("avx2,fma")]] double PeakAvx2(long rounds) {
    const float a = 0.9999999f, b = 1e-7f;
    const auto t0 = Clock::now();
    asm volatile("vbroadcastss %1, %%ymm0\n\t"
                 "vbroadcastss %2, %%ymm1\n\t"
                 "vmovaps %%ymm1, %%ymm2\n\t"
                 "vmovaps %%ymm1, %%ymm3\n\t"
                 "vmovaps %%ymm1, %%ymm4\n\t"
                 "vmovaps %%ymm1, %%ymm5\n\t"
                 "vmovaps %%ymm1, %%ymm6\n\t"
                 "vmovaps %%ymm1, %%ymm7\n\t"
                 "vmovaps %%ymm1, %%ymm8\n\t"
                 "vmovaps %%ymm1, %%ymm9\n\t"
                 "vmovaps %%ymm1, %%ymm10\n\t"
                 "vmovaps %%ymm1, %%ymm11\n\t"
                 "vmovaps %%ymm1, %%ymm12\n\t"
                 "vmovaps %%ymm1, %%ymm13\n\t"
                 "vmovaps %%ymm1, %%ymm14\n\t"
                 "vmovaps %%ymm1, %%ymm15\n\t"
                 "1:\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm2\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm3\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm4\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm5\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm6\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm7\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm8\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm9\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm10\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm11\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm12\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm13\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm14\n\t"
                 "vfmadd231ps %%ymm0, %%ymm1, %%ymm15\n\t"
                     "dec %0\n\t"
                 "jnz 1b\n\t"
                 "vzeroupper"
                 : "+r"(rounds)
                 : "m"(a), "m"(b)
                 : "xmm0","xmm1","xmm2","xmm3","xmm4","xmm5","xmm6","xmm7","xmm8","xmm9","xmm10","xmm11","xmm12","xmm13","xmm14","xmm15", "cc");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
#endif

// Best of a few short runs of the peak loop, in lanes per second; 0 where the
// processor has no fused multiply-add.
double FmaPeakLanesPerSecond() {
#ifdef VARNOK_BENCH_PEAK_LOOP
    __builtin_cpu_init();
    double best = 0.0;
    for (int k = 0; k < 5; ++k) {
        constexpr long rounds = 400000;
        if (__builtin_cpu_supports("avx512f"))
            best = std::max(best, rounds * 20.0 * 16.0 / PeakAvx512(rounds));
        else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            best = std::max(best, rounds * 14.0 * 8.0 / PeakAvx2(rounds));
    }
    return best;
#else
    return 0.0;
#endif
}

// Multiply-add lanes of the element sums of one fan (four per complex
// multiply-accumulate), the same count as cgemm of its shape.
double FanLanes(int beams, int channels, int samples) { return 4.0 * beams * channels * samples; }

void BM_FmaPeak(benchmark::State& bench) {
    double peak = 0.0;
    for (auto _ : bench) peak = FmaPeakLanesPerSecond();
    bench.counters["G_lanes_per_s"] = peak * 1e-9;
}
BENCHMARK(BM_FmaPeak)->Iterations(1)->Unit(benchmark::kMillisecond);

// Median seconds of the fan kernel alone (no averaging) over the state's
// scaled element samples, in `mode`.
double FanKernelSeconds(const SonarState& state, int mode, FanWidth width, int runs) {
    const BeamFormingState& bf = state.beams;
    std::vector<float> equalisation(size_t(kMaxWorkingBeams), 1.0f);
    std::vector<float> image(size_t(kMaxWorkingBeams) * kSampleStride);
    const FanPass pass{bf.ElementRe.data(), bf.ElementIm.data(), bf.SteeringCos.data(), bf.SteeringSin.data(),
                       equalisation.data(), bf.ChannelCount, 1.0f, image.data(), bf.SampleCount};
    std::vector<double> times;
    for (int k = 0; k < runs + 5; ++k) {
        const auto t0 = Clock::now();
        FormFanAtWidth(width, pass, mode, bf.fan.ExtBeamCount);
        benchmark::DoNotOptimize(image.data());
        if (k >= 5) times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return Median(times);
}

// Runs FormBeams in the benchmark loop, timing each ping, and reports the
// median against cgemm of the working fan's shape, timed half just before and
// half just after the loop so that both see the machine alike; then the fan
// kernel alone against the peak loop, also timed now.
void TimeFormBeams(benchmark::State& bench, SonarState& state, const ChannelSamples& samples) {
    FormBeams(state, samples);
    const int beams = state.beams.fan.ExtBeamCount;
#ifdef VARNOK_HAVE_OPENBLAS
    const double gemmBefore = CgemmSeconds(beams, samples.channelCount, samples.dataPoints);
#endif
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
    const double gemmAfter = CgemmSeconds(beams, samples.channelCount, samples.dataPoints);
    const double gemm = 0.5 * (gemmBefore + gemmAfter);
    bench.counters["cgemm_ms"] = gemm * 1e3;
    bench.counters["x_cgemm"] = gemm > 0.0 ? median / gemm : 0.0;
#endif
    const double kernel = FanKernelSeconds(state, state.settings.ProcessingMode, WidestFanWidth(), 200);
    const double peak = FmaPeakLanesPerSecond();
    bench.counters["kernel_ms"] = kernel * 1e3;
    if (peak > 0.0 && kernel > 0.0)
        bench.counters["kernel_peak"] = FanLanes(beams, samples.channelCount, samples.dataPoints) / kernel / peak;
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
    const double kernel = FanKernelSeconds(*state, 3, width, 200);
    const double peak = FmaPeakLanesPerSecond();
    bench.counters["kernel_ms"] = kernel * 1e3;
    if (peak > 0.0 && kernel > 0.0) bench.counters["kernel_peak"] = FanLanes(bf.fan.ExtBeamCount, bf.ChannelCount, bf.SampleCount) / kernel / peak;
#ifdef VARNOK_HAVE_OPENBLAS
    const double gemm = CgemmSeconds(bf.fan.ExtBeamCount, bf.ChannelCount, bf.SampleCount);
    bench.counters["cgemm_ms"] = gemm * 1e3;
    if (gemm > 0.0) {
        bench.counters["x_cgemm"] = kernel / gemm;
        if (peak > 0.0) bench.counters["cgemm_peak"] = FanLanes(bf.fan.ExtBeamCount, bf.ChannelCount, bf.SampleCount) / gemm / peak;
    }
#endif
    static const char* const names[] = {"baseline (SSE2)", "AVX2 with FMA", "AVX-512"};
    bench.SetLabel(std::string(names[bench.range(0)]) + ", mode 3, 240 beams, 500 samples");
}
BENCHMARK(BM_FanKernelWidth)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Ping averaging alone over a formed fan of 240 beams (252 working) × 500
// samples, L pings, against a streaming read of the same bytes of the L
// frames it reads: the memory bound it works against.
void BM_PingAveraging(benchmark::State& bench) {
    const int pings = int(bench.range(0));
    auto state = BenchState(240, 3);
    const Samples samples = NoisySamples(16, 500);
    FormBeams(*state, samples.view);
    BeamFormingState& bf = state->beams;
    const int rows = bf.fan.ExtBeamCount;
    for (int k = 0; k < pings; ++k) AveragePings(bf, rows, 500, pings);
    for (auto _ : bench) {
        AveragePings(bf, rows, 500, pings);
        benchmark::DoNotOptimize(bf.BeamImage.data());
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * pings * rows * 500 * int64_t(sizeof(float)));
    bench.SetLabel(std::to_string(pings) + " pings, " + std::to_string(rows) + " rows x 500 samples");
}
BENCHMARK(BM_PingAveraging)->Arg(3)->Arg(5)->Arg(9)->Unit(benchmark::kMicrosecond);

void BM_AveragingStreamRead(benchmark::State& bench) {
    const int pings = int(bench.range(0));
    auto state = BenchState(240, 3);
    const Samples samples = NoisySamples(16, 500);
    FormBeams(*state, samples.view);
    BeamFormingState& bf = state->beams;
    const int rows = bf.fan.ExtBeamCount;
    for (int k = 0; k < pings; ++k) AveragePings(bf, rows, 500, pings);
    typedef float Vec __attribute__((vector_size(16)));
    typedef float Unaligned __attribute__((vector_size(16), aligned(alignof(float)), may_alias));
    for (auto _ : bench) {
        Vec sum[4]{};
        for (int r = 0; r < pings; ++r)
            for (int b = 0; b < rows; ++b) {
                const float* row = bf.AveragingFrames.Frames.data() + (size_t(r) * kMaxWorkingBeams + size_t(b)) * kSampleStride;
                for (int s = 0; s < 496; s += 16)
                    for (int k = 0; k < 4; ++k) sum[k] += *reinterpret_cast<const Unaligned*>(row + s + 4 * k);
                sum[0] += *reinterpret_cast<const Unaligned*>(row + 496);
            }
        benchmark::DoNotOptimize(sum);
    }
    bench.SetBytesProcessed(int64_t(bench.iterations()) * pings * rows * 500 * int64_t(sizeof(float)));
    bench.SetLabel(std::to_string(pings) + " frames of " + std::to_string(rows) + " rows x 500 samples");
}
BENCHMARK(BM_AveragingStreamRead)->Arg(3)->Arg(5)->Arg(9)->Unit(benchmark::kMicrosecond);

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
