/*
 * Holds the vessel scenario: it parses key = value settings from options or files into a Scenario,
 * and supplies the geometry the head simulator uses. That geometry covers the pose over time,
 * flat-earth conversion around the start position, seabed depth with slope, mounds and wrecks, the
 * vessel-to-world rotation and ray marching onto the seabed. kKeys lists every accepted key in the
 * order ScenarioText writes them. Field and RangeOf map the numeric keys to members and ranges,
 * and SetScenarioValue handles the list and special keys itself.
 */
#include "tools/scenario/scenario.h"

#include <numbers>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace varnok::scenario {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kEarthRadius = 6371000.0;
constexpr double kKnot = 1852.0 / 3600.0;  // m/s

// Trims spaces and tabs, then requires the whole text to parse as a finite number within [lo, hi];
// "12x" and "" are both rejected.
bool ToDouble(const std::string& text, double lo, double hi, double& out) {
    std::string t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    const char* end = t.data() + t.size();
    auto [p, ec] = std::from_chars(t.data(), end, out);
    return !t.empty() && ec == std::errc() && p == end && std::isfinite(out) && out >= lo && out <= hi;
}

// "a,b,c,..." into exactly `n` numbers.
bool ToList(const std::string& text, size_t n, std::vector<double>& out) {
    // Splits on commas, including a final empty piece, so "1,2," and "" fail. Every value must lie
    // within ±1e7, and the count must equal n exactly; "1,2,3" with n 3 passes.
    out.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        double v;
        if (!ToDouble(text.substr(start, end - start), -1e7, 1e7, v)) return false;
        out.push_back(v);
        start = end + 1;
    }
    return out.size() == n;
}

// Returns nullptr for mound, wreck, seed, start and unknown keys; SetScenarioValue and
// ScenarioText use that to tell plain numbers from the rest.
double* Field(Scenario& s, const std::string& key) {
    if (key == "lat") return &s.track.Latitude;
    if (key == "lon") return &s.track.Longitude;
    if (key == "heading") return &s.track.Heading;
    if (key == "speed") return &s.track.SpeedKnots;
    if (key == "roll-amplitude") return &s.motion.RollAmplitude;
    if (key == "roll-period") return &s.motion.RollPeriod;
    if (key == "pitch-amplitude") return &s.motion.PitchAmplitude;
    if (key == "pitch-period") return &s.motion.PitchPeriod;
    if (key == "heave-amplitude") return &s.motion.HeaveAmplitude;
    if (key == "heave-period") return &s.motion.HeavePeriod;
    if (key == "seabed-depth") return &s.seabed.Depth;
    if (key == "seabed-slope") return &s.seabed.Slope;
    if (key == "seabed-slope-azimuth") return &s.seabed.SlopeAzimuth;
    if (key == "sonar-x") return &s.head.X;
    if (key == "sonar-y") return &s.head.Y;
    if (key == "sonar-depth") return &s.head.Z;
    return nullptr;
}

struct Range {
    double lo, hi;
};

// The "-period" test covers all three periods. It comes after the exact matches, and anything left
// over, the sonar lever arms, gets ±100 m.
Range RangeOf(const std::string& key) {
    if (key == "lat") return {-89.9, 89.9};
    if (key == "lon") return {-180.0, 180.0};
    if (key == "heading" || key == "seabed-slope-azimuth") return {0.0, 360.0};
    if (key == "speed") return {0.0, 60.0};
    if (key == "roll-amplitude" || key == "pitch-amplitude") return {0.0, 45.0};
    if (key == "heave-amplitude") return {0.0, 20.0};
    if (key.ends_with("-period")) return {0.5, 1000.0};
    if (key == "seabed-depth") return {0.5, 10000.0};
    if (key == "seabed-slope") return {-60.0, 60.0};
    return {-100.0, 100.0};  // lever arm
}

// Both the accepted keys and the order of ScenarioText's output.
constexpr const char* kKeys[] = {"lat", "lon", "heading", "speed", "roll-amplitude", "roll-period",
                                 "pitch-amplitude", "pitch-period", "heave-amplitude", "heave-period",
                                 "seabed-depth", "seabed-slope", "seabed-slope-azimuth", "sonar-x", "sonar-y",
                                 "sonar-depth", "mound", "wreck", "seed", "start"};

}  // namespace

