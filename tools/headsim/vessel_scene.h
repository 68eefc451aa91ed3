#pragma once
// The head on the scenario's vessel: the seabed each ping sees from the head's
// pose at that moment, and the time the sound needs for the commanded range.

#include "tools/headsim/command.h"
#include "tools/headsim/ping.h"
#include "tools/scenario/scenario.h"

namespace varnok::headsim {

// First seabed crossing of every across-track ray of the head (x forward,
// y starboard, z down in the head frame; the fan is the head's y-z plane) at
// this pose, out to `maxRangeMeters` of true range.
FanSeabed FanAtPose(const scenario::Scenario& s, const scenario::Pose& pose, double maxRangeMeters, bool xdcrUp);

// The scene of one ping: `model.scene` with the fan of the head's pose
// `seconds` after the scenario's start, for the window these settings ask for.
Scene SceneAt(const HeadModel& model, const PingSettings& settings, double seconds);

// Two-way travel time of the commanded window (offset + range) at the
// sound velocity the head times its samples with.
double TwoWayTravelSeconds(const PingSettings& settings);

}  // namespace varnok::headsim
