/*
 * Forms two broad traces from the element data by steering only elements 0..5 with a taper: a
 * sidescan trace from one port and one starboard working beam, and an echo sounder trace from the
 * beam nearest vertical. Both take their beams from the fan and the profile tilt, share `Scratch`
 * as working space, and scale magnitudes by `DisplayGain` into 0..255.
 */
#include "beamforming/side_traces.h"

#include <algorithm>
#include <cmath>

#include "beamforming/form_beams.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr float kSubApertureTaper[kSubApertureElements] = {0.33f, 0.67f, 1.0f, 1.0f, 0.67f, 0.33f};

// Magnitude of working beam `beam` from elements 0..5 with the taper, samples 0 .. N − 1.
void FormSubApertureMagnitude(BeamFormingState& bf, int beam, float* magnitude) {
    const int n = bf.SampleCount;
    float cosWeight[kSubApertureElements];
    float sinWeight[kSubApertureElements];
    // Steering rows are `kMaxChannels` floats apart per beam, and only the first six columns are
    // read.
    const float* cosRow = bf.SteeringCos.data() + size_t(beam) * kMaxChannels;
    const float* sinRow = bf.SteeringSin.data() + size_t(beam) * kMaxChannels;
    for (int e = 0; e < kSubApertureElements; ++e) {
        cosWeight[e] = cosRow[e] * kSubApertureTaper[e];
        sinWeight[e] = sinRow[e] * kSubApertureTaper[e];
    }
    float* re = magnitude;
    // The imaginary sums use `Scratch` from `kSampleStride` on, so callers pass the start of
    // `Scratch` as `magnitude`; the real sums are built there and then overwritten by the
    // magnitude.
    float* im = bf.Scratch.data() + kSampleStride;
    std::fill(re, re + n, 0.0f);
    std::fill(im, im + n, 0.0f);
    // With fewer than six channels, only the channels present are summed.
    AccumulateElements(bf, cosWeight, sinWeight, 0, std::min(kSubApertureElements, bf.ChannelCount), 0, n, re, im);
    for (int s = 0; s < n; ++s) magnitude[s] = std::sqrt(re[s] * re[s] + im[s] * im[s]);
}

// Truncated toward zero, then below 0 → 0 and above 254 → 255.
int32_t TraceValue(float v) {
    // The negated test also sends NaN to 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return int32_t(v);
}

int ClampToFan(const SonarState& state, int beam) {
    // The max keeps the upper bound at 0 for an empty fan.
    return std::clamp(beam, 0, std::max(state.beams.fan.ExtBeamCount - 1, 0));
}

}  // namespace

SidescanBeams SidescanBeamsFor(const SonarState& state) {
    const int beamCount = state.geometry.BeamCount;
    // Example: 240 beams at 30° give k = 40, so port is beam 40 and starboard beam 200.
    const int k = int(double(beamCount) * double(state.beams.SidescanBeamAngle) / 180.0);
    const float tilt = state.settings.ProfileTiltAngle;
    // A tilt between −20° and 20° forms both sides; beyond either limit only one side is formed.
    return {ClampToFan(state, k), ClampToFan(state, beamCount - k), tilt < 20.0f, tilt > -20.0f};
}

int EchoSounderBeam(const SonarState& state) {
    const int ext = state.beams.fan.ExtBeamCount;
    const double tilt = double(state.settings.ProfileTiltAngle);
    // Example: 252 working beams give 126 at zero tilt, and 126 − 21 = 105 at a tilt of 10°.
    return ClampToFan(state, int(double(ext / 2) - tilt * ext / 120.0));
}

void FormSidescanTrace(SonarState& state) {
    BeamFormingState& bf = state.beams;
    auto& trace = bf.SidescanTrace;
    std::fill(trace.begin(), trace.end(), 0);
    // The trace holds 2n values, port in 0..n−1 and starboard in n..2n−1.
    const int n = std::min(bf.SampleCount, kMaxDataPoints);
    if (n <= 0 || bf.fan.ExtBeamCount <= 0) return;

    const SidescanBeams beams = SidescanBeamsFor(state);
    const float gain = float(state.settings.DisplayGain) * 20.0f;
    float* magnitude = bf.Scratch.data();
    if (beams.portFormed) {
        FormSubApertureMagnitude(bf, beams.port, magnitude);
        // Reversing puts sample 0 at n − 1, next to the starboard half.
        for (int s = 0; s < n; ++s) trace[size_t(n - 1 - s)] = TraceValue(gain * magnitude[s]);
    }
    if (beams.starboardFormed) {
        FormSubApertureMagnitude(bf, beams.starboard, magnitude);
        for (int s = 0; s < n; ++s) trace[size_t(n + s)] = TraceValue(gain * magnitude[s]);
    }
    // A single side is stretched over the whole trace.
    if (beams.portFormed && !beams.starboardFormed) {
        // Going downward, every index written (2j, 2j + 1) is at least j, so the port samples
        // still to be read are never overwritten first.
        for (int j = n - 1; j >= 0; --j) trace[size_t(2 * j)] = trace[size_t(2 * j + 1)] = trace[size_t(j)];
    } else if (beams.starboardFormed && !beams.portFormed) {
        // Going upward, 2j + 1 stays below n + j + 1, so the starboard samples still to be read
        // are intact.
        for (int j = 0; j < n; ++j) trace[size_t(2 * j)] = trace[size_t(2 * j + 1)] = trace[size_t(n + j)];
    }
}

void FormEchoSounderTrace(SonarState& state) {
    BeamFormingState& bf = state.beams;
    auto& trace = bf.EchoSounderTrace;
    std::fill(trace.begin(), trace.end(), 0);
    const int n = std::min(bf.SampleCount, kMaxDataPoints);
    if (n <= 0 || bf.fan.ExtBeamCount <= 0) return;

    float* magnitude = bf.Scratch.data();
    FormSubApertureMagnitude(bf, EchoSounderBeam(state), magnitude);
    const float gain = float(state.settings.DisplayGain) * 3.0f;
    for (int s = 0; s < n; ++s) trace[size_t(s)] = TraceValue(gain * magnitude[s]);
}

}  // namespace varnok