// Each motion is a sine of its own amplitude, period and phase. Values are in the units stored:
// degrees for roll and pitch, metres for heave.
void MotionAt(const Motion& m, double t, double& heave, double& roll, double& pitch) {
    heave = m.HeaveAmplitude * std::sin(2.0 * std::numbers::pi * t / m.HeavePeriod + m.HeavePhase);
    roll = m.RollAmplitude * std::sin(2.0 * std::numbers::pi * t / m.RollPeriod + m.RollPhase);
    pitch = m.PitchAmplitude * std::sin(2.0 * std::numbers::pi * t / m.PitchPeriod + m.PitchPhase);
}

// A straight track at constant speed from the origin; for example, 5 knots for 60 s is 154.33 m,
// all east at heading 90. Heading does not follow roll or pitch.
Pose PoseAt(const Scenario& s, double t) {
    Pose p;
    const double distance = s.track.SpeedKnots * kKnot * t;
    const double h = s.track.Heading * kDeg;
    p.North = distance * std::cos(h);
    p.East = distance * std::sin(h);
    p.Heading = s.track.Heading;
    MotionAt(s.motion, t, p.Heave, p.Roll, p.Pitch);
    return p;
}

LatLon ToLatLon(const Track& t, double east, double north) {
    const double lat0 = t.Latitude * kDeg;
    LatLon p;
    p.Latitude = t.Latitude + north / kEarthRadius / kDeg;
    p.Longitude = t.Longitude + east / (kEarthRadius * std::cos(lat0)) / kDeg;
    if (p.Longitude > 180.0) p.Longitude -= 360.0;
    if (p.Longitude < -180.0) p.Longitude += 360.0;
    return p;
}

// Wrapping the longitude difference makes a crossing of ±180 take the short way.
void FromLatLon(const Track& t, const LatLon& p, double& east, double& north) {
    const double lat0 = t.Latitude * kDeg;
    double dLon = p.Longitude - t.Longitude;
    if (dLon > 180.0) dLon -= 360.0;
    if (dLon < -180.0) dLon += 360.0;
    north = (p.Latitude - t.Latitude) * kDeg * kEarthRadius;
    east = dLon * kDeg * kEarthRadius * std::cos(lat0);
}

// Depth is positive down. The plane deepens by tan(slope) per metre towards the azimuth; slope 45
// and azimuth 90 put a point 10 m east 10 m deeper. A mound rises by a raised cosine: its full
// height at the centre, half at R/2 and none at R. Wrecks are boxes in their own along and across
// axes. Overlapping features add up.
double SeabedDepth(const Seabed& b, double east, double north) {
    const double az = b.SlopeAzimuth * kDeg;
    double depth = b.Depth + std::tan(b.Slope * kDeg) * (east * std::sin(az) + north * std::cos(az));
    for (const Mound& m : b.Mounds) {
        if (!(m.Radius > 0.0)) continue;
        const double r = std::hypot(east - m.East, north - m.North);
        if (r < m.Radius) depth -= m.Height * 0.5 * (1.0 + std::cos(std::numbers::pi * r / m.Radius));
    }
    for (const Wreck& w : b.Wrecks) {
        const double hw = w.Heading * kDeg;
        const double de = east - w.East, dn = north - w.North;
        const double along = de * std::sin(hw) + dn * std::cos(hw);
        const double across = de * std::cos(hw) - dn * std::sin(hw);
        if (std::fabs(along) <= 0.5 * w.Length && std::fabs(across) <= 0.5 * w.Width) depth -= w.Height;
    }
    return depth;
}

// The result is {east, north, down}. At heading 90 with no roll or pitch, forward (1, 0, 0) maps
// to east 1.
Vec3 VesselToWorld(const Pose& p, const Vec3& v) {
    // TSS1 roll + (port up) turns starboard down: right-handed about x forward in
    // the z-down frame; pitch + (bow up) right-handed about y starboard. So the
    // usual body-to-level order: heading ∘ pitch ∘ roll.
    const double r = p.Roll * kDeg, q = p.Pitch * kDeg, h = p.Heading * kDeg;
    const double cr = std::cos(r), sr = std::sin(r), cq = std::cos(q), sq = std::sin(q);
    const double ch = std::cos(h), sh = std::sin(h);
    // Roll about x.
    const double x1 = v[0], y1 = cr * v[1] - sr * v[2], z1 = sr * v[1] + cr * v[2];
    // Pitch about y.
    const double x2 = cq * x1 + sq * z1, y2 = y1, z2 = -sq * x1 + cq * z1;
    // Heading about z (down): forward to north, starboard to east at heading 0.
    const double north = ch * x2 - sh * y2, east = sh * x2 + ch * y2;
    return {east, north, z2};
}

