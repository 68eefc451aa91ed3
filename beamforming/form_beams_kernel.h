#pragma once
// The fan kernel of FormBeamImage: every working beam of one ping in one pass
// over sample chunks, with the processing mode's magnitude or coherence
// weighting fused after the element sums.

#include <cstddef>

namespace varnok {

struct BeamFormingState;

struct FanPass {
    const float* reRows;  // scaled element samples, kSampleStride apart
    const float* imRows;
    const float* cosWeights;  // kMaxChannels per beam
    const float* sinWeights;
    const float* equalisation;  // per beam
    int channels;
    float displayGain;
    float* image;  // BeamImage
    int samples;   // N, at least 2
    // Ping averaging of every piece of a row as soon as it is formed (after
    // BeginPingAveraging); null without averaging.
    BeamFormingState* averaging = nullptr;
    int averagedPings = 0;
};

// Beams [0, beams) by processing mode 0..3 into their rows of `image`, up to
// the samples rounded up to whole vectors of kFanLanes: mode 0 over samples
// 0 .. N − 2, the split-aperture modes over 1 .. N − 1 (mode 3 puts the last
// one at N); the other samples of that extent are 0.
// Uses the widest version of the kernel the processor runs.
void FormFan(const FanPass& pass, int mode, int beams);

// The kernel's versions: Baseline runs anywhere (SSE2 on x86-64) with separate
// multiplies and adds; GCC builds for x86-64 add AVX2 with FMA and AVX-512,
// which fuse multiply-adds.
enum class FanWidth { Baseline, Avx2, Avx512 };
bool ProcessorRunsFanWidth(FanWidth width);
FanWidth WidestFanWidth();
// FormFan through one version; nothing is formed if the processor cannot run it.
void FormFanAtWidth(FanWidth width, const FanPass& pass, int mode, int beams);

// Rows are formed up to a multiple of the widest version's vector.
inline constexpr int kFanLanes = 16;

}  // namespace varnok
