/*
 * Forms one ping's beam image from per-element I/Q samples. FormWorkingBeams lays out the fan and
 * clears what earlier pings left in `BeamImage`. It then refreshes the Hamming-windowed steering
 * weights and the TVG table, each cached on its inputs, scales the samples into element rows and
 * hands them to FormFan, fusing in ping averaging when `AvgFilter` is 1. Each step reads what the
 * step before it wrote into `state.beams`, so the order is fixed. The full- and split-aperture
 * helpers rebuild single beams from the same rows and weights.
 */
#include "beamforming/form_beams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "beamforming/beam_fan.h"
#include "beamforming/form_beams_kernel.h"
#include "beamforming/ping_averaging.h"
#include "core/head_serials.h"
#include "core/vector_clones.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr float kScale8Bit = 0.01f;
constexpr float kScale16Bit = 1.25e-6f;

// Element e's row starts e × kSampleStride floats into the buffer, whatever the ping's sample
// count.
float* ElementRow(std::vector<float>& rows, int element) { return rows.data() + size_t(element) * kSampleStride; }
const float* ElementRow(const std::vector<float>& rows, int element) {
    return rows.data() + size_t(element) * kSampleStride;
}

struct UsableCounts {
    int channels;
    int samples;
};

// Counts cut to the buffers; rows shorter than the samples asked for cut the samples.
UsableCounts UsableCountsOf(const ChannelSamples& input) {
    const int samples = std::clamp(input.dataPoints, 0, std::min(kMaxDataPoints, std::max(input.rowStride, 0)));
    const bool present = input.i != nullptr && input.q != nullptr && samples > 0;
    return {present ? std::clamp(input.channelCount, 0, kMaxChannels) : 0, samples};
}

// Groups of four elements in one pass over the samples. Each group's sum is
// added to the accumulator in element order, exactly as one pass per group
// would; `Overwrite` starts the accumulator at 0 instead of reading it.
template <int Groups, bool Overwrite>
[[gnu::always_inline]] inline void AccumulateGroups(const float* __restrict reRows, const float* __restrict imRows,
                                                    const float* cosWeight, const float* sinWeight, int s0, int s1,
                                                    float* __restrict re, float* __restrict im) {
    float c[4 * Groups];
    float n[4 * Groups];
    for (int k = 0; k < 4 * Groups; ++k) {
        c[k] = cosWeight[k];
        n[k] = sinWeight[k];
    }
    constexpr size_t row = kSampleStride;
    for (int s = s0; s < s1; ++s) {
        float accRe = Overwrite ? 0.0f : re[s];
        float accIm = Overwrite ? 0.0f : im[s];
        for (int g = 0; g < Groups; ++g) {
            const float* __restrict r = reRows + size_t(4 * g) * row + s;
            const float* __restrict i = imRows + size_t(4 * g) * row + s;
            const float* gc = c + 4 * g;
            const float* gn = n + 4 * g;
            // Each term is the complex product (r + i·j)(c + n·j): the real part is r·c − i·n and
            // the imaginary part is i·c + r·n; `row` steps to the next element of the group.
            accRe += (r[0] * gc[0] - i[0] * gn[0]) + (r[row] * gc[1] - i[row] * gn[1]) +
                     (r[2 * row] * gc[2] - i[2 * row] * gn[2]) + (r[3 * row] * gc[3] - i[3 * row] * gn[3]);
            accIm += (i[0] * gc[0] + r[0] * gn[0]) + (i[row] * gc[1] + r[row] * gn[1]) +
                     (i[2 * row] * gc[2] + r[2 * row] * gn[2]) + (i[3 * row] * gc[3] + r[3 * row] * gn[3]);
        }
        re[s] = accRe;
        im[s] = accIm;
    }
}

VARNOK_VECTOR_CLONES
void AccumulateGroupChunk(int groups, bool overwrite, const float* reRows, const float* imRows,
                          const float* cosWeight, const float* sinWeight, int s0, int s1, float* re, float* im) {
    // Groups 1 to 4 together with the overwrite flag pick one instantiation; any other count does
    // nothing, and the only caller passes 1 to 4.
    switch (groups * 2 + (overwrite ? 1 : 0)) {
        case 2: AccumulateGroups<1, false>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 3: AccumulateGroups<1, true>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 4: AccumulateGroups<2, false>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 5: AccumulateGroups<2, true>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 6: AccumulateGroups<3, false>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 7: AccumulateGroups<3, true>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 8: AccumulateGroups<4, false>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        case 9: AccumulateGroups<4, true>(reRows, imRows, cosWeight, sinWeight, s0, s1, re, im); break;
        default: break;
    }
}