// Heave is positive up while z is positive down, so it is subtracted from the arm's down
// component.
Vec3 HeadPosition(const Pose& p, const LeverArm& head) {
    const Vec3 arm = VesselToWorld(p, {head.X, head.Y, head.Z});
    return {p.East + arm[0], p.North + arm[1], arm[2] - p.Heave};
}

// o and d are in east, north and down; range is in units of d, which is true metres when d has
// unit length, as the fan's rotated rays do.
std::optional<RayHit> HitSeabed(const Seabed& b, const Vec3& o, const Vec3& d, double maxRange) {
    if (!(maxRange > 0.0)) return std::nullopt;
    auto below = [&](double r) {  // positive once the point is under the seabed
        return (o[2] + r * d[2]) - SeabedDepth(b, o[0] + r * d[0], o[1] + r * d[1]);
    };
    // An origin at or below the seabed gives no hit.
    if (below(0.0) >= 0.0) return std::nullopt;
    // March in steps small enough for the mounds and wrecks a demo places, then bisect.
    const double step = std::clamp(maxRange / 400.0, 0.01, 0.5);
    double lo = 0.0;
    double hi = -1.0;
    // Marches one step past maxRange so a crossing right at the end is still bracketed; a bisected
    // range beyond maxRange is rejected below.
    for (double r = step; r <= maxRange + step; r += step) {
        if (below(r) >= 0.0) {
            hi = r;
            break;
        }
        lo = r;
    }
    if (hi < 0.0) return std::nullopt;
    // Thirty halvings shrink a 0.5 m bracket to about 4.7e-10 m.
    for (int i = 0; i < 30; ++i) {
        const double mid = 0.5 * (lo + hi);
        (below(mid) >= 0.0 ? hi : lo) = mid;
    }
    const double range = 0.5 * (lo + hi);
    if (range > maxRange) return std::nullopt;
    // Seabed normal from the depth gradient (pointing up, towards the water).
    const double e = o[0] + range * d[0], n = o[1] + range * d[1];
    const double h = 0.05;
    // Central differences over ±0.05 m; across a wreck's edge the depth jumps, so the gradient
    // there is steep.
    const double ge = (SeabedDepth(b, e + h, n) - SeabedDepth(b, e - h, n)) / (2 * h);
    const double gn = (SeabedDepth(b, e, n + h) - SeabedDepth(b, e, n - h)) / (2 * h);
    const double norm = std::sqrt(ge * ge + gn * gn + 1.0);
    // Normal (ge, gn, -1)/norm points up; the ray comes down onto it.
    const double cosIncidence = std::fabs(ge * d[0] + gn * d[1] - d[2]) / norm;
    return RayHit{range, cosIncidence};
}

std::vector<std::string> ScenarioKeys() { return {std::begin(kKeys), std::end(kKeys)}; }

bool IsScenarioKey(const std::string& key) {
    return std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) !=
           std::end(kKeys);
}

// Returns false only for an unknown key. true means the key was recognised, and error is then
// non-empty when the value was unusable. Numeric keys overwrite their value, while each mound or
// wreck is appended, so repeating them adds more.
bool SetScenarioValue(Scenario& s, const std::string& key, const std::string& value, std::string& error) {
    error.clear();
    if (!IsScenarioKey(key)) return false;
    if (double* f = Field(s, key)) {
        const Range r = RangeOf(key);
        if (!ToDouble(value, r.lo, r.hi, *f)) error = "unusable value for " + key + ": " + value;
        return true;
    }
    std::vector<double> v;
    if (key == "mound") {
        // Only the radius must be positive; a negative height deepens the seabed instead.
        if (!ToList(value, 4, v) || !(v[3] > 0.0)) {
            error = "mound needs EAST,NORTH,HEIGHT,RADIUS (radius > 0): " + value;
            return true;
        }
        s.seabed.Mounds.push_back({v[0], v[1], v[2], v[3]});
    } else if (key == "wreck") {
        // Length and width must be positive; height and heading are taken as given.
        if (!ToList(value, 6, v) || !(v[2] > 0.0) || !(v[3] > 0.0)) {
            error = "wreck needs EAST,NORTH,LENGTH,WIDTH,HEIGHT,HEADING: " + value;
            return true;
        }
        s.seabed.Wrecks.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
    } else if (key == "seed") {
        uint64_t seed = 0;
        const char* end = value.data() + value.size();
        auto [p, ec] = std::from_chars(value.data(), end, seed);
        // Parsed here without trimming, so surrounding spaces or a minus sign are rejected; the
        // file loader trims before calling.
        if (value.empty() || ec != std::errc() || p != end) error = "unusable value for seed: " + value;
        else s.Seed = seed;
    } else if (key == "start") {
        double t;
        if (!ToDouble(value, 0.0, 1e11, t)) error = "unusable value for start: " + value;
        else s.StartUnixSeconds = t;
    }
    return true;
}

