/*
 * Places the head on the scenario's vessel for each ping. SceneAt takes the vessel's pose at a
 * scenario time, has FanAtPose cast the across-track rays onto the seabed, and stores each ray's
 * range and incidence in a copy of the configured scene. TwoWayTravelSeconds times the same
 * commanded window for the server's wait.
 */
#include "tools/headsim/vessel_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace varnok::headsim {

FanSeabed FanAtPose(const scenario::Scenario& s, const scenario::Pose& pose, double maxRange, bool xdcrUp) {
    constexpr double kDeg = std::numbers::pi / 180.0;
    FanSeabed fan;
    // The ray count is symmetric about nadir; for example, firstDegrees -60 and stepDegrees 0.5
    // give 241 rays.
    const int n = int(std::lround(2.0 * -fan.firstDegrees / fan.stepDegrees)) + 1;
    fan.range.resize(size_t(n));
    fan.cosIncidence.resize(size_t(n));
    const scenario::Vec3 origin = scenario::HeadPosition(pose, s.head);
    // xdcrUp flips the ray's vertical component, so the fan points up.
    const double down = xdcrUp ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
        const double theta = (fan.firstDegrees + i * fan.stepDegrees) * kDeg;
        const scenario::Vec3 dir = scenario::VesselToWorld(pose, {0.0, std::sin(theta), down * std::cos(theta)});
        const auto hit = scenario::HitSeabed(s.seabed, origin, dir, maxRange);
        // A range of -1 marks a ray that meets no seabed within maxRange.
        fan.range[size_t(i)] = hit ? float(hit->Range) : -1.0f;
        fan.cosIncidence[size_t(i)] = hit ? float(hit->CosIncidence) : 0.0f;
    }
    return fan;
}

Scene SceneAt(const HeadModel& model, const PingSettings& settings, double seconds) {
    Scene scene = model.scene;
    if (!model.vessel) return scene;
    // Sound velocities outside 1300 to 1700 m/s fall back to 1500.
    const double c = (scene.soundVelocity >= 1300.0 && scene.soundVelocity <= 1700.0) ? scene.soundVelocity : 1500.0;
    // True range of the window's far end, with a sample or two to spare.
    const double window = std::max(0.0, double(settings.rangeOffset)) + std::max(0.0, double(settings.rangeMeters));
    // The head times its window at kHeadSoundVelocity, so at the scene's c the same time reaches
    // window·c/kHeadSoundVelocity metres; 2% and 0.5 m are added on top.
    const double maxRange = window * 1.02 * c / kHeadSoundVelocity + 0.5;
    scene.fan = FanAtPose(*model.vessel, scenario::PoseAt(*model.vessel, seconds), maxRange, scene.xdcrUp);
    return scene;
}

double TwoWayTravelSeconds(const PingSettings& s) {
    // Negative offsets and ranges count as zero.
    const double window = std::max(0.0, double(s.rangeOffset)) + std::max(0.0, double(s.rangeMeters));
    return 2.0 * window / kHeadSoundVelocity;
}

}  // namespace varnok::headsim
