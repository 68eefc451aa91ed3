#pragma once
// Survey: the settings of the georeferencing (section "[Survey]" of the
// settings file), the poses of the last pings from which a profile's epoch is
// interpolated, and the soundings of the newest ping.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "state/sounding.h"
#include "state/survey_types.h"

namespace varnok {

inline constexpr int kPoseRingSize = 16;
inline constexpr int kMaxPingSoundings = 600;

struct SurveySettings {
    // Written to the settings file only when it had the section or an operator
    // chose values (the dialog sets it).
    bool Present = false;
    IhoOrder Order = IhoOrder::Special;
    double MaxBeamAngleDegrees = 75.0;
    int CrsEpsg = 0;  // 0: the UTM zone of the first position
    std::string SoundVelocityProfileFile;  // empty: straight rays
    std::string TideFile;                  // empty: depths below the water line
    double AntennaHeight = 0.0;  // m above the water line
    SensorSigmas Sigmas;
    // The gridded surfaces: cell size (--cell overrides it in the converter)
    // and the memory the live surfaces may hold together.
    double SurfaceCellMeters = 1.0;
    double SurfaceMemoryCapMegabytes = 512.0;
};

// One ping's time and pose as the pipeline saw it.
struct PoseEntry {
    SurveyPose Pose;
    bool Used = false;
};

struct SurveyState {
    SurveySettings settings;

    // Kept for the run: loaded files and the CRS chosen at the first position.
    std::shared_ptr<const SoundVelocityProfile> Profile;
    std::shared_ptr<const TideTable> Tide;
    std::string LoadedProfileFile, LoadedTideFile;
    std::string FileProblem;  // why a profile or tide file is not used, for the log
    RunCrs Crs;
    std::string CrsProblem;

    std::array<PoseEntry, kPoseRingSize> Poses{};
    int PoseNewest = -1;  // ring index of the newest ping's pose
    uint64_t PosesPushed = 0;

    // The soundings of the newest ping (the coverage and live surface read them).
    std::array<Sounding, kMaxPingSoundings> Soundings{};
    int SoundingCount = 0;
    uint32_t SoundingPing = 0;  // output ping number they belong to
    uint64_t SoundingsMade = 0;
    uint64_t PingsWithSoundings = 0;
    uint64_t PingsWithoutPosition = 0;  // georeferencing ran, no valid position
    double EpochLagPings = 0;  // lag used for the newest ping
};

}  // namespace varnok
