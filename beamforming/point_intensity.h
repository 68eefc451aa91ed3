#pragma once
// The echo intensity at every profile point for the outputs, and the per-beam
// point records read by the recorder and the profile point output.

#include "core/point_record_angle.h"

namespace varnok {

struct SonarState;

// Re-forms each displayed beam's steering beam around its point from this
// ping's element data (full aperture, no gain equalisation) and stores the
// magnitude there, corrected by 1/cos² of the beam's angle, as `PointIntensity`
// 0..255. A beam without a point gets 0.
void ComputePointIntensity(SonarState& state);

// One record {range, angle, intensity} per displayed beam, record i from
// displayed beam `BeamCount` − 1 − i, and beside them the rounded tenths of a sample.
void BuildPointRecords(SonarState& state);


}  // namespace varnok
