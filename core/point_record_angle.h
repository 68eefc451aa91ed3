#pragma once
// The angle of point record 0, shared by the point records and the S7P and
// S7B headers.

namespace varnok {

// Angle in degrees of point record 0: −half the sector plus half a displayed beam.
inline float FirstPointRecordAngle(int stepSize, float sectorAngle, int beamCount) {
    float offset = 0.0f;
    switch (stepSize) {
        case 0: offset = 0.125f; break;
        case 1: offset = 0.25f; break;
        case 2: offset = 0.5f; break;
        default: offset = beamCount > 0 ? sectorAngle / float(beamCount) / 2.0f : 0.0f; break;
    }
    return -0.5f * sectorAngle + offset;
}

}  // namespace varnok
