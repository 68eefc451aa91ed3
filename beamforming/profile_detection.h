#pragma once
// Profile point detection: the sample of every beam at which the bottom lies,
// by one of three methods ("First Return", "Maximum Return", "Bottom
// Following"), the tracking gate Bottom Following keeps from recent pings, and
// the settings of the detection window.

#include "state/profile_points.h"
#include "core/setting_limits.h"

namespace varnok {

struct SonarState;

// Quantities every method derives from the settings at the start of a ping.
struct DetectionWindow {
    bool Valid = false;    // false when there are no samples, beams or range to search
    int N = 0;             // `DataPoints`
    int StartSample = 0;   // no point nearer than `ProfileMinRange`
    float Threshold = 0.0f;  // `ProfileThresholdPercent` of full scale 255
    float MinV = 0.0f;     // window in vertical samples
    float MaxV = 0.0f;
    int JumpLimit = 10;    // neighbour jump limit of First Return and Maximum Return
};

DetectionWindow DetectionWindowFor(const SonarState& state);

// Cuts one beam's magnitudes into at most 41 echo runs from `start` on. Runs
// not cut keep their cleared values (sum 0, count 1, peak 0, centre 0).
// Bottom Following starts a run only before sample N − 2 and ends its runs at
// the sample where the echo fell; Maximum Return starts runs before N − 1 and
// keeps the previous end for a run that reaches the last samples. Returns the
// number of runs cut.
int CutEchoRuns(const float* magnitude, int n, int start, float threshold, bool bottomFollowing,
                EchoRun (&runs)[kEchoRunsPerBeam]);

// Dispatches on `ProfilePointFilter`: 0 First Return, 1 Maximum Return, 2
// Bottom Following. Leaves the displayed-beam points and intensities in the
// first `BeamCount` entries.
void DetectProfilePoints(SonarState& state);

void DetectFirstReturn(SonarState& state);
void DetectMaximumReturn(SonarState& state);
void DetectBottomFollowing(SonarState& state);

// Stores this ping's points into the gate history and derives every beam's
// tracking gate: 133 % of its recent mean point, or the whole beam.
void UpdateTrackGate(SonarState& state);

// The per-ping chain on the working beam image, before the rows are shifted to
// the displayed beams: detection, along-track averaging when switched on, the
// tracking gate, and the artificial bottom when `ProfilePointType` is 1.
void RunProfilePointDetection(SonarState& state);

// --- settings of the detection window ---

// External control: a range of 0 m is kept as 0.1 m, 1..100 m as given; false
// (and nothing stored) for other values.
bool SetProfileMinRange(SonarState& state, int metres);

// External control: 10..90 % accepted; false (and nothing stored) otherwise.
bool SetProfileThresholdPercent(SonarState& state, int percent);

}  // namespace varnok