// Adds (or, with `overwrite`, writes) elements [e0, e1) into re, im over [s0, s1).
void AccumulateElementRange(const BeamFormingState& bf, const float* cosWeight, const float* sinWeight, int e0,
                            int e1, int s0, int s1, float* __restrict re, float* __restrict im, bool overwrite) {
    e0 = std::max(e0, 0);
    e1 = std::min(e1, bf.ChannelCount);
    s0 = std::max(s0, 0);
    s1 = std::min(s1, bf.SampleCount);
    if (s1 <= s0) return;
    // The scalar tail only adds, so with fewer than four elements nothing would overwrite the
    // output: it is zeroed first, and an empty element range with overwrite leaves zeros.
    if (overwrite && e1 - e0 < 4) {
        std::fill(re + s0, re + s1, 0.0f);
        std::fill(im + s0, im + s1, 0.0f);
        overwrite = false;
    }

    // Up to sixteen elements per pass keep the accumulators in registers.
    int e = e0;
    while (e + 4 <= e1) {
        // Example, 22 elements: one pass of 16 that overwrites, one pass of 4 that adds, then 2
        // elements through the scalar loop below.
        const int groups = std::min((e1 - e) / 4, 4);
        AccumulateGroupChunk(groups, overwrite, ElementRow(bf.ElementRe, e), ElementRow(bf.ElementIm, e),
                             cosWeight + e, sinWeight + e, s0, s1, re, im);
        overwrite = false;
        e += 4 * groups;
    }
    for (; e < e1; ++e) {
        const float* __restrict r = ElementRow(bf.ElementRe, e);
        const float* __restrict i = ElementRow(bf.ElementIm, e);
        const float c = cosWeight[e], n = sinWeight[e];
        for (int s = s0; s < s1; ++s) {
            re[s] += r[s] * c - i[s] * n;
            im[s] += i[s] * c + r[s] * n;
        }
    }
}

int EffectiveProcessingMode(int mode) { return mode >= 0 && mode <= 3 ? mode : 3; }

// Rounds n up to a multiple of kFanLanes; a multiple, and 0, stay as they are.
int PaddedSampleCount(int n) { return (n + kFanLanes - 1) / kFanLanes * kFanLanes; }

}  // namespace

bool RollCorrectionApplies(const SonarState& state) {
    return state.settings.DisplayType == kProfileMode && state.settings.RollCorrection == 1;
}

void ComputeSteeringWeights(SonarState& state, int channelCount) {
    BeamFormingState& bf = state.beams;
    BeamFan& fan = bf.fan;
    const int m = std::clamp(channelCount, 0, kMaxChannels);
    fan.BeamAngleStep = fan.ExtBeamCount > 0 ? 2.0 * fan.HalfExtSector / fan.ExtBeamCount : 0.0;

    // Hamming window scaled by 1.3, with span at least 1 so one element does not divide by zero.
    // Example, m = 5: element 0 gets 0.104 and element 2 gets 1.3. The window is refilled on every
    // call, even when the weights are cached.
    const double span = double(std::max(m - 1, 1));
    for (int e = 0; e < m; ++e)
        bf.ApertureWindow[size_t(e)] = float((0.54 - 0.46 * std::cos(2.0 * kPi * e / span)) * 1.3);

    const double roll = RollCorrectionApplies(state) ? double(bf.RollCorrectionAngle) * kPi / 180.0 : 0.0;
    double soundVelocity = double(state.settings.SoundVelocityMeters);
    // A zero, negative or NaN velocity falls back to 1500.
    if (!(soundVelocity > 0.0)) soundVelocity = 1500.0;
    const double omega = 2.0 * kPi * double(state.geometry.FrequencyHz);
    // The phase step between neighbouring elements per unit of sin θ: 2π · frequency · spacing /
    // velocity.
    const double phasePerElement = double(state.geometry.ElementSpacing) / soundVelocity * omega;
    const int beams = std::clamp(fan.ExtBeamCount, 0, kMaxWorkingBeams);
    const BeamFormingState::SteeringInputs inputs{m, beams, fan.BeamAngleStep, fan.HalfExtSector, roll,
                                                  phasePerElement};
    // The key holds every input of the weights, so a ping with unchanged geometry, velocity and
    // roll reuses them.
    if (inputs == bf.SteeringComputedFor) return;
    for (int b = 0; b < beams; ++b) {
        const double theta = b * fan.BeamAngleStep + roll - fan.HalfExtSector + 0.5 * fan.BeamAngleStep;
        const double sine = std::sin(theta);
        float* cosRow = bf.SteeringCos.data() + size_t(b) * kMaxChannels;
        float* sinRow = bf.SteeringSin.data() + size_t(b) * kMaxChannels;
        for (int e = 0; e < m; ++e) {
            // Phases are relative to element m/2 (integer division), so for m = 64 element 32 has
            // phase 0.
            const double phi = (e - m / 2) * sine * phasePerElement;
            cosRow[e] = float(std::cos(phi) * bf.ApertureWindow[size_t(e)]);
            sinRow[e] = float(std::sin(phi) * bf.ApertureWindow[size_t(e)]);
        }
    }
    bf.SteeringComputedFor = inputs;
}

