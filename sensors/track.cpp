/*
 * Keeps the vessel track as UTM points in a ring buffer and turns it into drawing data for the
 * Track Plotter. AppendTrackPosition projects each fix with PositionToUtm and stores the easting
 * negated. It applies the clear and jump rules against the previous point, then writes the entry
 * at WriteIndex, which advances and wraps. PlotCurrentPoint reads the entry just written,
 * recentres the view when that point nears an edge and moves the marker. BuildTrackPlotScene walks
 * the ring from oldest to newest to emit track segments, swath lines and a grid anchored to the
 * newest fix. Both map points through TrackScreenPoint, so changing the origin, scale or pan moves
 * the whole drawing.
 */
#include "sensors/track.h"

#include <GeographicLib/TransverseMercator.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "state/sonar_state.h"
#include "core/units.h"

namespace varnok {
namespace {

constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthingSouth = 10000000.0;
// Range times 0.002 gives metres per coverage column; for example, a 50 m range gives 0.1 m per
// column.
constexpr double kMetresPerColumnPerRangeMetre = 0.002;  // 500 columns span the range
constexpr double kPixelLimit = 1.0e7;  // keeps far-away points representable
// Caps the grid lines per direction, so a tiny step cannot produce a huge list.
constexpr long kMaxGridLines = 2000;

// A positive stored scale wins; otherwise the scale comes from the saved zoom level.
double PlotterScale(const SonarState& state) {
    return state.TrackPlotterScale > 0.0f ? double(state.TrackPlotterScale)
                                          : double(TrackPlotterScaleForZoom(state.settings.TrackPlotterZoom));
}

// NaN and infinities map to 0. Other values are clamped to ±1e7 before the cast truncates toward
// zero, so the int conversion stays in range.
int ToPixel(double v) {
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(v, -kPixelLimit, kPixelLimit));
}

// Also handles negative indices: Wrap(-1) is kTrackEntries - 1.
int Wrap(int index) { return ((index % kTrackEntries) + kTrackEntries) % kTrackEntries; }

// Unlike InitialiseTrack, this leaves the coverage, range, speed, course and heading of each entry
// in place and sets the zone back to 31.
void ClearPositions(TrackState& t) {
    for (TrackEntry& e : t.Entries) {
        e.Northing = 0.0;
        e.NegatedEasting = 0.0;
        e.SwathEnds = {};
        e.Valid = 0;
        e.Zone = 31;
    }
}

// Degrees and whole minutes of a coordinate, minute decimals dropped.
double CutToWholeMinutes(double degrees) {
    const double a = std::fabs(degrees);
    const double whole = std::floor(a);
    // The epsilon keeps rounding error from losing a minute. For 10.7° the fraction times 60
    // computes to 41.99999..., which floors to 42 only with the epsilon.
    const double minutes = std::floor((a - whole) * 60.0 + 1e-9);
    const double cut = whole + minutes / 60.0;
    // The sign is reapplied after cutting the magnitude, so negatives are cut toward zero:
    // -10.7625 becomes -10.75.
    return degrees < 0.0 ? -cut : cut;
}

void RequestPlotterRepaint(SonarState& state) {
    // A repaint is requested only while the plotter window setting is 1.
    if (state.settings.TrackPlotterWindow == 1) RequestRepaint(state.host, RepaintArea::SideWindows);
}

}  // namespace

// Coarser scales get wider spacing; for example, 2 pixels per metre gives 20 m and 0.05 gives 500
// m.
int TrackGridSpacing(double s) {
    if (s >= 4.0) return 10;
    if (s >= 1.5) return 20;
    if (s >= 1.0) return 50;
    if (s >= 0.5) return 100;
    if (s >= 0.1) return 200;
    return 500;
}

int UtmZoneFor(double latitude, double longitude) {
    // Brings the longitude into -180..180 first, so 190 becomes -170, which falls in zone 2.
    double lon = std::fmod(longitude + 180.0, 360.0);
    if (lon < 0.0) lon += 360.0;
    lon -= 180.0;
    // Six-degree zones counted from -180; for example, 3° gives int(183 / 6) + 1 = 31.
    int zone = std::clamp(int((lon + 180.0) / 6.0) + 1, 1, 60);
    // Southern Norway: zone 32 is widened to cover 3..12° E between 56° and 64° N.
    if (latitude >= 56.0 && latitude < 64.0 && lon >= 3.0 && lon < 12.0) zone = 32;
    // Svalbard, 72..84° N: only the odd zones 31, 33, 35 and 37 are used between 0° and 42° E.
    if (latitude >= 72.0 && latitude < 84.0 && lon >= 0.0 && lon < 42.0) {
        if (lon < 9.0)
            zone = 31;
        else if (lon < 21.0)
            zone = 33;
        else if (lon < 33.0)
            zone = 35;
        else
            zone = 37;
    }
    return zone;
}

