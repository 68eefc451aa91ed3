#include "beamforming/form_beams_kernel.h"

#include <algorithm>
#include <cmath>

#include "beamforming/ping_averaging.h"
#include "beamforming/vector_clones.h"
#include "core/beam_forming_state.h"

// Built with multiply-add contraction: each complex multiply-accumulate is four
// fused multiply-adds where the processor has them. The per-beam former in
// form_beams.cpp stays uncontracted and serves as the exact reference.

namespace varnok {
namespace {

constexpr int kLanes = kFanLanes;
typedef float Vec __attribute__((vector_size(kLanes * sizeof(float))));
typedef float UnalignedVec __attribute__((vector_size(kLanes * sizeof(float)), aligned(alignof(float)), may_alias));

// Samples per pass over the fan: the element rows of one chunk stay in the
// first-level cache while every beam is formed from them.
constexpr int kChunkSamples = 128;
static_assert(kChunkSamples % kLanes == 0);
// Whole vectors up to a count never reach beyond a row.
static_assert((kMaxDataPoints + 1 + kLanes - 1) / kLanes * kLanes <= kSampleStride);

// Unaligned loads and stores; taking the vector by reference keeps the
// vector type out of every function's ABI.
#define LoadVec(p) (*reinterpret_cast<const UnalignedVec*>(p))
[[gnu::always_inline]] inline void StoreVec(float* p, const Vec& v) { __builtin_memcpy(p, &v, sizeof v); }

// The sum of elements [e0, e1) at samples s .. s + kLanes − 1. Even and odd
// elements go to separate accumulators so that two independent chains of
// multiply-adds are in flight per part.
[[gnu::always_inline]] inline void ElementSum(const float* reRows, const float* imRows, const float* c,
                                             const float* n, int e0, int e1, int s, Vec& accRe, Vec& accIm) {
    constexpr size_t row = kSampleStride;
    Vec re0{}, im0{}, re1{}, im1{};
    int e = e0;
    for (; e + 2 <= e1; e += 2) {
        const float* r = reRows + size_t(e) * row + s;
        const float* i = imRows + size_t(e) * row + s;
        const Vec r0 = LoadVec(r), i0 = LoadVec(i), r1 = LoadVec(r + row), i1 = LoadVec(i + row);
        re0 += r0 * c[e];
        re0 -= i0 * n[e];
        im0 += i0 * c[e];
        im0 += r0 * n[e];
        re1 += r1 * c[e + 1];
        re1 -= i1 * n[e + 1];
        im1 += i1 * c[e + 1];
        im1 += r1 * n[e + 1];
    }
    if (e < e1) {
        const Vec r = LoadVec(reRows + size_t(e) * row + s);
        const Vec i = LoadVec(imRows + size_t(e) * row + s);
        re0 += r * c[e];
        re0 -= i * n[e];
        im0 += i * c[e];
        im0 += r * n[e];
    }
    accRe = re0 + re1;
    accIm = im0 + im1;
}

// Coherence weighting of the processing mode: w from x = Q.
template <int Mode>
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

template <int Mode>
[[gnu::always_inline]] inline void SplitApertureChunk(const FanPass& f, int beam, int s0, int s1) {
    constexpr float epsilon = Mode == 3 ? 0.00001f : 0.0001f;
    const float scale = f.displayGain * (Mode == 1 ? 30.0f : Mode == 2 ? 0.6f : 6.0f);
    const float* c = f.cosWeights + size_t(beam) * kMaxChannels;
    const float* n = f.sinWeights + size_t(beam) * kMaxChannels;
    const float equalisation = f.equalisation[beam];
    const int half = f.channels / 2;
    float* out = f.image + size_t(beam) * kSampleStride;
    // The weighting is a long chain of dependent steps per vector; run apart
    // from the sums, the chains of several vectors overlap.
    alignas(64) float coherence[kChunkSamples];
    alignas(64) float real[kChunkSamples];
    for (int s = s0; s < s1; s += kLanes) {
        Vec reL, imL, reR, imR;
        ElementSum(f.reRows, f.imRows, c, n, 0, half, s, reL, imL);
        ElementSum(f.reRows, f.imRows, c, n, half, f.channels, s, reR, imR);
        const Vec a = (imL * imR + reL * reR) * equalisation;
        const Vec b = (imL * reR - reL * imR) * equalisation;
        StoreVec(coherence + (s - s0), a * a / (b * b + a * a + epsilon));
        StoreVec(real + (s - s0), a);
    }
    for (int s = s0; s < s1; s += kLanes) {
        // Loaded into a value first: the weighting takes an aligned vector.
        const Vec x = LoadVec(coherence + (s - s0));
        Vec w;
        Weight<Mode>(x, w);
        const Vec v = scale * w * LoadVec(real + (s - s0));
        StoreVec(out + s, v < 0.0f ? Vec{} : v);
    }
}

[[gnu::always_inline]] inline void FullApertureChunk(const FanPass& f, int beam, int s0, int s1) {
    const float* c = f.cosWeights + size_t(beam) * kMaxChannels;
    const float* n = f.sinWeights + size_t(beam) * kMaxChannels;
    const float gain = f.displayGain * f.equalisation[beam] * 256.0f * 0.01f;
    float* out = f.image + size_t(beam) * kSampleStride;
    alignas(64) float power[kChunkSamples];
    for (int s = s0; s < s1; s += kLanes) {
        Vec re, im;
        ElementSum(f.reRows, f.imRows, c, n, 0, f.channels, s, re, im);
        StoreVec(power + (s - s0), re * re + im * im);
    }
    // A plain loop the compiler turns into vector square roots (the file is
    // built without errno for math functions).
    for (int s = s0; s < s1; ++s) out[s] = std::min(std::max(std::sqrt(power[s - s0]) * gain, 0.0f), 254.0f);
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

// Every beam over samples [s0, s1), both multiples of kLanes; each piece is
// averaged right after it is formed, its frames asked for before, so that
// their reads overlap the multiply-adds.
template <int Mode>
[[gnu::always_inline]] inline void FormChunkOf(const FanPass& f, int beams, int s0, int s1, int padded) {
    const int averagedEnd = std::min(s1, f.samples);
    for (int b = 0; b < beams; ++b) {
        if (f.averaging != nullptr) PrefetchBeamPiece(*f.averaging, f.averagedPings, b, s0, averagedEnd);
        if constexpr (Mode == 0)
            FullApertureChunk(f, b, s0, s1);
        else
            SplitApertureChunk<Mode>(f, b, s0, s1);
        FinishPiece<Mode>(f.image + size_t(b) * kSampleStride, f.samples, s0, s1, padded);
        if (f.averaging != nullptr) AverageBeamPiece(*f.averaging, f.averagedPings, b, s0, averagedEnd);
    }
}

VARNOK_FMA_CLONES
void FormFanOf(const FanPass& f, int mode, int beams, int padded) {
    for (int s0 = 0; s0 < padded; s0 += kChunkSamples) {
        const int s1 = std::min(s0 + kChunkSamples, padded);
        switch (mode) {
            case 0: FormChunkOf<0>(f, beams, s0, s1, padded); break;
            case 1: FormChunkOf<1>(f, beams, s0, s1, padded); break;
            case 2: FormChunkOf<2>(f, beams, s0, s1, padded); break;
            default: FormChunkOf<3>(f, beams, s0, s1, padded); break;
        }
    }
}

}  // namespace

void FormFan(const FanPass& pass, int mode, int beams) {
    if (beams <= 0 || pass.samples < 2 || pass.samples > kMaxDataPoints) return;
    FormFanOf(pass, mode, std::min(beams, kMaxWorkingBeams), (pass.samples + kLanes - 1) / kLanes * kLanes);
}

}  // namespace varnok