void ComputeTvgTable(SonarState& state, int samples) {
    std::array<float, kSampleStride>& table = state.beams.TvgTable;
    const int n = std::clamp(samples, 0, kMaxDataPoints);
    const int offset = state.settings.RangeOffset;
    const double range = double(offset) + double(state.range.RangeMeters);
    const int serial = state.head.SerialNumber;
    const BeamFormingState::TvgInputs inputs{n, offset, serial, range, double(state.settings.AbsorptionOneWay),
                                             double(state.settings.Gain)};
    // Several hundred powers and logarithms; the inputs rarely change between pings.
    if (inputs == state.beams.TvgComputedFor) return;
    // The key is stored before the early return, so a ping with no samples or no range caches a
    // table of ones.
    state.beams.TvgComputedFor = inputs;
    std::fill(table.begin(), table.end(), 1.0f);
    if (n <= 0 || !(range > 0.0)) return;

    // Two-way absorption per sample: the one-way figure doubled, times the metres one sample spans
    // (range / n).
    const double absorptionPerSample = 2.0 * double(state.settings.AbsorptionOneWay) * range / n;
    const double n0 = 0.02 * n;
    const bool fixedBase = HeadHasQuirk(serial, HeadQuirk::OwnGainStage);
    // At x = n0 the log term is 0, so base sets the level at 2 % of the range; entries below
    // int(n0) keep gain 1, and heads with the OwnGainStage quirk use 26 dB in place of Gain + 6.
    const double base = (fixedBase ? 26.0 : double(state.settings.Gain) + 6.0) + 20.0 * std::log10(0.02 * range);

    // Entries 0 .. n: the resampling below may read index n.
    double x = n0;
    // x starts at n0 itself, so n = 510 gives n0 = 10.2 and entry 10 uses x = 10.2; dB is capped
    // at 60, a factor of at most 1000, and doubling x adds about 6 dB.
    for (int k = int(n0); k <= n; ++k, x += 1.0) {
        const double dB = std::min(x * absorptionPerSample + 20.0 * std::log10(x / n0) + base, 60.0);
        table[size_t(k)] = float(std::pow(10.0, 0.05 * dB));
    }

    if (offset > 0) {
        // Stretch the table of the whole path onto the sampled window; in place
        // is safe because the index read never falls behind the one written.
        const double u0 = double(offset) * n / range;
        // Entry k reads the full-path table at u0 + k·step. Example: offset 10, RangeMeters 40, n
        // = 500 gives range 50, u0 = 100 and step 0.8, so entry 250 takes entry 300.
        const double step = (n - u0) / n;
        double u = u0;
        for (int k = 0; k < n; ++k, u += step) {
            const int from = std::clamp(int(u), 0, n);
            table[size_t(k)] = table[size_t(from)];
        }
    }
}