std::optional<UtmPoint> PositionToUtm(double latitude, double longitude) {
    // Latitudes beyond ±90 and non-finite input give nothing; any finite longitude is accepted and
    // wrapped below.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0) return std::nullopt;
    double lon = std::fmod(longitude + 180.0, 360.0);
    if (lon < 0.0) lon += 360.0;
    lon -= 180.0;
    UtmPoint p;
    p.Zone = UtmZoneFor(latitude, lon);
    double x = 0.0, y = 0.0;
    // Always the transverse Mercator of the zone, also beyond 84° N and 80° S
    // where the UTMUPS class would switch to the polar projection.
    const double centralMeridian = 6.0 * p.Zone - 183.0;
    // The central meridian is 6 × zone − 183, for example 3° for zone 31 and 9° for zone 32;
    // Forward gives x and y relative to that meridian and the equator.
    GeographicLib::TransverseMercator::UTM().Forward(centralMeridian, latitude, lon, x, y);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    p.Easting = x + kFalseEasting;
    // South of the equator y is negative, and the false northing makes it positive.
    p.Northing = latitude < 0.0 ? y + kFalseNorthingSouth : y;
    return p;
}

bool CloseTrackPlotterWithoutGps(SonarState& state) {
    // Acts only in head run mode with the GPS port disabled; the host callback that hides the
    // window may be absent.
    if (state.settings.RunMode != kHeadRunMode || state.settings.ComPortGPSEnable != 0) return false;
    state.settings.TrackPlotterWindow = 0;
    if (state.host.ShowWindow) state.host.ShowWindow("Track Plotter", false);
    return true;
}

void InitialiseTrack(SonarState& state) {
    TrackState& t = state.sensors.track;
    // Whole entries are reset to TrackEntry{}, but HasNewestPosition and the newest latitude and
    // longitude are kept, so the grid stays anchored to the last fix.
    std::fill(t.Entries.begin(), t.Entries.end(), TrackEntry{});
    t.WriteIndex = 0;
    t.PreviousNorthing = 0.0;
    t.PreviousNegatedEasting = 0.0;
    t.JumpCounter = 0;
    t.NewLine = false;
    t.PlottedSinceNewLine = false;
    t.OriginNorthing = 0.0;
    t.OriginNegatedEasting = 0.0;
    t.PanX = 0;
    t.PanY = 0;
    t.MarkerShown = false;
    RequestPlotterRepaint(state);
}

bool AppendTrackPosition(SonarState& state, double latitude, double longitude) {
    const auto utm = PositionToUtm(latitude, longitude);
    if (!utm) return false;
    TrackState& t = state.sensors.track;
    double n = utm->Northing;
    // Easting is stored negated. TrackScreenPoint subtracts it from the origin, which puts larger
    // eastings to the right.
    double e = -utm->Easting;
    t.HasNewestPosition = true;
    t.NewestLatitude = latitude;
    t.NewestLongitude = longitude;

    // After StartNewTrackLine the two entries before the write position are emptied, so no segment
    // joins the old line to the new one. The new point also becomes the jump reference, so it
    // never counts as a jump.
    if (t.NewLine) {
        t.Entries[size_t(Wrap(t.WriteIndex - 1))] = TrackEntry{};
        t.Entries[size_t(Wrap(t.WriteIndex - 2))] = TrackEntry{};
        t.PreviousNorthing = n;
        t.PreviousNegatedEasting = e;
        t.NewLine = false;
        t.PlottedSinceNewLine = false;
    }

    // Differences are truncated to whole metres before the comparison, so a move of 25.9 m counts
    // as 25 and is no jump.
    const double dn = std::fabs(std::trunc(n - t.PreviousNorthing));
    const double de = std::fabs(std::trunc(e - t.PreviousNegatedEasting));
    // A move of more than 5000 m on either axis wipes all positions and recentres the view on the
    // new point, which is still stored below.
    if (dn > kTrackClearDistance || de > kTrackClearDistance) {
        ClearPositions(t);
        t.OriginNorthing = n;
        t.OriginNegatedEasting = e;
        t.PanX = 0;
        t.PanY = 0;
        t.JumpCounter = 0;
        t.PlottedSinceNewLine = false;
        RequestPlotterRepaint(state);
    } else if (dn > kTrackJumpDistance || de > kTrackJumpDistance) {
        ++t.JumpCounter;
        const int limit = state.settings.RunMode == kFileRunMode ? kPlaybackJumpLimit : kLiveJumpLimit;
        if (t.JumpCounter <= limit) {
            n = t.PreviousNorthing;
            e = t.PreviousNegatedEasting;
        } else {
            t.JumpCounter = 0;
        }
    }

    TrackEntry& entry = t.Entries[size_t(Wrap(t.WriteIndex))];
    entry.Northing = n;
    entry.NegatedEasting = e;
    entry.SwathEnds = {};
    entry.Zone = utm->Zone;
    entry.Valid = 1;
    // Coverage, range, speed, course and heading are snapshots taken at append time;
    // ComputeSwathEnds later uses these, not the current values.
    entry.CoverageValid = t.Coverage.CoverageValid;
    entry.RightExtent = t.Coverage.RightExtent;
    entry.LeftExtent = t.Coverage.LeftExtent;
    entry.Range = state.range.RangeMeters;
    entry.Speed = state.sensors.gps.SpeedOverGround;
    entry.Course = state.sensors.gps.CourseOverGround;
    entry.Heading = state.ret.attitude.Heading;

    // After the advance, WriteIndex points at the oldest entry, which the next append overwrites.
    t.WriteIndex = Wrap(t.WriteIndex + 1);
    t.PreviousNorthing = n;
    t.PreviousNegatedEasting = e;
    return true;
}

