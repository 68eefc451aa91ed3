/*
 * Builds one frame per ping from its pose and then places each detected beam point in the world
 * with its 95 % uncertainty. PrepareSurveyPing composes the head rotation, rotates the lever arm
 * by the vessel attitude, applies heave and tide, and checks the projection. GeoreferenceBeam
 * reads only that frame: it rotates the across-track beam, follows a straight or traced ray,
 * projects north and east, removes tide and tests the point against the IHO order. A frame must be
 * prepared for the pose before its beams are placed.
 */
#include "survey/georeference.h"

#include <cmath>
#include <numbers>

namespace varnok {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// out must not alias a or b, because it is written while they are still being read.
void Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

}  // namespace

// The columns are the vessel axes in north/east/down; for example heading 90 with zero roll and
// pitch gives m[1][0] = 1, so forward points east.
void AttitudeMatrix(double rollDeg, double pitchDeg, double headingDeg, double m[3][3]) {
    const double cr = std::cos(rollDeg * kRad), sr = std::sin(rollDeg * kRad);
    const double cp = std::cos(pitchDeg * kRad), sp = std::sin(pitchDeg * kRad);
    const double ch = std::cos(headingDeg * kRad), sh = std::sin(headingDeg * kRad);
    m[0][0] = ch * cp;
    m[0][1] = ch * sp * sr - sh * cr;
    m[0][2] = ch * sp * cr + sh * sr;
    m[1][0] = sh * cp;
    m[1][1] = sh * sp * sr + ch * cr;
    m[1][2] = sh * sp * cr - ch * sr;
    m[2][0] = -sp;
    m[2][1] = cp * sr;
    m[2][2] = cp * cr;
}

void PrepareSurveyPing(const SurveyRun& run, const SurveyInstallation& inst, const SurveyPose& pose,
                       double soundSpeed, double sampleSpacing, SurveyPingFrame& f) {
    f.Pose = pose;
    // A non-positive speed falls back to 1500 m/s so slant ranges stay positive.
    f.SoundSpeed = soundSpeed > 0 ? soundSpeed : 1500.0;
    f.SampleSpacing = sampleSpacing;
    f.SteerRadians = pose.SteerRollDegrees * kRad;
    f.RollRateRad = pose.RollRate * kRad;

    // The head: applied attitude (mount roll and pitch inside), then its yaw on the mount.
    double attitude[3][3];
    AttitudeMatrix(pose.RollDegrees, pose.PitchDegrees, pose.HeadingDegrees, attitude);
    double yaw[3][3];
    // With roll and pitch at zero this is the mount yaw alone; as the right-hand factor it turns
    // the beam within the head's own frame.
    AttitudeMatrix(0.0, 0.0, inst.HeadingOffsetDegrees, yaw);
    Multiply(attitude, yaw, f.BeamRotation);

    // The vessel: its attitude without the head's mount offsets turns the lever arms.
    double vessel[3][3];
    // The mount roll and pitch offsets turn the head, not the hull carrying the lever arm, so they
    // are taken out here.
    AttitudeMatrix(pose.RollDegrees - inst.RollOffsetDegrees, pose.PitchDegrees - inst.PitchOffsetDegrees,
                   pose.HeadingDegrees, vessel);
    const double arm[3] = {inst.X, inst.Y, inst.Depth};
    for (int i = 0; i < 3; ++i) f.Head[i] = vessel[i][0] * arm[0] + vessel[i][1] * arm[1] + vessel[i][2] * arm[2];
    // The antenna stands `AntennaHeight` above the water line: the reference
    // point under it moves with roll and pitch.
    f.Head[0] += vessel[0][2] * inst.AntennaHeight;
    f.Head[1] += vessel[1][2] * inst.AntennaHeight;
    // Heave is positive up while Head[2] is positive down.
    f.Head[2] -= pose.HeaveMeters;

    f.TideHeight = 0.0;
    f.TideKnown = true;
    // Without a table the tide stays known at 0; a failed lookup later leaves every point of the
    // ping unaccepted.
    if (run.Tide) f.TideKnown = TideHeightAt(*run.Tide, pose.TimeUtc, f.TideHeight);

    f.PositionSigma = PositionSigma(pose.FixQuality, pose.Hdop, run.Sigmas.PositionMeters);
    // A missing heading widens its sigma thirtyfold, so 0.1° becomes 3°.
    f.HeadingSigmaScale = pose.HeadingValid ? 1.0 : 30.0;
    f.Sigmas = run.Sigmas;
    f.Sigmas.HeadingDegrees *= f.HeadingSigmaScale;
    f.Valid = pose.PositionValid && run.Crs && run.Crs->Valid() && MakeLocalFrame(*run.Crs, pose.Latitude, pose.Longitude, f.Frame);
}

