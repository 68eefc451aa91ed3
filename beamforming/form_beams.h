#pragma once
// Beam forming: from the element samples of one ping to the fan of formed beams
// in `BeamImage`, by phase steering with a tapered aperture and one of four
// processing modes, with gain equalisation, ping averaging and the final shift
// to the displayed beams.

#include "state/beam_forming_state.h"

namespace varnok {

struct SonarState;
struct Settings;

// Decoded element samples of one ping: `channelCount` rows of I and of Q, each
// `rowStride` floats apart, of which the first `dataPoints` are used.
struct ChannelSamples {
    const float* i = nullptr;
    const float* q = nullptr;
    int channelCount = 0;
    int rowStride = kSampleStride;
    int dataPoints = 0;
    int dataBits = 16;  // 8 or 16
};

// Forms the working beams of `input` (the displayed ones and the margins on
// either side) into `BeamImage` by `ProcessingMode`, averaging pings when
// `AvgFilter` is 1. Detection reads them there; ShiftToDisplayedBeams then
// moves the displayed ones to the first `BeamCount` rows. The per-ping
// sequence is the pipeline's FormBeams (engine/ping_pipeline.h).
void FormWorkingBeams(SonarState& state, const ChannelSamples& input);

// Whether the averaging depth, detection or detection method changed since the
// last call (true on the first), remembering the new values: their histories
// must then start again.
bool TakeProfileSettingsChange(BeamFormingState& bf, const Settings& settings);

// Aperture window and steering weights of every working beam for `channelCount`
// elements; the roll offset applies in Profile display mode with `RollCorrection`.
void ComputeSteeringWeights(SonarState& state, int channelCount);

// Amplitude factors per sample for 16-bit data: spreading, absorption and the
// start gain, resampled to the window when a range offset is set.
void ComputeTvgTable(SonarState& state, int samples);

// Copies `input` into `ElementRe`/`ElementIm`, scaled for its data bits; sets the
// channel and sample counts the beams are formed from. Counts beyond the buffers
// are cut to them.
void ScaleElementSamples(BeamFormingState& bf, const ChannelSamples& input);

// 1/cos² of the beam's angle with gain equalisation on, else 1.
float EqualisationFactor(const SonarState& state, int beam);

// True when the head roll steers the fan: Profile display mode with `RollCorrection` 1.
bool RollCorrectionApplies(const SonarState& state);

// The beam-forming primitive: adds, for samples [s0, s1), the element samples of
// elements [e0, e1) weighted by (cosWeight[e], sinWeight[e]) into re[s], im[s].
// Samples are cut to the element data formed last.
void AccumulateElements(const BeamFormingState& bf, const float* cosWeight, const float* sinWeight, int e0,
                        int e1, int s0, int s1, float* re, float* im);

// Working beam `beam` over samples [s0, s1) with the whole aperture; re and im
// are indexed by sample and overwritten on that range.
void FormFullApertureBeam(const BeamFormingState& bf, int beam, int s0, int s1, float* re, float* im);

// The same beam from the two half apertures: elements 0 .. M/2 − 1 into the
// left pair, M/2 .. M − 1 into the right pair.
void FormSplitApertureBeam(const BeamFormingState& bf, int beam, int s0, int s1, float* reLeft, float* imLeft,
                           float* reRight, float* imRight);

// Forms every working beam into `BeamImage` by `ProcessingMode` (0..3).
void FormBeamImage(SonarState& state);

// Displayed row i takes working row i + `BeamMargin`, for i = 0 .. `BeamCount` − 1.
void ShiftToDisplayedBeams(SonarState& state);

}  // namespace varnok
