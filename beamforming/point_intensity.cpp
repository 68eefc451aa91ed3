/*
 * Finds, for every displayed beam, the echo strength at its detected profile point, and packs the
 * per-beam point records. ComputePointIntensity reads `ProfileSample`, re-forms up to 20 samples
 * of the beam around each point, and writes `PointIntensity` scaled by twice `DisplayGain`.
 * BuildPointRecords reads both arrays, so its records carry this ping's intensities only when it
 * is called after ComputePointIntensity. Both bound the beam count by the working beams and by the
 * fan limit.
 */
#include "beamforming/point_intensity.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "beamforming/form_beams.h"
#include "beamforming/ping_averaging.h"
#include "state/profile_points.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr int kIntensityHalfWindow = 10;

}  // namespace

void ComputePointIntensity(SonarState& state) {
    ProfilePoints& p = state.points;
    const BeamFormingState& bf = state.beams;
    const int ext = std::clamp(bf.fan.ExtBeamCount, 0, kMaxWorkingBeams);
    const int beams = std::clamp(state.geometry.BeamCount, 0, std::min(ext, kMaxFanBeams));
    const float sector = state.geometry.SectorAngle;
    const float gain = 2.0f * float(state.settings.DisplayGain);
    std::array<float, kSampleStride> re{};
    std::array<float, kSampleStride> im{};

    for (int k = 0; k < beams; ++k) {
        const float point = p.ProfileSample[size_t(k)];
        // A beam without a point reads sample 0, which its window never covers.
        float magnitude = 0.0f;
        if (point > 0.0f && point < float(kSampleStride)) {
            const int at = int(point);
            const int s0 = std::max(int(point - float(kIntensityHalfWindow)), 0);
            // Example: a point at 123.7 gives the window [113, 133) around sample 123. When
            // `SampleCount` is at or below the point, the check below fails and the magnitude
            // stays 0.
            const int s1 = std::min(int(point + float(kIntensityHalfWindow)), bf.SampleCount);
            if (at >= s0 && at < s1) {
                // Steering index k: the displayed beam's index, as the output has always used.
                FormFullApertureBeam(bf, k, s0, s1, re.data(), im.data());
                magnitude = std::sqrt(re[size_t(at)] * re[size_t(at)] + im[size_t(at)] * im[size_t(at)]) * gain;
            }
        }
        // The beam angle is taken in degrees across the sector, then converted to radians. With a
        // 120° sector, beam 0 lies at −60°, where cos² is 0.25, so its magnitude is multiplied by
        // 4. Where cos² is 0, any echo saturates to 255.
        const double theta = (double(k) * sector / beams - 0.5 * sector) * kPi / 180.0;
        const double c2 = std::cos(theta) * std::cos(theta);
        double v = c2 > 0.0 ? double(magnitude) / c2 : (magnitude > 0.0f ? 255.0 : 0.0);
        if (!(v == v) || v < 0.0) v = 0.0;
        p.PointIntensity[size_t(k)] = v > 255.0 ? 255 : int(v);
    }
}

void BuildPointRecords(SonarState& state) {
    ProfilePoints& p = state.points;
    p.EpochLagPings = ProfileEpochLagPings(state);
    const int ext = std::clamp(state.beams.fan.ExtBeamCount, 0, kMaxWorkingBeams);
    const int beams = std::clamp(state.geometry.BeamCount, 0, std::min(ext, kMaxFanBeams));
    const float sector = state.geometry.SectorAngle;
    const int n = state.settings.DataPoints;
    const float range = state.range.RangeMeters;
    const float offset = float(state.settings.RangeOffset);
    const float step = beams > 0 ? sector / float(beams) : 0.0f;

    // Record 0 is the starboard edge and the angles grow towards port, so a head
    // tilted towards starboard lowers them all.
    float angle = FirstPointRecordAngle(state.settings.StepSize, sector, beams) - state.settings.ProfileTiltAngle;
    for (int i = 0; i < beams; ++i, angle += step) {
        const int beam = beams - 1 - i;
        const float sample = p.ProfileSample[size_t(beam)];
        PointRecord& record = p.PointRecords[size_t(i)];
        // The range is ten times sample × `RangeMeters` / `DataPoints`, plus the offset. Sample
        // 250 at 50 m and 500 points gives 250 + offset. For tenths, sample 12.34 gives 123.9,
        // truncated to 123. NaN gives 0, and the clamp keeps the value within int32.
        record.Range = n > 0 ? 10.0f * sample * range / float(n) + offset : offset;
        record.Angle = angle;
        record.Intensity = p.PointIntensity[size_t(beam)];
        const double tenths = 10.0 * double(sample) + 0.5;
        p.PointTenths[size_t(i)] = tenths == tenths ? int32_t(std::clamp(std::trunc(tenths), -2.0e9, 2.0e9)) : 0;
    }
    p.PointRecordCount = beams;
}

}  // namespace varnok
