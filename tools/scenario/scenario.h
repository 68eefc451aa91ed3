#pragma once
// One simulated vessel for both simulators: where it sails, how it moves and
// the seabed under it. The sensor simulator reports this vessel's position and
// motion; the head simulator makes each ping's echoes from the head's pose on
// the same vessel over the same seabed, so soundings of a demo lie on it.
//
// World: a local level plane around the start position, east and north in
// metres, depth positive down from the still water line. Vessel frame: x
// forward, y starboard, z down, origin at the GNSS antenna horizontally and the
// water line vertically. Attitude with the motion sensor's signs (TSS1): roll
// positive port up, pitch positive bow up, heave positive up. Heading true.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnok::scenario {

struct Track {
    double Latitude = 59.9;  // start, degrees, negative south
    double Longitude = 10.7;  // degrees, negative west
    double Heading = 45.0;  // degrees true, also the course over ground
    double SpeedKnots = 5.0;
};

// Slow swell: each term amplitude × sin(2π t / period + phase).
struct Motion {
    double RollAmplitude = 3.0, RollPeriod = 6.5, RollPhase = 0.0;  // degrees, seconds, radians
    double PitchAmplitude = 1.5, PitchPeriod = 5.0, PitchPhase = 0.7;
    double HeaveAmplitude = 0.4, HeavePeriod = 8.0, HeavePhase = 0.0;  // metres
};

// A smooth bump: height at its centre, falling to nothing at `Radius`.
struct Mound {
    double East = 0.0, North = 0.0, Height = 2.0, Radius = 10.0;
};

// A box standing on the seabed: a wreck or a block.
struct Wreck {
    double East = 0.0, North = 0.0, Length = 20.0, Width = 6.0, Height = 3.0, Heading = 0.0;
};

struct Seabed {
    double Depth = 20.0;  // at the start position, metres below the water line
    double Slope = 0.0;  // degrees; the seabed deepens towards `SlopeAzimuth`
    double SlopeAzimuth = 90.0;  // degrees true
    std::vector<Mound> Mounds;
    std::vector<Wreck> Wrecks;
};

// The head's place on the vessel, as the program's settings give it.
struct LeverArm {
    double X = 0.0;  // SonarXOffsetMeters, forward
    double Y = 0.0;  // SonarYOffsetMeters, starboard
    double Z = 0.0;  // SonarDepthMeters, below the water line
};

struct Scenario {
    Track track;
    Motion motion;
    Seabed seabed;
    LeverArm head;
    uint64_t Seed = 1;
    // Unix time (seconds) of the start position; both simulators count their
    // time from it. Unset: each program counts from its own start.
    std::optional<double> StartUnixSeconds;
};

struct Pose {
    double East = 0.0, North = 0.0;  // of the vessel reference point, metres from the start
    double Heave = 0.0;  // metres, positive up
    double Roll = 0.0, Pitch = 0.0;  // degrees, TSS1 signs
    double Heading = 0.0;  // degrees true
};

struct LatLon {
    double Latitude = 0.0;
    double Longitude = 0.0;
};

// East, north, down in metres.
using Vec3 = std::array<double, 3>;

Pose PoseAt(const Scenario& s, double seconds);
void MotionAt(const Motion& m, double seconds, double& heave, double& roll, double& pitch);

// Latitude and longitude of a local east/north (spherical earth, fine for the
// distances a demo covers) and the inverse.
LatLon ToLatLon(const Track& t, double east, double north);
void FromLatLon(const Track& t, const LatLon& p, double& east, double& north);

// Seabed depth below the water line at a world position.
double SeabedDepth(const Seabed& b, double east, double north);

// A vessel-frame vector (x forward, y starboard, z down) in the world (east, north, down).
Vec3 VesselToWorld(const Pose& p, const Vec3& forwardStarboardDown);
// The head's world position (east, north, down below the still water line).
Vec3 HeadPosition(const Pose& p, const LeverArm& head);

struct RayHit {
    double Range = 0.0;  // metres along the ray
    double CosIncidence = 1.0;  // between the ray and the seabed normal
};
// Where a ray from `origin` along the unit vector `direction` first meets the
// seabed, within `maxRange` metres.
std::optional<RayHit> HitSeabed(const Seabed& b, const Vec3& origin, const Vec3& direction, double maxRange);

// A scenario file: "key = value" lines, '#' comments. Keys are the option
// names without the dashes (see ScenarioOptionsHelp). Returns false with
// `error` set (file name and line) on an unknown key or an unusable value.
bool LoadScenarioFile(const std::string& path, Scenario& s, std::string& error);
// One scenario option ("lat", "mound", ...); false when the name is not a
// scenario key, with `error` set when the value is unusable.
bool SetScenarioValue(Scenario& s, const std::string& key, const std::string& value, std::string& error);
bool IsScenarioKey(const std::string& key);
// The option names of a scenario's values (without the dashes), in file order.
std::vector<std::string> ScenarioKeys();
// Writes a scenario as a file LoadScenarioFile reads back to the same values.
std::string ScenarioText(const Scenario& s);
// withSeed false: the program's own --seed takes the name and says so itself.
std::string ScenarioOptionsHelp(bool withSeed = true);

}  // namespace varnok::scenario
