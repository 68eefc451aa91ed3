/*
 * Reads and writes the [Survey] section through one table of keys. Each entry pairs a Read
 * function, which parses and range-checks a value into SurveySettings, with a Write function that
 * formats it back. ApplySurveyLines resets the settings to defaults, then walks the table in order
 * and, for each key, uses the first line whose trimmed name matches in any case; a refused value
 * keeps the default. AppendSurveySection writes every table key in the same order, so a rewrite
 * lists the whole section. IsSurveyKey lets the file loader tell section keys from lines a rewrite
 * drops.
 */
#include "core/survey_settings_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "state/sonar_state.h"
#include "core/survey_names.h"

namespace varnok {
namespace {

// Byte-by-byte comparison ignoring case; strings of different length never match.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips leading and trailing whitespace; a value of spaces only becomes empty.
std::string Trimmed(std::string_view v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return std::string(v);
}

// Accepts only text that strtod consumes whole and that is finite and within [low, high]; "5 m",
// "", "nan" and "inf" are refused and `out` is left unchanged. With 0..90, "90" is accepted and
// "90.5" refused.
bool Number(const std::string& text, double low, double high, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    out = v;
    return true;
}

// %.6g keeps six significant digits, so a value with more digits is written rounded.
std::string Format(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

struct SurveyKey {
    const char* Name;
    std::function<bool(SurveySettings&, const std::string&)> Read;  // false: value refused
    std::function<std::string(const SurveySettings&)> Write;
};

// Builds a key for a double member of SurveySettings through a pointer to member, checked against
// [low, high].
SurveyKey NumberKey(const char* name, double SurveySettings::*field, double low, double high) {
    return {name,
            [field, low, high](SurveySettings& s, const std::string& v) { return Number(v, low, high, s.*field); },
            [field](const SurveySettings& s) { return Format(s.*field); }};
}

// The same for a member of Sigmas; the lower bound is fixed at 0, so a negative standard deviation
// is refused.
SurveyKey SigmaKey(const char* name, double SensorSigmas::*field, double high) {
    return {name,
            [field, high](SurveySettings& s, const std::string& v) { return Number(v, 0.0, high, s.Sigmas.*field); },
            [field](const SurveySettings& s) { return Format(s.Sigmas.*field); }};
}

SurveyKey TextKey(const char* name, std::string SurveySettings::*field) {
    // Text keys accept any value, including an empty one.
    return {name,
            [field](SurveySettings& s, const std::string& v) {
                s.*field = v;
                return true;
            },
            [field](const SurveySettings& s) { return s.*field; }};
}

// The section's keys in the order they are written; others add theirs here.
const std::vector<SurveyKey>& Keys() {
    // Built once, on first use. The order here is both the write order and the order in which keys
    // are read.
    static const std::vector<SurveyKey> keys = {
        {"Order",
         [](SurveySettings& s, const std::string& v) { return ParseIhoOrder(v.c_str(), s.Order); },
         [](const SurveySettings& s) { return std::string(IhoOrderName(s.Order)); }},
        NumberKey("MaxBeamAngle", &SurveySettings::MaxBeamAngleDegrees, 0.0, 90.0),
        {"CRS",
         [](SurveySettings& s, const std::string& v) {
             // An empty value or "UTM" in any case gives CrsEpsg 0, which is written back as
             // "UTM"; any other code is written as "EPSG:n".
             if (v.empty() || SameKey(v, "UTM")) {
                 s.CrsEpsg = 0;
                 return true;
             }
             // "EPSG:32631" and "32631" both give 32631; any other text is refused and the default
             // stays.
             const int epsg = ParseEpsgText(v);
             if (epsg == 0) return false;
             s.CrsEpsg = epsg;
             return true;
         },
         [](const SurveySettings& s) { return s.CrsEpsg ? "EPSG:" + std::to_string(s.CrsEpsg) : std::string("UTM"); }},
        TextKey("SoundVelocityProfile", &SurveySettings::SoundVelocityProfileFile),
        TextKey("TideFile", &SurveySettings::TideFile),
        NumberKey("AntennaHeight", &SurveySettings::AntennaHeight, -100.0, 100.0),
        SigmaKey("RangeSigma", &SensorSigmas::RangeMeters, 10.0),
        SigmaKey("BeamAngleSigma", &SensorSigmas::BeamAngleDegrees, 10.0),
        SigmaKey("RollSigma", &SensorSigmas::RollDegrees, 10.0),
        SigmaKey("PitchSigma", &SensorSigmas::PitchDegrees, 10.0),
        SigmaKey("HeadingSigma", &SensorSigmas::HeadingDegrees, 10.0),
        SigmaKey("RollMountSigma", &SensorSigmas::RollMountDegrees, 10.0),
        SigmaKey("PitchMountSigma", &SensorSigmas::PitchMountDegrees, 10.0),
        SigmaKey("HeadingMountSigma", &SensorSigmas::HeadingMountDegrees, 10.0),
        SigmaKey("HeaveSigma", &SensorSigmas::HeaveMeters, 10.0),
        SigmaKey("HeavePercent", &SensorSigmas::HeavePercent, 100.0),
        SigmaKey("SoundSpeedHeadSigma", &SensorSigmas::SoundSpeedHead, 100.0),
        SigmaKey("SoundSpeedColumnSigma", &SensorSigmas::SoundSpeedColumn, 100.0),
        SigmaKey("DraftSigma", &SensorSigmas::DraftMeters, 10.0),
        SigmaKey("TideSigma", &SensorSigmas::TideMeters, 10.0),
        SigmaKey("LatencySigma", &SensorSigmas::LatencySeconds, 10.0),
        SigmaKey("PositionSigma", &SensorSigmas::PositionMeters, 1000.0),
        SigmaKey("OffsetSigma", &SensorSigmas::OffsetMeters, 10.0),
        NumberKey("SurfaceCell", &SurveySettings::SurfaceCellMeters, 0.05, 1000.0),
        NumberKey("SurfaceMemoryCap", &SurveySettings::SurfaceMemoryCapMegabytes, 16.0, 1048576.0),
    };
    return keys;
}

}  // namespace

bool IsSurveyKey(std::string_view key) {
    // The key is trimmed first, so " Order " counts as a section key.
    const std::string k = Trimmed(key);
    for (const SurveyKey& entry : Keys())
        if (SameKey(k, entry.Name)) return true;
    return false;
}

void ApplySurveyLines(SonarState& state, const SurveyLines& lines, bool sectionPresent) {
    SurveySettings& s = state.survey.settings;
    // Starting from defaults means keys absent from the section get defaults, not values from an
    // earlier load.
    s = SurveySettings{};
    s.Present = sectionPresent;
    for (const SurveyKey& key : Keys()) {
        // Each table key scans all the lines, so the work grows with keys times lines.
        for (const auto& [name, value] : lines) {
            if (!SameKey(Trimmed(name), key.Name)) continue;
            // Read works on a copy, and only a successful read replaces the settings, so a refused
            // value cannot leave a partly written field.
            SurveySettings candidate = s;
            if (key.Read(candidate, Trimmed(value))) s = candidate;
            // The first matching line ends the search even when its value was refused: "Order=9"
            // followed by "Order=1a" leaves the default order.
            break;  // the first line of a key counts
        }
    }
}

void AppendSurveySection(const SonarState& state, std::string& out) {
    const SurveySettings& s = state.survey.settings;
    // Without the section, nothing is appended and the file keeps no [Survey] block.
    if (!s.Present) return;
    out.append("\n[").append(kSurveySection).append("]\n");
    // Every key is written, defaults included, as name=value with no spaces.
    for (const SurveyKey& key : Keys()) out.append(key.Name).append("=").append(key.Write(s)).append("\n");
}

}  // namespace varnok