void ScaleElementSamples(BeamFormingState& bf, const ChannelSamples& input) {
    const UsableCounts counts = UsableCountsOf(input);
    const int m = counts.channels;
    const int n = counts.samples;
    const size_t stride = size_t(std::max(input.rowStride, 0));
    // These counts bound every later accumulation and fan pass.
    bf.ChannelCount = m;
    bf.SampleCount = n;

    const bool eightBit = input.dataBits == 8;
    float* scale = bf.Scratch.data();
    // The per-sample scale is computed once into Scratch: 8-bit data gets a constant, any other
    // width gets that sample's TVG gain times kScale16Bit, so ComputeTvgTable must already have
    // run for this ping.
    for (int s = 0; s < n; ++s) scale[s] = eightBit ? kScale8Bit : bf.TvgTable[size_t(s)] * kScale16Bit;
    for (int e = 0; e < m; ++e) {
        const float* __restrict i = input.i + size_t(e) * stride;
        const float* __restrict q = input.q + size_t(e) * stride;
        float* __restrict re = ElementRow(bf.ElementRe, e);
        float* __restrict im = ElementRow(bf.ElementIm, e);
        for (int s = 0; s < n; ++s) {
            re[s] = scale[s] * i[s];
            im[s] = scale[s] * q[s];
        }
    }
}

float EqualisationFactor(const SonarState& state, int beam) {
    if (state.settings.GainEqualization != 1) return 1.0f;
    const double sector = double(state.geometry.SectorAngle) * 1.05;
    const int ext = std::max(state.beams.fan.ExtBeamCount, 1);
    const double roll = RollCorrectionApplies(state) ? double(state.beams.RollCorrectionAngle) : 0.0;
    // The angle, in degrees, is taken at the beam's start edge. Example, 120° sector (126° with
    // the margin): beam 0 sits at −63°, cos ≈ 0.454, factor ≈ 4.85; the beam at ext/2 gets 1.
    const double alpha = (beam * sector / ext - 0.5 * sector + roll) * kPi / 180.0;
    const double c = std::cos(alpha);
    return float(1.0 / (c * c));
}

void AccumulateElements(const BeamFormingState& bf, const float* cosWeight, const float* sinWeight, int e0,
                        int e1, int s0, int s1, float* __restrict re, float* __restrict im) {
    AccumulateElementRange(bf, cosWeight, sinWeight, e0, e1, s0, s1, re, im, false);
}

void FormFullApertureBeam(const BeamFormingState& bf, int beam, int s0, int s1, float* re, float* im) {
    s0 = std::max(s0, 0);
    s1 = std::min(s1, bf.SampleCount);
    if (s1 <= s0 || beam < 0 || beam >= kMaxWorkingBeams) return;
    const float* cosRow = bf.SteeringCos.data() + size_t(beam) * kMaxChannels;
    const float* sinRow = bf.SteeringSin.data() + size_t(beam) * kMaxChannels;
    AccumulateElementRange(bf, cosRow, sinRow, 0, bf.ChannelCount, s0, s1, re, im, true);
}

void FormSplitApertureBeam(const BeamFormingState& bf, int beam, int s0, int s1, float* reLeft, float* imLeft,
                           float* reRight, float* imRight) {
    s0 = std::max(s0, 0);
    s1 = std::min(s1, bf.SampleCount);
    if (s1 <= s0 || beam < 0 || beam >= kMaxWorkingBeams) return;
    const float* cosRow = bf.SteeringCos.data() + size_t(beam) * kMaxChannels;
    const float* sinRow = bf.SteeringSin.data() + size_t(beam) * kMaxChannels;
    // The left half is elements [0, m/2) and the right half [m/2, m), so with odd m the right half
    // has one more; both halves use the full-aperture weights, so their phases stay relative to
    // element m/2.
    const int half = bf.ChannelCount / 2;
    AccumulateElementRange(bf, cosRow, sinRow, 0, half, s0, s1, reLeft, imLeft, true);
    AccumulateElementRange(bf, cosRow, sinRow, half, bf.ChannelCount, s0, s1, reRight, imRight, true);
}

namespace {

// The fan by `ProcessingMode`, with ping averaging fused in when `average` is set.
void FormBeamImageOf(SonarState& state, bool average) {
    BeamFormingState& bf = state.beams;
    const int n = bf.SampleCount;
    const int beams = std::clamp(bf.fan.ExtBeamCount, 0, kMaxWorkingBeams);
    // With fewer than two samples no beam is formed; averaging, when enabled, still runs over
    // whatever samples there are.
    if (n < 2) {
        if (average) AveragePings(bf, beams, n, state.settings.AvgFilterIndex);
        return;
    }
    const int mode = EffectiveProcessingMode(state.settings.ProcessingMode);
    std::array<float, kMaxWorkingBeams> equalisation;
    for (int b = 0; b < beams; ++b) equalisation[size_t(b)] = EqualisationFactor(state, b);
    FanPass pass{bf.ElementRe.data(),   bf.ElementIm.data(), bf.SteeringCos.data(),
                 bf.SteeringSin.data(), equalisation.data(), bf.ChannelCount,
                 float(state.settings.DisplayGain), bf.BeamImage.data(), n};
    if (average) {
        pass.averaging = &bf;
        pass.averagedPings = BeginPingAveraging(bf, state.settings.AvgFilterIndex);
    }
    FormFan(pass, mode, beams);
    if (average) EndPingAveraging(bf, pass.averagedPings);
}

}  // namespace

