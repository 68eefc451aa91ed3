#pragma once
// Georeferencing of one ping's profile points: beam vector in the head frame
// -> heading mount offset -> attitude (roll and pitch as applied, offsets
// included) -> head placed by the lever arm rotated by the vessel's attitude
// (induced heave) -> head depth below the water line and heave -> straight ray
// or ray traced through a sound-velocity profile -> world position from the
// ping's position -> tide. Frames: vessel x forward, y starboard, z down;
// roll + port up, pitch + bow up, heave + up, heading true (clockwise from north).
//
// Per ping PrepareSurveyPing builds the frame once; GeoreferenceBeam then
// places each point without allocating.

#include <cstdint>

#include "state/survey_types.h"
#include "survey/projection.h"
#include "survey/sound_velocity_profile.h"
#include "state/sounding.h"
#include "survey/tide.h"
#include "survey/uncertainty.h"

namespace varnok {


// Where the head sits and how it is turned on its mount.
struct SurveyInstallation {
    double X = 0;      // SonarXOffsetMeters, forward of the reference point
    double Y = 0;      // SonarYOffsetMeters, starboard
    double Depth = 0;  // SonarDepthMeters, below the water line
    double RollOffsetDegrees = 0;   // already inside the applied roll; taken out for the lever arm
    double PitchOffsetDegrees = 0;  // already inside the applied pitch
    double HeadingOffsetDegrees = 0;  // the head's yaw on its mount, applied here
    double AntennaHeight = 0;  // antenna above the water line, m
};

// What the whole run shares: CRS, optional profile and tide, sensor errors.
struct SurveyRun {
    const RunCrs* Crs = nullptr;
    const SoundVelocityProfile* Profile = nullptr;  // null: straight rays
    const TideTable* Tide = nullptr;                // null: depths below the water line
    SensorSigmas Sigmas;
    IhoOrder Order = IhoOrder::Special;
    double MaxBeamAngleDegrees = 75.0;
    // λ / (N d) of the receive array when the points are First Return's
    // leading edges (their bias goes into the TVU and THU); 0 otherwise.
    double FirstReturnNullSine = 0;
};

// One ping's frame, built by PrepareSurveyPing.
struct SurveyPingFrame {
    bool Valid = false;  // position and projection usable
    double Head[3] = {0, 0, 0};  // north, east, down of the head from the antenna's water-line point, m
    double BeamRotation[3][3] = {};  // head frame -> north/east/down
    double SteerRadians = 0;
    double SoundSpeed = 1500;
    double SampleSpacing = 0;
    double TideHeight = 0;
    bool TideKnown = true;
    double PositionSigma = 0;
    double HeadingSigmaScale = 1;  // grows when no heading was received
    double RollRateRad = 0;
    SensorSigmas Sigmas;  // the run's, heading widened when none was received
    LocalFrame Frame;
    SurveyPose Pose;
};

// Rotation from the vessel frame to north/east/down for roll, pitch and
// heading in degrees: Rz(heading) · Ry(pitch) · Rx(roll).
void AttitudeMatrix(double rollDeg, double pitchDeg, double headingDeg, double m[3][3]);

void PrepareSurveyPing(const SurveyRun& run, const SurveyInstallation& inst, const SurveyPose& pose,
                       double soundSpeed, double sampleSpacing, SurveyPingFrame& frame);

// One point: `oneWayTime` seconds to the detected echo, `angleDegrees` across
// track in the head frame (positive starboard). Fills every field of `out`
// but Ping, Beam and Intensity; false (out.Accepted false) when the ray
// cannot be placed.
bool GeoreferenceBeam(const SurveyRun& run, const SurveyPingFrame& frame, double oneWayTime, double angleDegrees,
                      Sounding& out);

}  // namespace varnok