void StartNewTrackLine(SonarState& state) { state.sensors.track.NewLine = true; }

void SetTrackPlotterZoom(SonarState& state, int zoom) {
    // An out-of-range zoom is clamped, and the scale stored here takes precedence over the zoom
    // lookup in PlotterScale.
    state.settings.TrackPlotterZoom = std::clamp(zoom, 0, kTrackPlotterZoomLevels - 1);
    state.TrackPlotterScale = TrackPlotterScaleForZoom(state.settings.TrackPlotterZoom);
    RequestPlotterRepaint(state);
}

void TrackPlotterClick(SonarState& state, bool leftButton) {
    // Clicks beyond either end are absorbed by the clamp.
    SetTrackPlotterZoom(state, state.settings.TrackPlotterZoom + (leftButton ? 1 : -1));
}

void SetTrackPlotterClientSize(SonarState& state, int width, int height) {
    state.sensors.track.ClientWidth = std::max(width, 0);
    state.sensors.track.ClientHeight = std::max(height, 0);
}

ScreenPoint TrackScreenPoint(const SonarState& state, double northing, double negatedEasting) {
    const TrackState& t = state.sensors.track;
    const double s = PlotterScale(state);
    // The client size is halved in integers, so a 101-pixel width centres at 50.
    const double x = t.ClientWidth / 2 + (t.OriginNegatedEasting - negatedEasting) * s + t.PanX;
    const double y = t.ClientHeight / 2 + (t.OriginNorthing - northing) * s + t.PanY;
    return {ToPixel(x), ToPixel(y)};
}

void ComputeSwathEnds(const SonarState& state, TrackEntry& entry) {
    const double direction =
        (state.settings.SwathCoverageHeading == 0 ? entry.Course : entry.Heading) * kPi / 180.0;
    const double perColumn = double(entry.Range) * kMetresPerColumnPerRangeMetre;
    // Across the direction, positive columns to starboard.
    const double north = -std::sin(direction);
    const double east = std::cos(direction);
    const double right = entry.RightExtent * perColumn;
    const double left = entry.LeftExtent * perColumn;
    // Because the easting is negated, an eastward offset is subtracted from the negated easting.
    entry.SwathEnds = {entry.Northing + right * north, entry.NegatedEasting - right * east,
                       entry.Northing + left * north, entry.NegatedEasting - left * east};
}

bool PlotCurrentPoint(SonarState& state) {
    TrackState& t = state.sensors.track;
    TrackEntry& current = t.Entries[size_t(Wrap(t.WriteIndex - 1))];
    // Nothing is plotted before the first append or after a new line has emptied this slot.
    if (!current.Valid) return false;

    ScreenPoint p = TrackScreenPoint(state, current.Northing, current.NegatedEasting);
    bool fullRedraw = false;
    // Near an edge the view recentres on the newest point and the pan is reset, so the caller must
    // redraw everything.
    if (p.X < kRecentreMargin || p.X >= t.ClientWidth - kRecentreMargin || p.Y < kRecentreMargin ||
        p.Y >= t.ClientHeight - kRecentreMargin) {
        t.OriginNorthing = current.Northing;
        t.OriginNegatedEasting = current.NegatedEasting;
        t.PanX = 0;
        t.PanY = 0;
        p = TrackScreenPoint(state, current.Northing, current.NegatedEasting);
        fullRedraw = true;
    } else if (state.settings.DisplaySwathCoverage == 1 && state.settings.ProfilePointDetection == 1) {
        TrackEntry& previous = t.Entries[size_t(Wrap(t.WriteIndex - 2))];
        if (previous.Valid && previous.CoverageValid == 1) ComputeSwathEnds(state, previous);
    }
    t.MarkerShown = true;
    t.MarkerX = p.X;
    t.MarkerY = p.Y;
    t.PlottedSinceNewLine = true;
    RequestPlotterRepaint(state);
    return fullRedraw;
}