void FormBeamImage(SonarState& state) { FormBeamImageOf(state, false); }

void ShiftToDisplayedBeams(SonarState& state) {
    BeamFormingState& bf = state.beams;
    const int margin = bf.fan.BeamMargin;
    const int displayed = std::clamp(state.geometry.BeamCount, 0, kMaxWorkingBeams - std::max(margin, 0));
    if (margin <= 0) return;
    // Beyond the samples used both rows are 0.
    const size_t used = size_t(std::clamp(bf.BeamImageSamplesUsed, 0, kSampleStride));
    // Ascending order matters: row i + margin is read before iteration i + margin overwrites it.
    // Example, BeamCount 100: ext 105, margin 2, rows 2..101 become 0..99, and the rows beyond
    // keep their content.
    for (int i = 0; i < displayed; ++i)
        std::memcpy(BeamImageRow(bf, i), BeamImageRow(bf, i + margin), sizeof(float) * used);
}

bool TakeProfileSettingsChange(BeamFormingState& bf, const Settings& settings) {
    // A change to any of the three settings is reported once: the new values are stored, so the
    // next call with the same settings returns false.
    if (settings.AvgFilterIndex == bf.PreviousAvgFilterIndex &&
        settings.ProfilePointDetection == bf.PreviousProfilePointDetection &&
        settings.ProfilePointFilter == bf.PreviousProfilePointFilter)
        return false;
    bf.PreviousAvgFilterIndex = settings.AvgFilterIndex;
    bf.PreviousProfilePointDetection = settings.ProfilePointDetection;
    bf.PreviousProfilePointFilter = settings.ProfilePointFilter;
    return true;
}

void FormWorkingBeams(SonarState& state, const ChannelSamples& input) {
    BeamFormingState& bf = state.beams;
    const Settings& settings = state.settings;

    // Sector, beam count and tilt changes take effect with this ping.
    ComputeBeamFan(state);
    // Only what earlier pings may have left is cleared: rows of this fan or the
    // last one, samples up to the extent last used. The beams formed below
    // overwrite their rows up to the padded sample count, and mode 3 one more.
    const UsableCounts counts = UsableCountsOf(input);
    // Clearing reaches the larger of this fan and the last one, so rows of a wider previous fan do
    // not linger. Example, old extent 1000 with `written` W: formed rows are zeroed over [W, 1000)
    // and the other rows over [0, 1000).
    const int rows = std::clamp(std::max(bf.fan.ExtBeamCount, bf.BeamImageRowsUsed), 0, kMaxWorkingBeams);
    const int used = std::clamp(bf.BeamImageSamplesUsed, 0, kSampleStride);
    const int formed = counts.samples >= 2 ? std::clamp(bf.fan.ExtBeamCount, 0, rows) : 0;
    const int written = formed > 0 ? PaddedSampleCount(counts.samples) : 0;
    for (int b = 0; b < rows; ++b) {
        float* row = BeamImageRow(bf, b);
        std::fill(row + std::min(b < formed ? written : 0, used), row + used, 0.0f);
    }
    bf.BeamImageRowsUsed = bf.fan.ExtBeamCount;
    // Averaging a ping of fewer than two samples still writes them.
    bf.BeamImageSamplesUsed = std::min(std::max(formed > 0 ? written + 1 : 0, counts.samples), kSampleStride);

    // Steering reads the fan computed above, and scaling reads the TVG table, so the TVG table is
    // built before scaling.
    ComputeSteeringWeights(state, counts.channels);
    ComputeTvgTable(state, counts.samples);
    ScaleElementSamples(bf, input);
    // `AvgFilter` 1 fuses ping averaging into the fan pass; any other value forms the fan alone.
    FormBeamImageOf(state, settings.AvgFilter == 1);
}

}  // namespace varnok