// Applies lines in order to the Scenario passed in, so the file overrides earlier values and later
// lines override earlier ones. It stops at the first error, prefixed with path:line, and may leave
// s partly updated.
bool LoadScenarioFile(const std::string& path, Scenario& s, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read scenario file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // '#' starts a comment anywhere in the line, and a trailing CR from CRLF files is dropped.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const size_t eq = line.find('=');
        auto trim = [](std::string t) {
            const size_t a = t.find_first_not_of(" \t");
            const size_t b = t.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (eq == std::string::npos) {
            error = where + "expected key = value";
            return false;
        }
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        std::string e;
        if (!SetScenarioValue(s, key, value, e)) {
            error = where + "unknown key " + key;
            return false;
        }
        if (!e.empty()) {
            error = where + e;
            return false;
        }
    }
    return true;
}

// Writes 17 significant digits, so reading the text back gives the same doubles. Field needs a
// non-const Scenario, hence the copy. The start line appears only when set.
std::string ScenarioText(const Scenario& s) {
    std::ostringstream out;
    out.precision(17);
    for (const char* k : kKeys) {
        Scenario copy = s;
        if (double* f = Field(copy, k)) out << k << " = " << *f << "\n";
    }
    for (const Mound& m : s.seabed.Mounds)
        out << "mound = " << m.East << "," << m.North << "," << m.Height << "," << m.Radius << "\n";
    for (const Wreck& w : s.seabed.Wrecks)
        out << "wreck = " << w.East << "," << w.North << "," << w.Length << "," << w.Width << "," << w.Height << ","
            << w.Heading << "\n";
    out << "seed = " << s.Seed << "\n";
    if (s.StartUnixSeconds) out << "start = " << *s.StartUnixSeconds << "\n";
    return out.str();
}

// The seed line is added only when withSeed is true.
std::string ScenarioOptionsHelp(bool withSeed) {
    return R"(Vessel scenario, shared with the other simulator:
  --scenario FILE         read the scenario from FILE, "key = value" lines with
                          the options' names without the dashes (later options
                          override)
  --lat DEG, --lon DEG    start position, negative south and west (59.9, 10.7)
  --heading DEG           heading and course over ground, true (45)
  --speed KNOTS           speed over ground (5)
  --roll-amplitude DEG    roll amplitude, + port up (3); --roll-period S (6.5)
  --pitch-amplitude DEG   pitch amplitude, + bow up (1.5); --pitch-period S (5)
  --heave-amplitude M     heave amplitude, + up (0.4); --heave-period S (8)
  --seabed-depth M        seabed depth below the water line at the start (20)
  --seabed-slope DEG      seabed slope (0)
  --seabed-slope-azimuth DEG
                          direction the seabed deepens towards, true (90, east)
  --mound E,N,H,R         a mound H m high, R m radius at E,N m from the start
  --wreck E,N,L,W,H,HDG   a box L x W x H m at E,N, its length along HDG
  --sonar-x M, --sonar-y M, --sonar-depth M
                          the head's lever arm from the GNSS antenna (forward,
                          starboard) and below the water line, as the
                          program's settings (0, 0, 0)
  --start UNIX-SECONDS    time of the start position (default: program start)
)" + std::string(withSeed ? "  --seed N                the scenario's random seed (1)\n" : "");
}

}  // namespace varnok::scenario
