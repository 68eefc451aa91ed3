/*
 * Parses a sound-velocity profile from text into strictly increasing depth and speed points with
 * per-layer gradients, and traces acoustic rays through it. ParseSoundVelocityProfile, called
 * directly or through ReadSoundVelocityProfile, fills Depth, Speed and Gradient, and
 * ProfileSpeedAt and TraceRay rely on Gradient having one entry fewer than Depth. TraceRay walks
 * layer by layer from the start depth, spending the one-way time in each layer until it runs out.
 * It uses straight segments where the speed is constant and circular-arc formulas where the speed
 * varies linearly.
 */
#include "survey/sound_velocity_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/settings_file.h"

namespace varnok {
namespace {


constexpr double kMinSpeed = 1300.0;
constexpr double kMaxSpeed = 1800.0;
constexpr double kFlat = 1e-9;  // gradients below this are a layer of constant speed

// Numbers of one line, blank or comma separated, the comment cut off; false
// when a word is no number.
bool LineNumbers(std::string line, std::vector<double>& values) {
    values.clear();
    // Everything from '#' on is dropped before the separators become spaces.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    for (char& c : line)
        if (c == ',' || c == '\t' || c == ';' || c == '\r') c = ' ';
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        // Rejects words with trailing characters such as "12m", and also inf or nan.
        if (end == word.c_str() || *end != '\0' || !std::isfinite(v)) return false;
        values.push_back(v);
    }
    return true;
}

}  // namespace

bool ParseSoundVelocityProfile(const std::string& text, const std::string& name, SoundVelocityProfile& out,
                               std::string& error) {
    out = SoundVelocityProfile{};
    out.Source = name;
    std::istringstream lines(text);
    std::string line;
    std::vector<double> values;
    int number = 0;
    // Every error carries name:line, the line being the one just read.
    const auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (line.find('\0') != std::string::npos) return fail("not a text line");
        if (!LineNumbers(line, values)) return fail("not a depth and a speed: \"" + line + "\"");
        if (values.empty()) continue;
        if (values.size() != 2) return fail("needs exactly two numbers (depth in metres, speed in m/s)");
        const double z = values[0], c = values[1];
        if (z < -100.0 || z > 12000.0) return fail("depth outside -100..12000 m");
        if (c < kMinSpeed || c > kMaxSpeed) return fail("sound speed outside 1300..1800 m/s");
        // Depths must strictly increase, which keeps every gradient's denominator non-zero.
        if (!out.Depth.empty() && z <= out.Depth.back()) return fail("depth not below the one on the line before");
        if (int(out.Depth.size()) > kMaxProfileLayers) return fail("more than 10000 points");
        out.Depth.push_back(z);
        out.Speed.push_back(c);
    }
    if (out.Depth.empty()) {
        number = std::max(number, 1);
        return fail("holds no depth and speed");
    }
    // Gradient[i] is the speed change per metre over layer i; a single-point profile has none.
    for (size_t i = 0; i + 1 < out.Depth.size(); ++i)
        out.Gradient.push_back((out.Speed[i + 1] - out.Speed[i]) / (out.Depth[i + 1] - out.Depth[i]));
    return true;
}

bool ReadSoundVelocityProfile(const std::string& path, SoundVelocityProfile& out, std::string& error) {
    // Non-blocking and regular files only, so a FIFO under the name cannot hang the reader.
    std::string text;
    if (!ReadWholeFile(path, text, error, kMaxDataFileBytes)) {
        error = path + ":0: " + error;
        return false;
    }
    return ParseSoundVelocityProfile(text, path, out, error);
}

double ProfileSpeedAt(const SoundVelocityProfile& p, double z) {
    const size_t n = p.Depth.size();
    // 1500 m/s when the profile is empty.
    if (n == 0) return 1500.0;
    if (z <= p.Depth[0]) return p.Speed[0];
    if (z >= p.Depth[n - 1]) return p.Speed[n - 1];
    // upper_bound finds the first depth above z: with Depth {0, 10, 20} and z = 15 it returns 2,
    // so layer 1 interpolates from 10 m.
    const size_t i = size_t(std::upper_bound(p.Depth.begin(), p.Depth.end(), z) - p.Depth.begin()) - 1;
    return p.Speed[i] + p.Gradient[i] * (z - p.Depth[i]);
}

