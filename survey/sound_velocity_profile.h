#pragma once
// Sound-velocity profiles: the text file a surveyor brings from a cast, and
// ray tracing through it in layers of constant gradient (Snell's law).

#include <string>
#include <vector>

namespace varnok {

inline constexpr int kMaxProfileLayers = 10000;

// Depth (metres below the water line, increasing) and speed (m/s) pairs. Above
// the first depth the first speed holds, below the last the last one.
struct SoundVelocityProfile {
    std::vector<double> Depth;
    std::vector<double> Speed;
    std::vector<double> Gradient;  // per layer i (Depth[i]..Depth[i+1]); 1/s
    std::string Source;  // file name, for messages and outputs
};

// Reads "depth speed" lines (blank or comma separated; '#' starts a comment).
// False with `error` naming the file and line on anything damaged: a line that
// is not two numbers, a depth not above the one before, a speed outside
// 1300..1800 m/s, no point at all.
bool ReadSoundVelocityProfile(const std::string& path, SoundVelocityProfile& out, std::string& error);
bool ParseSoundVelocityProfile(const std::string& text, const std::string& name, SoundVelocityProfile& out,
                               std::string& error);

// Speed of the profile at depth z.
double ProfileSpeedAt(const SoundVelocityProfile& profile, double z);

// Where a ray launched downward from depth `zStart` at `theta0` from the
// vertical (radians, the sound speed at the head `cHead` fixing Snell's
// constant) is after `oneWayTime` seconds: horizontal distance and depth gained.
// False when the ray turns back (it never reaches the time) or is not downward.
bool TraceRay(const SoundVelocityProfile& profile, double zStart, double cHead, double theta0, double oneWayTime,
              double& horizontal, double& down);

}  // namespace varnok