TrackPlotScene BuildTrackPlotScene(SonarState& state) {
    TrackState& t = state.sensors.track;
    const Settings& settings = state.settings;
    const double s = PlotterScale(state);
    TrackPlotScene scene;
    scene.Width = t.ClientWidth;
    scene.Height = t.ClientHeight;
    scene.GridSpacing = TrackGridSpacing(s);
    char label[32];
    // Gives text such as "20 M/DIV".
    std::snprintf(label, sizeof label, "%d M/DIV", scene.GridSpacing);
    scene.Label = label;

    const bool swaths = settings.DisplaySwathCoverage == 1 && settings.ProfilePointDetection == 1;
    // Oldest to newest; the newest entry has no next one.
    for (int k = 0; k < kTrackEntries - 1; ++k) {
        const int i = Wrap(t.WriteIndex + k);
        const int next = Wrap(i + 1);
        if (next == t.WriteIndex) break;
        TrackEntry& e = t.Entries[size_t(i)];
        const TrackEntry& n = t.Entries[size_t(next)];
        // Empty slots, left by InitialiseTrack, ClearPositions or a new line, split the track into
        // separate pieces.
        if (!e.Valid || !n.Valid) continue;
        const ScreenPoint from = TrackScreenPoint(state, e.Northing, e.NegatedEasting);
        const ScreenPoint to = TrackScreenPoint(state, n.Northing, n.NegatedEasting);
        // Segments whose ends fall on the same pixel are skipped, and so is their swath line.
        if (from == to) continue;
        if (swaths && e.CoverageValid == 1) {
            ComputeSwathEnds(state, e);
            scene.Swaths.push_back({TrackScreenPoint(state, e.SwathEnds[0], e.SwathEnds[1]),
                                    TrackScreenPoint(state, e.SwathEnds[2], e.SwathEnds[3]), kSwathBlue, 1, false});
        }
        scene.Track.push_back({from, to, kTrackGreen, 3, false});
    }

    const int w = t.ClientWidth;
    const int h = t.ClientHeight;
    // The grid is anchored to the newest fix cut to whole minutes. Its lines pass through a
    // whole-minute point and stay put while the fix stays within the same minute.
    const auto anchor = t.HasNewestPosition ? PositionToUtm(CutToWholeMinutes(t.NewestLatitude),
                                                           CutToWholeMinutes(t.NewestLongitude))
                                            : std::nullopt;
    const double step = scene.GridSpacing * s;
    if (anchor && w > 2 && h > 2 && step > 0.0) {
        const double baseY = h / 2 + (t.OriginNorthing - anchor->Northing) * s + t.PanY;
        // Adding Easting to the negated origin gives E − E0, the same mapping TrackScreenPoint
        // uses.
        const double baseX = w / 2 + (t.OriginNegatedEasting + anchor->Easting) * s + t.PanX;
        // Row k lies at baseY − k·step, and the bounds keep y between 1 and h−2. For example, with
        // baseY 300, step 50 and h 402, rows −2..5 give y from 400 up to 50.
        const double firstRow = std::ceil((baseY - (h - 2)) / step), lastRow = std::floor((baseY - 1) / step);
        const double firstColumn = std::ceil((1 - baseX) / step), lastColumn = std::floor((w - 2 - baseX) / step);
        // If the bounds are not finite, or would need too many lines, that direction is skipped
        // entirely.
        if (std::isfinite(firstRow) && std::isfinite(lastRow) && lastRow - firstRow < kMaxGridLines) {
            for (double k = firstRow; k <= lastRow; k += 1.0) {
                const int y = ToPixel(baseY - k * step);
                scene.Grid.push_back({{1, y}, {w - 2, y}, kGridGrey, 1, true});
            }
        }
        if (std::isfinite(firstColumn) && std::isfinite(lastColumn) && lastColumn - firstColumn < kMaxGridLines) {
            for (double k = firstColumn; k <= lastColumn; k += 1.0) {
                const int x = ToPixel(baseX + k * step);
                scene.Grid.push_back({{x, 1}, {x, h - 2}, kGridGrey, 1, true});
            }
        }
    }

    // The marker is the position stored by the last PlotCurrentPoint.
    scene.MarkerShown = t.MarkerShown;
    scene.Marker = {t.MarkerX, t.MarkerY};
    return scene;
}

}  // namespace varnok