bool TraceRay(const SoundVelocityProfile& prof, double zStart, double cHead, double theta0, double oneWayTime,
              double& horizontal, double& down) {
    horizontal = 0.0;
    down = 0.0;
    const double cosStart = std::cos(theta0);
    if (!(cosStart > 0.0) || !(cHead > 0.0) || !(oneWayTime >= 0.0)) return false;
    // Snell: sin θ / c stays constant along the ray.
    const double p = std::sin(theta0) / cHead;  // Snell's constant
    const size_t n = prof.Depth.size();
    // Layer index: -1 above the first depth, n - 1 below the last (both constant speed).
    size_t next = size_t(std::upper_bound(prof.Depth.begin(), prof.Depth.end(), zStart) - prof.Depth.begin());
    double z = zStart;
    double c = ProfileSpeedAt(prof, z);
    double t = oneWayTime;
    double x = 0.0;
    for (;;) {
        // Past the last depth the layer reaches to 1e9 m with zero gradient, and the layer above
        // the first depth also has zero gradient.
        const bool last = next >= n;
        const double zEnd = last ? 1e9 : prof.Depth[next];
        const double g = (next == 0 || last) ? 0.0 : prof.Gradient[next - 1];
        const double s = p * c;
        // s is sin θ at the current depth; at 1 the ray runs horizontal and goes no deeper.
        if (s >= 1.0) return false;
        const double cs = std::sqrt(1.0 - s * s);
        // At constant speed the ray is a straight segment with vertical speed c·cos θ.
        if (std::fabs(g) < kFlat) {
            const double dz = zEnd - z;
            const double dt = dz / (c * cs);
            // The time ends inside this layer, so the ray moves only the remaining vertical
            // distance t·c·cos θ.
            if (t <= dt) {
                const double part = t * c * cs;
                x += part * s / cs;
                z += part;
                break;
            }
            x += dz * s / cs;
            t -= dt;
        } else {
            // With linear speed the ray is a circular arc, and the travel time to the layer bottom
            // is ln((c'/c)(1+cos θ)/(1+cos θ'))/g.
            const double cEnd = c + g * (zEnd - z);
            const double sEnd = p * cEnd;
            // If the ray turns before the bottom, the layer's time is unbounded, so the branch
            // below must end inside the layer or fail.
            double dt = 1e30;
            double csEnd = 0.0;
            if (sEnd < 1.0) {
                csEnd = std::sqrt(1.0 - sEnd * sEnd);
                dt = std::log((cEnd / c) * (1.0 + cs) / (1.0 + csEnd)) / g;
            }
            if (t <= dt) {
                // Invert the time for the speed reached: c' = 2q / (1 + q²p²).
                const double q = std::exp(g * t) * c / (1.0 + cs);
                const double cReached = 2.0 * q / (1.0 + q * q * p * p);
                const double sReached = p * cReached;
                if (sReached >= 1.0) return false;
                const double csReached = std::sqrt(1.0 - sReached * sReached);
                // Horizontal run of the arc is (cos θ − cos θ')/(p·g); a vertical ray (p = 0)
                // moves none.
                x += p > 0.0 ? (cs - csReached) / (p * g) : 0.0;
                z += (cReached - c) / g;
                break;
            }
            if (sEnd >= 1.0) return false;  // the ray turns inside this layer
            x += p > 0.0 ? (cs - csEnd) / (p * g) : 0.0;
            t -= dt;
            c = cEnd;
        }
        // Continues at the top of the next layer, carrying over the remaining time, the range and
        // the speed.
        z = zEnd;
        ++next;
    }
    horizontal = x;
    down = z - zStart;
    return true;
}

}  // namespace varnok
