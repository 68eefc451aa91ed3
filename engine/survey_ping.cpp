#include "engine/survey_ping.h"

#include <algorithm>
#include <cmath>

#include "beamforming/ping_averaging.h"
#include "core/units.h"
#include "core/event_log.h"
#include "core/timing.h"
#include "state/sonar_state.h"
#include "survey/georeference.h"
#include "survey/window_edge.h"

namespace varnok {
namespace {

constexpr double kKnots = 1852.0 / 3600.0;
constexpr int kGpsAgeLimitSeconds = 3;  // older positions are not used
// The last part of the sampled window where a point may be the centre of an
// echo the window cut short (or the side lobes of nearer seabed): a point or
// a seabed continued from the inner beams there, and every beam outward of
// it, is not accepted.
constexpr double kWindowEndFraction = 0.05;

double TimeOf(const UtcTime& t) {
    return UtcSeconds(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second + 0.001 * t.Millisecond);
}

SurveyPose PoseOfNewestPing(const SonarState& state) {
    const bool playback = state.settings.RunMode == kFileRunMode;
    const GpsState& gps = state.sensors.gps;
    const AttitudeOutputs& a = state.ret.attitude;
    const uint8_t flags = state.navigation.attitude.AttitudeFlags;
    SurveyPose p;
    p.TimeUtc = TimeOf(ReturnTimeStamp(state).Time);
    p.PositionValid = gps.FixParsed && (playback || gps.GPSAge <= kGpsAgeLimitSeconds) &&
                      std::isfinite(gps.LatitudeDegrees) && std::isfinite(gps.LongitudeDegrees) &&
                      std::fabs(gps.LatitudeDegrees) <= 90.0 && std::fabs(gps.LongitudeDegrees) <= 180.0 &&
                      !(gps.LatitudeDegrees == 0.0 && gps.LongitudeDegrees == 0.0);
    p.Latitude = gps.LatitudeDegrees;
    p.Longitude = gps.LongitudeDegrees;
    p.RollDegrees = a.Roll;
    p.PitchDegrees = a.Pitch;
    p.HeadingValid = (flags & 0x01) != 0 || gps.GPSHeadingValid;
    // Without a heading the course over ground stands in, with a wide uncertainty.
    p.HeadingDegrees = p.HeadingValid ? a.Heading : gps.CourseOverGround;
    p.HeaveMeters = state.sensors.motion.HeaveValid ? state.sensors.motion.Heave : 0.0f;
    const bool steered = state.settings.DisplayType == kProfileMode && state.settings.RollCorrection == 1;
    p.SteerRollDegrees = steered ? state.beams.RollCorrectionAngle : 0.0f;
    p.FixQuality = playback ? 0 : gps.FixQuality;
    p.Hdop = gps.HorizontalDilution;
    p.SpeedMps = gps.SpeedOverGround * kKnots;
    return p;
}

double Wrap360(double h) {
    h = std::fmod(h, 360.0);
    return h < 0 ? h + 360.0 : h;
}

SurveyPose Between(const SurveyPose& older, const SurveyPose& newer, double w) {
    // w = 0: older, 1: newer.
    const auto mix = [w](double a, double b) { return a + w * (b - a); };
    SurveyPose p = w >= 0.5 ? newer : older;
    p.TimeUtc = mix(older.TimeUtc, newer.TimeUtc);
    p.PositionValid = older.PositionValid && newer.PositionValid;
    p.Latitude = mix(older.Latitude, newer.Latitude);
    p.Longitude = mix(older.Longitude, newer.Longitude + 360.0 * std::round((older.Longitude - newer.Longitude) / 360.0));
    p.RollDegrees = mix(older.RollDegrees, newer.RollDegrees);
    p.PitchDegrees = mix(older.PitchDegrees, newer.PitchDegrees);
    double dh = newer.HeadingDegrees - older.HeadingDegrees;
    dh -= 360.0 * std::round(dh / 360.0);
    p.HeadingDegrees = Wrap360(older.HeadingDegrees + w * dh);
    p.HeaveMeters = mix(older.HeaveMeters, newer.HeaveMeters);
    p.SteerRollDegrees = mix(older.SteerRollDegrees, newer.SteerRollDegrees);
    p.SpeedMps = mix(older.SpeedMps, newer.SpeedMps);
    const double dt = newer.TimeUtc - older.TimeUtc;
    if (dt > 1e-3) {
        p.RollRate = (newer.RollDegrees - older.RollDegrees) / dt;
        p.HeaveRate = (newer.HeaveMeters - older.HeaveMeters) / dt;
    }
    return p;
}

const SurveyPose* PoseBack(const SurveyState& s, int back) {
    if (s.PoseNewest < 0 || back < 0 || uint64_t(back) >= s.PosesPushed || back >= kPoseRingSize) return nullptr;
    return &s.Poses[size_t((s.PoseNewest - back + kPoseRingSize) % kPoseRingSize)].Pose;
}

// The pose `lag` pings behind the newest, between two pings for a fractional lag.
SurveyPose PoseAtLag(const SurveyState& s, double lag) {
    lag = std::clamp(lag, 0.0, double(kPoseRingSize - 1));
    const int back = int(std::floor(lag));
    const double w = lag - back;
    const SurveyPose* newer = PoseBack(s, back);
    if (!newer) return *PoseBack(s, int(std::min<uint64_t>(s.PosesPushed - 1, kPoseRingSize - 1)));
    const SurveyPose* older = PoseBack(s, back + 1);
    if (!older) older = newer;
    // At a whole lag the ping's own pose, with the rates towards the ping before.
    if (w == 0.0) {
        SurveyPose p = Between(*older, *newer, 1.0);
        p.PositionValid = newer->PositionValid;
        return p;
    }
    return Between(*older, *newer, 1.0 - w);
}

void EnsureCrs(SonarState& state, const SurveyPose& pose) {
    SurveyState& s = state.survey;
    if (s.Crs.Valid() || !s.CrsProblem.empty()) return;
    const int epsg = s.settings.CrsEpsg > 0 ? s.settings.CrsEpsg : UtmEpsgFor(pose.Latitude, pose.Longitude);
    std::string error;
    if (!MakeRunCrs(epsg, s.Crs, error)) {
        s.CrsProblem = error;
        LogEvent("survey", "no soundings: " + error);
        return;
    }
    LogEvent("survey", "soundings in " + s.Crs.Name + " (EPSG:" + std::to_string(s.Crs.Epsg) + "), depths " +
                           (s.Tide ? "below chart datum (tide " + s.LoadedTideFile + ")" : "below the water line"));
}

}  // namespace

bool LoadSurveyFiles(SonarState& state, std::string& error) {
    SurveyState& s = state.survey;
    const SurveySettings& set = s.settings;
    bool ok = true;
    if (set.SoundVelocityProfileFile != s.LoadedProfileFile) {
        s.LoadedProfileFile = set.SoundVelocityProfileFile;
        s.Profile.reset();
        if (!set.SoundVelocityProfileFile.empty()) {
            auto profile = std::make_shared<SoundVelocityProfile>();
            std::string problem;
            if (ReadSoundVelocityProfile(set.SoundVelocityProfileFile, *profile, problem))
                s.Profile = profile;
            else {
                error = problem;
                ok = false;
            }
        }
    }
    if (set.TideFile != s.LoadedTideFile) {
        s.LoadedTideFile = set.TideFile;
        s.Tide.reset();
        if (!set.TideFile.empty()) {
            auto tide = std::make_shared<TideTable>();
            std::string problem;
            if (ReadTideTable(set.TideFile, *tide, problem))
                s.Tide = tide;
            else {
                error = error.empty() ? problem : error + "; " + problem;
                ok = false;
            }
        }
    }
    return ok;
}

void ComputePingSoundings(SonarState& state) {
    SurveyState& s = state.survey;
    s.SoundingCount = 0;
    s.SoundingPing = state.pipeline.OutputPingCounter + 1;  // the number the outputs give this ping

    s.PoseNewest = (s.PoseNewest + 1) % kPoseRingSize;
    s.Poses[size_t(s.PoseNewest)] = PoseEntry{PoseOfNewestPing(state), true};
    ++s.PosesPushed;

    // Files named by the settings (a dialog or the settings file) are read once.
    if (s.settings.SoundVelocityProfileFile != s.LoadedProfileFile || s.settings.TideFile != s.LoadedTideFile) {
        std::string problem;
        if (!LoadSurveyFiles(state, problem)) {
            s.FileProblem = problem;
            LogEvent("survey", "not used: " + problem);
        }
    }

    s.EpochLagPings = ProfileEpochLagPings(state);
    const SurveyPose pose = PoseAtLag(s, s.EpochLagPings);
    if (!pose.PositionValid) {
        ++s.PingsWithoutPosition;
        return;
    }
    EnsureCrs(state, pose);
    if (!s.Crs.Valid()) return;

    SurveyRun run;
    run.Crs = &s.Crs;
    run.Profile = s.Profile.get();
    run.Tide = s.Tide.get();
    run.Sigmas = s.settings.Sigmas;
    run.Order = s.settings.Order;
    run.MaxBeamAngleDegrees = s.settings.MaxBeamAngleDegrees;
    const Settings& detection = state.settings;
    // First Return's points are leading edges: their bias rides on the
    // uncertainty, from the receive array's main lobe (λ / (N d)).
    const double aperture = double(state.geometry.ChannelCount) * double(state.geometry.ElementSpacing);
    if (detection.ProfilePointFilter == 0 && aperture > 0.0 && state.geometry.FrequencyHz > 0.0f)
        run.FirstReturnNullSine = double(detection.SoundVelocityMeters) / double(state.geometry.FrequencyHz) / aperture;

    const Settings& set = state.settings;
    SurveyInstallation inst;
    inst.X = set.SonarXOffsetMeters;
    inst.Y = set.SonarYOffsetMeters;
    inst.Depth = set.SonarDepthMeters;
    inst.RollOffsetDegrees = set.RollOffset;
    inst.PitchOffsetDegrees = set.PitchOffset;
    inst.HeadingOffsetDegrees = set.HeadingOffset;
    inst.AntennaHeight = s.settings.AntennaHeight;
    if (set.RunMode == kFileRunMode) {
        // The recording's head offsets, as the outputs carry them.
        const FileValues& file = state.recording.playback.file;
        inst.X = file.XOffset;
        inst.Y = file.YOffset;
        inst.Depth = file.DepthOffset;
    }

    const int n = std::max(set.DataPoints, 1);
    const double spacing = double(state.range.RangeMeters) / n;  // head metres per sample, at 1500 m/s
    const double c = set.SoundVelocityMeters;
    SurveyPingFrame frame;
    PrepareSurveyPing(run, inst, pose, c, spacing * c / 1500.0, frame);
    if (!frame.Valid) {
        ++s.PingsWithoutPosition;
        return;
    }

    const ProfilePoints& points = state.points;
    const int beams = std::clamp(points.PointRecordCount, 0, kMaxPingSoundings);
    const double echoCentre = 0.25 * 1500.0 * set.PulseLength * 1e-6;
    // Beams whose seabed lies beyond the window: their points are side lobes.
    WindowEdgeBeam fan[kMaxPingSoundings];
    uint8_t beyond[kMaxPingSoundings];
    for (int beam = 0; beam < beams; ++beam) {
        const int working = std::clamp(beam + state.beams.fan.BeamMargin, 0, kMaxWorkingBeams - 1);
        const double sample = points.ProfileSample[size_t(beam)];
        fan[beam].AngleRadians = state.beams.fan.BeamAngle[size_t(working)];
        fan[beam].Range = sample > 0.0 ? sample * spacing + set.RangeOffset : 0.0;
        fan[beam].FarRange = fan[beam].Range * LeadingEdgeAxisFactor(fan[beam].AngleRadians, run.FirstReturnNullSine);
    }
    const double windowEnd = n * spacing + set.RangeOffset;
    FindWindowEdges(fan, beams, windowEnd - kWindowEndFraction * n * spacing, beyond);
    int count = 0;
    for (int i = 0; i < beams; ++i) {
        const int beam = beams - 1 - i;  // records run from the last displayed beam
        const double sample = points.ProfileSample[size_t(beam)];
        if (!(sample > 0.0)) continue;
        // The head times its samples at 1500 m/s; the detection reports the
        // centre of the echo, a quarter of the pulse (c τ / 4) past the seabed.
        const double oneWayTime = (sample * spacing + set.RangeOffset - echoCentre) / 1500.0;
        Sounding& out = s.Soundings[size_t(count)];
        // The fan's angle of the displayed beam, positive to starboard (the
        // point record's angle field counts the other way).
        const int working = std::clamp(beam + state.beams.fan.BeamMargin, 0, kMaxWorkingBeams - 1);
        const double angle = state.beams.fan.BeamAngle[size_t(working)] * (180.0 / kPi);
        if (!GeoreferenceBeam(run, frame, oneWayTime, angle, out)) continue;
        out.Ping = s.SoundingPing;
        out.Beam = beam;
        out.Intensity = float(points.PointRecords[size_t(i)].Intensity);
        if (beyond[beam]) out.Accepted = false;
        ++count;
    }
    s.SoundingCount = count;
    s.SoundingsMade += uint64_t(count);
    ++s.PingsWithSoundings;
}

}  // namespace varnok
