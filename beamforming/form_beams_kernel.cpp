#include "beamforming/form_beams_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "beamforming/ping_averaging.h"
#include "core/vector_clones.h"
#include "state/beam_forming_state.h"

// Built with multiply-add contraction: each complex multiply-accumulate is four
// fused multiply-adds where the processor has them. The per-beam former in
// form_beams.cpp stays uncontracted and serves as the exact reference.
// Beams are formed several at a time (kBeamsTogether): each element sample
// loaded serves all of them, and their independent sums keep the
// multiply-add units busy.

namespace varnok {
namespace {

// The kernel is written once for a vector of L floats and built for the
// processor's own register width: a vector wider than the registers is split
// by the compiler into far slower code. A lane's arithmetic does not depend on
// L, so the widths that fuse multiply-adds give the same results to the bit.
template <int L>
struct Lanes {
    typedef float Vec __attribute__((vector_size(L * sizeof(float))));
    typedef float Unaligned __attribute__((vector_size(L * sizeof(float)), aligned(alignof(float)), may_alias));
};

// Samples per pass over the fan: the element rows of one chunk stay in the
// first-level cache while every beam is formed from them.
constexpr int kChunkSamples = 128;
static_assert(kChunkSamples % kFanLanes == 0);
// Whole vectors up to a count never reach beyond a row.
static_assert((kMaxDataPoints + 1 + kFanLanes - 1) / kFanLanes * kFanLanes <= kSampleStride);

// Unaligned loads and stores; taking the vector by reference keeps the
// vector type out of every function's ABI.
#define LoadVec(L, p) (*reinterpret_cast<const typename Lanes<L>::Unaligned*>(p))
template <int L>
[[gnu::always_inline]] inline void StoreVec(float* p, const typename Lanes<L>::Vec& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// The element samples of one chunk copied out of their rows into aligned rows
// of kChunkSamples: the rows of the fan are 4040 bytes apart, so straight from
// them nearly every full-width load would cross a cache line and load pairs
// of rows whose addresses agree in their low 12 bits would collide with the
// stores of the weighting.
struct ChunkRows {
    alignas(64) float re[kMaxChannels][kChunkSamples];
    alignas(64) float im[kMaxChannels][kChunkSamples];
};

// The sums of elements [e0, e1) at chunk samples s .. s + L − 1 for `Beams`
// beams side by side, each loaded element sample serving every beam. Even and
// odd elements go to separate accumulators, so each beam's sum is added in the
// same order whatever the number of beams, and 4 × Beams independent chains of
// multiply-adds are in flight. The weights are broadcast from memory, a load
// on every x86 core rather than a shuffle.
template <int L, int Beams, typename Vec = typename Lanes<L>::Vec>
[[gnu::always_inline]] inline void ElementSums(const ChunkRows& rows, const float* const* c, const float* const* n,
                                              int e0, int e1, int s, Vec* accRe, Vec* accIm) {
    Vec re0[Beams]{}, im0[Beams]{}, re1[Beams]{}, im1[Beams]{};
    int e = e0;
    for (; e + 2 <= e1; e += 2) {
        const Vec r0 = LoadVec(L, rows.re[e] + s), i0 = LoadVec(L, rows.im[e] + s);
        for (int b = 0; b < Beams; ++b) {
            re0[b] += r0 * c[b][e];
            re0[b] -= i0 * n[b][e];
            im0[b] += i0 * c[b][e];
            im0[b] += r0 * n[b][e];
        }
        const Vec r1 = LoadVec(L, rows.re[e + 1] + s), i1 = LoadVec(L, rows.im[e + 1] + s);
        for (int b = 0; b < Beams; ++b) {
            re1[b] += r1 * c[b][e + 1];
            re1[b] -= i1 * n[b][e + 1];
            im1[b] += i1 * c[b][e + 1];
            im1[b] += r1 * n[b][e + 1];
        }
    }
    if (e < e1) {
        const Vec r = LoadVec(L, rows.re[e] + s);
        const Vec i = LoadVec(L, rows.im[e] + s);
        for (int b = 0; b < Beams; ++b) {
            re0[b] += r * c[b][e];
            re0[b] -= i * n[b][e];
            im0[b] += i * c[b][e];
            im0[b] += r * n[b][e];
        }
    }
    for (int b = 0; b < Beams; ++b) {
        accRe[b] = re0[b] + re1[b];
        accIm[b] = im0[b] + im1[b];
    }
}

// Coherence weighting of the processing mode: w from x = Q.
template <int Mode, typename Vec>
[[gnu::always_inline]] inline void Weight(const Vec& x, Vec& w) {
    if constexpr (Mode == 2) {
        w = 0.5034f + x * (0.0783f + x * (-0.1533f + x * (2.9357f + x * (-6.0816f + x * 30.9087f))));
    } else if constexpr (Mode == 3) {
        constexpr float c[16] = {0.5034f,    0.0783f,   0.1533f,    -2.9357f,   -6.0816f,  30.9087f,
                                 68.5798f,   -124.5031f, -321.1395f, 191.2037f, 712.976f,  -8.88f,
                                 -744.021f,  -230.0377f, 293.4049f,  148.0401f};
        w = Vec{} + c[15];
        for (int k = 14; k >= 0; --k) w = w * x + c[k];
    } else {
        w = x;
    }
}

// The steering weights of beams [beam, beam + Beams).
template <int Beams>
struct SteeringRows {
    const float* c[Beams];
    const float* n[Beams];
    SteeringRows(const FanPass& f, int beam) {
        for (int b = 0; b < Beams; ++b) {
            c[b] = f.cosWeights + size_t(beam + b) * kMaxChannels;
            n[b] = f.sinWeights + size_t(beam + b) * kMaxChannels;
        }
    }
};

// The averaging frames of the next beams' pieces, asked for a few lines at a
// time while the current beams are formed: requested all at once, ahead of
// each piece, they would fill the cache's miss buffers and stall the
// multiply-adds; spread out they arrive while the sums are formed.
struct FramePrefetch {
    static constexpr int kMaxRows = 4 * kMaxAveragedPings;
    const float* rows[kMaxRows];
    int count = 0;
    int next = 0;
    int perStep = 0;
    int s0 = 0, s1 = 0;

    // Beams [beam, beam + beams) over samples [from, to) in `steps` steps.
    void Plan(const FanPass& f, int beam, int beams, int from, int to, int steps) {
        count = next = 0;
        if (f.averaging == nullptr || to <= from) return;
        s0 = from;
        s1 = to;
        for (int b = beam; b < beam + beams; ++b) {
            const BeamFrames frames = FramesOfBeam(*f.averaging, b);
            for (int r = 0; r < f.averagedPings && count < kMaxRows; ++r)
                rows[count++] = frames.first + size_t(r) * frames.frameStride;
        }
        perStep = (count + steps - 1) / std::max(steps, 1);
    }
    [[gnu::always_inline]] void Row(const float* row) const {
        constexpr uintptr_t line = 64;
        const uintptr_t end = reinterpret_cast<uintptr_t>(row + s1);
        for (uintptr_t p = reinterpret_cast<uintptr_t>(row + s0) & ~(line - 1); p < end; p += line)
            __builtin_prefetch(reinterpret_cast<const void*>(p));
    }
    [[gnu::always_inline]] void Step() {
        const int end = std::min(next + perStep, count);
        for (; next < end; ++next) Row(rows[next]);
    }
    void Rest() {
        for (; next < count; ++next) Row(rows[next]);
    }
};

// Beams [beam, beam + Beams) over samples [s0, s1).
template <int L, int Mode, int Beams>
[[gnu::always_inline]] inline void SplitApertureChunk(const FanPass& f, const ChunkRows& rows, int beam, int s0,
                                                     int s1, FramePrefetch& ahead) {
    using Vec = typename Lanes<L>::Vec;
    constexpr float epsilon = Mode == 3 ? 0.00001f : 0.0001f;
    const float scale = f.displayGain * (Mode == 1 ? 30.0f : Mode == 2 ? 0.6f : 6.0f);
    const SteeringRows<Beams> w(f, beam);
    const int half = f.channels / 2;
    // The weighting is a long chain of dependent steps per vector; run apart
    // from the sums, the chains of several vectors overlap.
    alignas(64) float coherence[Beams][kChunkSamples];
    alignas(64) float real[Beams][kChunkSamples];
    for (int s = s0; s < s1; s += L) {
        ahead.Step();
        Vec reL[Beams], imL[Beams], reR[Beams], imR[Beams];
        ElementSums<L, Beams>(rows, w.c, w.n, 0, half, s - s0, reL, imL);
        ElementSums<L, Beams>(rows, w.c, w.n, half, f.channels, s - s0, reR, imR);
        for (int b = 0; b < Beams; ++b) {
            const float equalisation = f.equalisation[beam + b];
            const Vec a = (imL[b] * imR[b] + reL[b] * reR[b]) * equalisation;
            const Vec q = (imL[b] * reR[b] - reL[b] * imR[b]) * equalisation;
            StoreVec<L>(coherence[b] + (s - s0), a * a / (q * q + a * a + epsilon));
            StoreVec<L>(real[b] + (s - s0), a);
        }
    }
    for (int b = 0; b < Beams; ++b) {
        float* out = f.image + size_t(beam + b) * kSampleStride;
        for (int s = s0; s < s1; s += L) {
            // Loaded into a value first: the weighting takes an aligned vector.
            const Vec x = LoadVec(L, coherence[b] + (s - s0));
            Vec weight;
            Weight<Mode>(x, weight);
            const Vec v = scale * weight * LoadVec(L, real[b] + (s - s0));
            StoreVec<L>(out + s, v < 0.0f ? Vec{} : v);
        }
    }
}

template <int L, int Beams>
[[gnu::always_inline]] inline void FullApertureChunk(const FanPass& f, const ChunkRows& rows, int beam, int s0,
                                                    int s1, FramePrefetch& ahead) {
    using Vec = typename Lanes<L>::Vec;
    const SteeringRows<Beams> w(f, beam);
    alignas(64) float power[Beams][kChunkSamples];
    for (int s = s0; s < s1; s += L) {
        ahead.Step();
        Vec re[Beams], im[Beams];
        ElementSums<L, Beams>(rows, w.c, w.n, 0, f.channels, s - s0, re, im);
        for (int b = 0; b < Beams; ++b) StoreVec<L>(power[b] + (s - s0), re[b] * re[b] + im[b] * im[b]);
    }
    for (int b = 0; b < Beams; ++b) {
        const float gain = f.displayGain * f.equalisation[beam + b] * 256.0f * 0.01f;
        float* out = f.image + size_t(beam + b) * kSampleStride;
        // A plain loop the compiler turns into vector square roots (the file is
        // built without errno for math functions).
        for (int s = s0; s < s1; ++s) out[s] = std::min(std::max(std::sqrt(power[b][s - s0]) * gain, 0.0f), 254.0f);
    }
}

// The samples a mode does not form, once a piece of a row is formed: sample 0
// of the split-aperture modes, and at the end of the row sample N − 1 and the
// lanes beyond N (mode 3 moves its last sample one place on, to N).
template <int Mode>
[[gnu::always_inline]] inline void FinishPiece(float* out, int n, int s0, int s1, int padded) {
    if (Mode != 0 && s0 == 0) out[0] = 0.0f;
    if (s1 != padded) return;
    for (int s = n; s < padded; ++s) out[s] = 0.0f;
    if constexpr (Mode == 3) out[n] = out[n - 1];
    if constexpr (Mode == 0 || Mode == 3) out[n - 1] = 0.0f;
}

// Beams [beam, beam + Beams) over samples [s0, s1), both multiples of
// kFanLanes; each piece is averaged right after it is formed, its frames asked
// for while the beams before it were formed (see FramePrefetch), and the
// frames of the piece after it, [nextBeam, nextBeam + nextBeams) over
// [nextS0, nextS1), asked for now.
template <int L, int Mode, int Beams>
[[gnu::always_inline]] inline void FormBeamsOfChunk(const FanPass& f, const ChunkRows& rows, int beam, int s0, int s1,
                                                    int padded, int nextBeam, int nextBeams, int nextS0,
                                                    int nextS1) {
    const int averagedEnd = std::min(s1, f.samples);
    FramePrefetch ahead;
    ahead.Plan(f, nextBeam, nextBeams, nextS0, std::min(nextS1, f.samples), (s1 - s0) / L);
    if constexpr (Mode == 0)
        FullApertureChunk<L, Beams>(f, rows, beam, s0, s1, ahead);
    else
        SplitApertureChunk<L, Mode, Beams>(f, rows, beam, s0, s1, ahead);
    ahead.Rest();
    for (int b = beam; b < beam + Beams; ++b) {
        FinishPiece<Mode>(f.image + size_t(b) * kSampleStride, f.samples, s0, s1, padded);
        if (f.averaging != nullptr) AverageBeamPiece(*f.averaging, f.averagedPings, b, s0, averagedEnd);
    }
}

// Beams formed together per register width: enough independent chains to
// cover the latency of two multiply-add units (four cycles each on current
// Intel and AMD cores) while accumulators, two element samples and two
// weights fit the registers: 16 of AVX2 and SSE2, 32 of AVX-512.
template <int L>
constexpr int kBeamsTogether = L >= 16 ? 4 : L >= 8 ? 3 : 2;

// The frames asked for while a group of beams is formed: those of the group
// kAheadGroups on, in the next chunk, [s1, next), once past the last beam.
constexpr int kAheadGroups = 1;
struct Ahead {
    int beam, beams, s0, s1;
};
inline Ahead AheadOf(int beam, int distance, int count, int beams, int s0, int s1, int next) {
    int target = beam + distance;
    if (target < beams) return {target, std::min(count, beams - target), s0, s1};
    target -= beams;
    if (target >= beams) return {0, 0, s1, s1};
    return {target, std::min(count, beams - target), s1, next};
}

// Every beam over samples [s0, s1), kBeamsTogether at a time.
template <int L, int Mode>
[[gnu::always_inline]] inline void FormChunkOf(const FanPass& f, const ChunkRows& rows, int beams, int s0, int s1,
                                               int next, int padded) {
    constexpr int together = kBeamsTogether<L>;
    int b = 0;
    for (; b + together <= beams; b += together) {
        const Ahead a = AheadOf(b, kAheadGroups * together, together, beams, s0, s1, next);
        FormBeamsOfChunk<L, Mode, together>(f, rows, b, s0, s1, padded, a.beam, a.beams, a.s0, a.s1);
    }
    for (; b < beams; ++b) {
        const Ahead a = AheadOf(b, kAheadGroups, 1, beams, s0, s1, next);
        FormBeamsOfChunk<L, Mode, 1>(f, rows, b, s0, s1, padded, a.beam, a.beams, a.s0, a.s1);
    }
}

template <int L>
[[gnu::always_inline]] inline void FormFanOf(const FanPass& f, int mode, int beams, int padded) {
    static_assert(kFanLanes % L == 0);
    ChunkRows rows;
    if (f.averaging != nullptr)
        for (int b = 0; b < std::min(kAheadGroups * kBeamsTogether<L>, beams); ++b)
            PrefetchBeamPiece(*f.averaging, f.averagedPings, b, 0, std::min(kChunkSamples, f.samples));
    for (int s0 = 0; s0 < padded; s0 += kChunkSamples) {
        const int s1 = std::min(s0 + kChunkSamples, padded);
        const int next = std::min(s1 + kChunkSamples, padded);
        for (int e = 0; e < f.channels; ++e) {
            __builtin_memcpy(rows.re[e], f.reRows + size_t(e) * kSampleStride + s0, sizeof(float) * size_t(s1 - s0));
            __builtin_memcpy(rows.im[e], f.imRows + size_t(e) * kSampleStride + s0, sizeof(float) * size_t(s1 - s0));
        }
        switch (mode) {
            case 0: FormChunkOf<L, 0>(f, rows, beams, s0, s1, next, padded); break;
            case 1: FormChunkOf<L, 1>(f, rows, beams, s0, s1, next, padded); break;
            case 2: FormChunkOf<L, 2>(f, rows, beams, s0, s1, next, padded); break;
            default: FormChunkOf<L, 3>(f, rows, beams, s0, s1, next, padded); break;
        }
    }
}

using FanKernel = void (*)(const FanPass&, int, int, int);

void FormFanBaseline(const FanPass& f, int mode, int beams, int padded) { FormFanOf<4>(f, mode, beams, padded); }

#if VARNOK_HAVE_FMA_CLONES
// Both fuse multiply-adds, so they round alike.
[[gnu::target("arch=x86-64-v4")]] void FormFanAvx512(const FanPass& f, int mode, int beams, int padded) {
    FormFanOf<16>(f, mode, beams, padded);
}
[[gnu::target("arch=x86-64-v3")]] void FormFanAvx2(const FanPass& f, int mode, int beams, int padded) {
    FormFanOf<8>(f, mode, beams, padded);
}
#endif

FanKernel KernelOf(FanWidth width) {
#if VARNOK_HAVE_FMA_CLONES
    if (width == FanWidth::Avx512) return FormFanAvx512;
    if (width == FanWidth::Avx2) return FormFanAvx2;
#endif
    (void)width;
    return FormFanBaseline;
}

void RunFanKernel(FanKernel kernel, const FanPass& pass, int mode, int beams) {
    if (beams <= 0 || pass.samples < 2 || pass.samples > kMaxDataPoints) return;
    if (pass.channels < 0 || pass.channels > kMaxChannels) return;
    kernel(pass, mode, std::min(beams, kMaxWorkingBeams), (pass.samples + kFanLanes - 1) / kFanLanes * kFanLanes);
}

}  // namespace

bool ProcessorRunsFanWidth(FanWidth width) {
    switch (width) {
        case FanWidth::Baseline: return true;
#if VARNOK_HAVE_FMA_CLONES
        case FanWidth::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("x86-64-v3");
        case FanWidth::Avx512: __builtin_cpu_init(); return __builtin_cpu_supports("x86-64-v4");
#endif
        default: return false;
    }
}

FanWidth WidestFanWidth() {
    for (FanWidth w : {FanWidth::Avx512, FanWidth::Avx2})
        if (ProcessorRunsFanWidth(w)) return w;
    return FanWidth::Baseline;
}

void FormFanAtWidth(FanWidth width, const FanPass& pass, int mode, int beams) {
    if (ProcessorRunsFanWidth(width)) RunFanKernel(KernelOf(width), pass, mode, beams);
}

void FormFan(const FanPass& pass, int mode, int beams) {
    static const FanKernel widest = KernelOf(WidestFanWidth());
    RunFanKernel(widest, pass, mode, beams);
}

}  // namespace varnok