bool GeoreferenceBeam(const SurveyRun& run, const SurveyPingFrame& f, double oneWayTime, double angleDegrees,
                      Sounding& out) {
    out.TimeUtc = f.Pose.TimeUtc;
    out.AngleDegrees = angleDegrees;
    out.Accepted = false;
    // Beam vector in the head frame: across track, positive to starboard.
    const double alpha = angleDegrees * kRad + f.SteerRadians;
    const double by = std::sin(alpha), bz = std::cos(alpha);
    const double (&r)[3][3] = f.BeamRotation;
    const double u[3] = {r[0][1] * by + r[0][2] * bz, r[1][1] * by + r[1][2] * bz, r[2][1] * by + r[2][2] * bz};
    // Rejects beams within about 1.15° of horizontal or pointing up, and non-positive or NaN
    // times.
    if (!(u[2] > 0.02) || !(oneWayTime > 0.0)) return false;

    double north, east, down;
    double slant = f.SoundSpeed * oneWayTime;
    if (run.Profile) {
        const double horizontal = std::sqrt(u[0] * u[0] + u[1] * u[1]);
        double x = 0.0, dz = 0.0;
        if (!TraceRay(*run.Profile, f.Head[2], f.SoundSpeed, std::atan2(horizontal, u[2]), oneWayTime, x, dz))
            return false;
        // A vertical beam has no horizontal direction, so x goes nowhere horizontally.
        const double toNorth = horizontal > 1e-12 ? u[0] / horizontal : 0.0;
        const double toEast = horizontal > 1e-12 ? u[1] / horizontal : 0.0;
        north = f.Head[0] + x * toNorth;
        east = f.Head[1] + x * toEast;
        down = f.Head[2] + dz;
        // The chord replaces the straight slant for the uncertainty geometry.
        slant = std::sqrt(x * x + dz * dz);
    } else {
        north = f.Head[0] + slant * u[0];
        east = f.Head[1] + slant * u[1];
        down = f.Head[2] + slant * u[2];
    }
    // The ray is computed first, but no point is placed without a usable frame.
    if (!f.Valid) return false;
    PlaceInFrame(f.Frame, north, east, out.Latitude, out.Longitude, out.Easting, out.Northing);
    out.Depth = down - (run.Tide && f.TideKnown ? f.TideHeight : 0.0);

    SoundingGeometry g;
    g.Range = slant;
    g.CosTheta = u[2];
    g.SinTheta = std::sqrt(std::fmax(0.0, u[0] * u[0] + u[1] * u[1]));
    g.Across = std::sqrt((north - f.Head[0]) * (north - f.Head[0]) + (east - f.Head[1]) * (east - f.Head[1]));
    g.Down = down - f.Head[2];
    g.FromAntenna = std::sqrt(north * north + east * east);
    g.SampleSpacing = f.SampleSpacing;
    g.SoundSpeed = f.SoundSpeed;
    g.Heave = f.Pose.HeaveMeters;
    g.RollRate = f.RollRateRad;
    g.HeaveRate = f.Pose.HeaveRate;
    g.Speed = f.Pose.SpeedMps;
    g.PositionSigma = f.PositionSigma;
    g.Tide = run.Tide != nullptr;
    g.FirstNullSine = run.FirstReturnNullSine;
    g.SteerSine = by;
    const Uncertainty95 u95 = SoundingUncertainty(f.Sigmas, g);
    out.Tvu = float(u95.Tvu);
    out.Thu = float(u95.Thu);
    // A point can be placed and still refused: it needs a known tide, an angle within the limit,
    // and both TVU and THU under the order's limits at its depth.
    out.Accepted = f.TideKnown && std::fabs(angleDegrees) <= run.MaxBeamAngleDegrees &&
                   u95.Tvu <= MaxTvu(run.Order, out.Depth) && u95.Thu <= MaxThu(run.Order, out.Depth);
    return true;
}

}  // namespace varnok
