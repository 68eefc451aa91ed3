#include "beamforming/beam_fan.h"

#include <algorithm>
#include <cmath>

#include "state/beam_forming_state.h"
#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

// The tilt enters the fan with the nine digits it was laid out with (not kRadiansPerDegree).
constexpr double kTiltRadiansPerDegree = 0.017453292;

}  // namespace

int ExtBeamCountFor(int beamCount) {
    beamCount = std::clamp(beamCount, 0, kMaxFanBeams);
    return beamCount + beamCount / 20;
}

void ComputeBeamFan(SonarState& state) {
    BeamFan& fan = state.beams.fan;
    const int beamCount = std::clamp(state.geometry.BeamCount, 0, kMaxFanBeams);
    fan.ExtBeamCount = ExtBeamCountFor(beamCount);
    fan.BeamMargin = (fan.ExtBeamCount - beamCount) / 2;
    fan.HalfExtSector = double(state.geometry.SectorAngle) * 1.05 * 0.5 * kPi / 180.0;
    fan.BeamAngleStep = fan.ExtBeamCount > 0 ? 2.0 * fan.HalfExtSector / fan.ExtBeamCount : 0.0;
    fan.FirstBeamAngle = 0.5 * fan.BeamAngleStep - fan.HalfExtSector +
                         double(state.settings.ProfileTiltAngle) * kTiltRadiansPerDegree;
    for (int j = 0; j < kMaxWorkingBeams; ++j) {
        const double angle = j < fan.ExtBeamCount ? j * fan.BeamAngleStep + fan.FirstBeamAngle : 0.0;
        // The fan is computed every ping and rarely changes.
        if (angle == fan.BeamAngle[size_t(j)]) continue;
        fan.BeamAngle[size_t(j)] = angle;
        fan.BeamCos[size_t(j)] = std::cos(angle);
        fan.BeamSin[size_t(j)] = std::sin(angle);
    }
}

}  // namespace varnok
