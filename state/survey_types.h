#pragma once
// The plain types of the survey state: the IHO order chosen, the sensors'
// standard deviations, the pose of a profile's epoch and the run's CRS. The
// survey kernel (survey/) computes with them.

#include <memory>
#include <string>

namespace varnok {

enum class IhoOrder { Exclusive = 0, Special = 1, Order1a = 2, Order1b = 3, Order2 = 4 };

// Standard deviations (1 σ) of the sensors, the survey settings.
struct SensorSigmas {
    double RangeMeters = 0.03;        // detection, on top of the sampling
    // Beam pointing: where within the beam's footprint the detection falls,
    // at nadir; it grows with the footprint, by 1 + 0.2 tan²θ. 0.28° matches
    // Bottom Following on the simulated head's 16-element beams (measured by
    // the survey scene test); set it from a reference surface for a real head.
    double BeamAngleDegrees = 0.28;
    double RollDegrees = 0.02;
    double PitchDegrees = 0.02;
    double HeadingDegrees = 0.1;
    double RollMountDegrees = 0.01;   // what the patch test left
    double PitchMountDegrees = 0.01;
    double HeadingMountDegrees = 0.02;
    double HeaveMeters = 0.05;        // or HeavePercent of the heave, the larger
    double HeavePercent = 5.0;
    double SoundSpeedHead = 0.5;      // m/s at the head (steering)
    double SoundSpeedColumn = 1.0;    // m/s, mean of the water column
    double DraftMeters = 0.02;        // head depth below the water line
    double TideMeters = 0.02;         // only when a tide table is used
    double LatencySeconds = 0.001;
    double PositionMeters = 0.10;     // when no fix quality is known (recordings)
    double OffsetMeters = 0.01;       // each lever-arm component
};

// The pose of the epoch a profile represents.
struct SurveyPose {
    double TimeUtc = 0;  // seconds since 1970 UTC
    bool PositionValid = false;
    double Latitude = 0, Longitude = 0;  // antenna, WGS 84 degrees
    double RollDegrees = 0;   // as applied: sensor + RollOffset; + port up
    double PitchDegrees = 0;  // as applied: sensor + PitchOffset; + bow up
    double HeadingDegrees = 0;  // true, declination applied where the program applies it
    double HeaveMeters = 0;   // + up
    double SteerRollDegrees = 0;  // the beams were steered by this roll (0: not stabilised)
    int FixQuality = 0;
    double Hdop = 0;
    double SpeedMps = 0;
    double RollRate = 0;   // degrees per second
    double HeaveRate = 0;  // m/s
    bool HeadingValid = true;
};

struct RunCrsImpl;

struct RunCrs {
    int Epsg = 0;
    std::string Name;  // "WGS 84 / UTM zone 31N"
    std::string Wkt;   // WKT2 of the projected CRS
    bool Utm = false;  // projected per ping by GeographicLib
    int Zone = 0;
    bool North = true;
    std::shared_ptr<RunCrsImpl> Impl;  // other CRSs: a PROJ transformation
    bool Valid() const { return Epsg != 0; }
};

// Read from files by the survey kernel (survey/sound_velocity_profile.h, survey/tide.h).
struct SoundVelocityProfile;
struct TideTable;

}  // namespace varnok
