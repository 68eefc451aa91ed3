/*
 * Turns a pointer position in the main image window into two readout lines, either range and
 * bearing or horizontal and vertical distance, and keeps a measuring line from an anchor point to
 * the pointer. ComputeCursorReadout picks a routine by display type. Each routine measures from
 * the apex that mode draws in the window, converts pixels with the sample spacing and passes the
 * result through ScaleDistance. DrawCursorReadout stores the text and range bin and repaints the
 * panel, and StoreRangeBin then copies that bin into the settings. ToggleMeasurement sets the
 * anchor, DrawMeasurement follows the pointer, and MeasurementDrawing turns that state into what
 * to draw.
 */
#include "imaging/cursor_readout.h"

#include <algorithm>
#include <cmath>

#include "core/host.h"
#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "core/units.h"

namespace varnok {
namespace {

// Keeps the division in Bearing finite when the pointer sits on the apex.
constexpr double kNothing = 0.000001;  // stands in for a zero or negative distance

// Window rectangle of the 1:1 image.
bool InImage(int x, int y) {
    return x >= kMainImageWindowX && x < kMainImageWindowX + kImageWidth && y >= kMainImageWindowY &&
           y < kMainImageWindowY + kImageHeight;
}

bool WaterfallShown(const Settings& s) { return s.DisplayType == kProfileMode && s.ProfileWaterfall == 1; }

// Range offset in image pixels, at 500 pixels to RangeMeters: an offset of 10 at range 50 gives
// 100. A zero range gives 0 rather than a division by zero.
double OffsetPixels(const SonarState& state) {
    const double range = state.range.RangeMeters;
    return range > 0.0 ? state.settings.RangeOffset * 500.0 / range : 0.0;
}

struct Apex {
    int x = 0, y = 0;
};

// A positive offset moves the apex up in linear and profile modes, and down from row 602 in the
// other modes. The waterfall draws at half scale, so its offset is halved.
Apex ApexInWindow(const SonarState& state) {
    const Settings& s = state.settings;
    const double e = OffsetPixels(state);
    const double shift = state.imaging.tables.ProfileCentreShift;
    switch (s.DisplayType) {
        case kLinearMode: return {507, int(60.0 - e)};
        case kProfileMode:
            if (s.ProfileWaterfall == 1) return {int((505.0 + shift) * 0.5 - 28.0), int(61.0 - e / 2.0)};
            return {int(507.0 + shift), int(60.0 - e)};
        default: return {507, int(602.0 + e)};
    }
}

// Table entry of the image pixel under the pointer.
size_t PointedPixel(const SonarState& state, int x, int y) {
    const int dx = state.settings.DisplayType == kPerspectiveMode ? 3 : 2;
    // Clamping keeps a pointer on the window border inside the pixel tables.
    return PixelIndex(std::clamp(x - dx, 0, kImageWidth - 1), std::clamp(y - 60, 0, kImageHeight - 1));
}

int LimitBin(const SonarState& state, double bin) {
    // DataPoints 500 gives last 499, so 612.3 reads 499. Negatives and NaN fail bin > 0 and read
    // 0.
    const int last = std::max(state.settings.DataPoints - 1, 0);
    if (!(bin > 0.0)) return 0;
    return bin >= last ? last : int(bin);
}

// Halving, sound velocity, unit and resolution, in that order.
double ScaleDistance(const SonarState& state, double v, double offset = 0.0) {
    const Settings& s = state.settings;
    if (s.HalfRange == 1) v *= 0.5;
    v *= SoundVelocityInUse(state) / 1500.0;
    // The offset is added after halving and sound-velocity scaling, so it stays in true metres,
    // but it still takes the unit and resolution factors.
    v += offset;
    if (s.Units == kFeet) v *= kFeetPerMetre;
    if (s.Units == kYards) v *= kYardsPerMetre;
    if (s.SampleResolution == 1) v *= 0.1;
    return v;
}

std::string Distance(const SonarState& state, double v, int width) {
    return FormatFixed(v, width, 2) + std::string(UnitSuffix(state.settings.Units));
}

// Bearing of (dx, dy) from the apex, 0 straight up, clockwise, 0..360.
double Bearing(int dx, int dy, double distance) {
    // asin gives the angle from vertical, 0..90, and the quadrant tests turn it into a full
    // bearing with y growing downward: dx 10, dy 10 gives 45, then 135. min guards against
    // rounding just above 1.
    double b = std::asin(std::min(std::abs(dx) / distance, 1.0)) * kDegreesPerRadian;
    const bool right = dx > 0, left = dx < 0, below = dy > 0;
    if (right && below)
        b = 180.0 - b;
    else if (!right && below)
        b = b + 180.0;
    else if (left && !below)
        b = 360.0 - b;
    if (b >= 360.0) b -= 360.0;
    return b;
}

void RangeAndBearing(const SonarState& state, int x, int y, CursorReadout& out) {
    const Settings& s = state.settings;
    const Apex apex = ApexInWindow(state);
    const int dx = x - apex.x, dy = y - apex.y;
    double d = std::sqrt(double(dx) * dx + double(dy) * dy);
    if (d == 0.0) d = kNothing;
    double range = d * state.range.SampleSpacing;
    double bearing = Bearing(dx, dy, d);
    if (s.DisplayType == kProfileMode) {
        // Straight down reads 0, starboard positive.
        bearing = std::fmod(360.0 - (bearing - 180.0), 360.0);
        if (bearing < 0.0) bearing += 360.0;
        if (bearing > 180.0) bearing -= 360.0;
        // The waterfall image is drawn at half scale, so pixel distances count double.
        if (s.ProfileWaterfall == 1) range *= 2.0;
    }
    out.hasRangeBin = true;
    // The bin is the whole pixel distance from the apex.
    out.rangeBin = LimitBin(state, std::trunc(d));
    out.first = Distance(state, ScaleDistance(state, range), 3);
    out.second = FormatFixed(bearing, 5, 1, true) + " Deg";
}

void LinearReadout(const SonarState& state, int x, int y, CursorReadout& out) {
    const Apex apex = ApexInWindow(state);
    double range = (y - apex.y - 1) * double(state.range.SampleSpacing);
    if (!(range > 0.0)) range = kNothing;
    const int beams = state.geometry.BeamCount;
    // Each pixel across is SectorAngle / BeamCount degrees from the apex column, and bearings left
    // of it wrap, so -2.5 becomes 357.5. With no beams the bearing is 0.
    double bearing = beams > 0 ? (x - apex.x) * double(state.geometry.SectorAngle) / beams : 0.0;
    if (bearing < 0.0) bearing += 360.0;
    out.hasRangeBin = true;
    out.rangeBin = LimitBin(state, apex.y - y + 1);
    out.first = Distance(state, ScaleDistance(state, range), 3);
    out.second = FormatFixed(bearing, 5, 1, true) + " Deg";
}

void ProfileHorVer(const SonarState& state, int x, int y, CursorReadout& out) {
    const Settings& s = state.settings;
    const Apex apex = ApexInWindow(state);
    const double m = state.range.SampleSpacing;
    double hor, ver;
    if (s.ProfileWaterfall == 1) {
        hor = 2.0 * (x - apex.x) * m;
        // RangeOffset is taken off here and added back by ScaleDistance, so only the distance
        // beyond the offset is halved and sound-velocity scaled.
        ver = 2.0 * (apex.y - y) * m - s.RangeOffset;
    } else {
        hor = (x - apex.x) * m;
        ver = (apex.y - y + 1) * m - s.RangeOffset;
    }
    out.first = Distance(state, ScaleDistance(state, hor), 5);
    out.second = Distance(state, ScaleDistance(state, ver, s.RangeOffset), 5);
}

void PerspectiveHorVer(const SonarState& state, int x, int y, CursorReadout& out) {
    const DisplayTables& t = state.imaging.tables;
    const size_t at = PointedPixel(state, x, y);
    const double lines = t.LineCount;
    const double sector = state.geometry.SectorAngle;
    const double b = lines > 0 ? (t.PixelLine[at] - lines / 2.0) * sector / lines / kDegreesPerRadian : 0.0;
    // The pixel's sample index is its distance along the beam from the offset radius.
    const double r = t.PixelSample[at];
    const double m = state.range.SampleSpacing;
    const double ver = std::cos(b) * r * m;
    // The horizontal distance counts the offset radius too. Where the vertical distance is 0, both
    // lines read 0 and no offset is added.
    const double hor = ver == 0.0 ? 0.0 : std::sin(b) * (OffsetPixels(state) + r) * m;
    out.first = Distance(state, ScaleDistance(state, hor), 5);
    out.second = Distance(state, ScaleDistance(state, ver, ver != 0.0 ? state.settings.RangeOffset : 0.0), 5);
}

void BeamTestReadout(const SonarState& state, int x, int y, CursorReadout& out) {
    const Settings& s = state.settings;
    const int channel = BeamTestChannel(state, state.imaging.tables.PixelLine[PointedPixel(state, x, y)]);
    // Pixels with no channel leave both lines empty.
    if (channel == 0) return;
    const Apex apex = ApexInWindow(state);
    // Rows above the apex, less the offset, which ScaleDistance adds back after scaling.
    double range = (apex.y - y) * double(state.range.SampleSpacing) - s.RangeOffset;
    if (!(range > 0.0)) range = kNothing;
    out.first = Distance(state, ScaleDistance(state, range, s.RangeOffset), 5);
    out.second = "Beam " + std::to_string(channel);
}

}  // namespace

Rgb ReadoutTextColor(const SonarState& state) {
    return state.settings.Colors == kRevGreyTable ? Rgb{72, 72, 72} : Rgb{216, 216, 216};
}

// Perspective mode always uses this style, and profile mode only with the rectangular grid.
// ReadoutCaption labels these HOR/VER and every other mode RNG/BRG.
bool HorVerStyle(const SonarState& state) {
    const int mode = state.settings.DisplayType;
    return mode == kPerspectiveMode || (mode == kProfileMode && state.imaging.Grid == GridStyle::Rectangular);
}

const char* ReadoutCaption(const SonarState& state, int line) {
    if (HorVerStyle(state)) return line == 0 ? "HOR:" : "VER:";
    return line == 0 ? "RNG:" : "BRG:";
}

CursorReadout ComputeCursorReadout(const SonarState& state, int x, int y) {
    CursorReadout out;
    // Outside the image the readout is empty with inImage false. Display modes without a routine
    // come back inside the image with empty lines.
    if (!InImage(x, y)) return out;
    out.inImage = true;
    const Settings& s = state.settings;
    // While the waterfall is shown, a pointer outside x 21..429 or y 60..330 reads n/a.
    if (WaterfallShown(s) && (x < 21 || x > 429 || y < 60 || y > 330)) {
        out.first = out.second = "n/a";
        return out;
    }
    switch (s.DisplayType) {
        case kSectorMode: RangeAndBearing(state, x, y, out); break;
        case kProfileMode:
            if (HorVerStyle(state))
                ProfileHorVer(state, x, y, out);
            else
                RangeAndBearing(state, x, y, out);
            break;
        case kLinearMode: LinearReadout(state, x, y, out); break;
        case kPerspectiveMode: PerspectiveHorVer(state, x, y, out); break;
        case kBeamTestMode: BeamTestReadout(state, x, y, out); break;
        default: break;
    }
    return out;
}

void DrawCursorReadout(SonarState& state, int x, int y) {
    const CursorReadout r = ComputeCursorReadout(state, x, y);
    CursorReadoutState& cursor = state.imaging.overlays.cursor;
    cursor.First = r.first;
    cursor.Second = r.second;
    // Only the range-and-bearing and linear readouts set a bin, so the other modes keep the last
    // cursor bin.
    if (r.hasRangeBin) state.display.RangeBinCursor = r.rangeBin;
    RequestRepaint(state.host, RepaintArea::Panel);
}

// Takes whatever bin the last DrawCursorReadout left.
void StoreRangeBin(SonarState& state) { state.settings.RangeBin = state.display.RangeBinCursor; }

float MeasuredDistance(const SonarState& state, int x, int y) {
    const int mode = state.settings.DisplayType;
    // Measures in sector and profile images only; other modes return 0.
    if (mode != kSectorMode && mode != kProfileMode) return 0.0f;
    const MeasurementState& m = state.imaging.overlays.measurement;
    const double dx = x - m.AnchorX, dy = y - m.AnchorY;
    // Straight-line pixel distance from the anchor, with no range offset.
    return float(ScaleDistance(state, std::sqrt(dx * dx + dy * dy) * state.range.SampleSpacing));
}

void ToggleMeasurement(SonarState& state, int x, int y) {
    MeasurementState& m = state.imaging.overlays.measurement;
    m.On = !m.On;
    // Switching on anchors at the pointer with a distance of 0. Switching off keeps the old
    // points.
    if (m.On) {
        m.AnchorX = m.PointerX = x;
        m.AnchorY = m.PointerY = y;
        m.Distance = 0.0f;
    }
    RequestRepaint(state.host, RepaintArea::MainImage);
}

void DrawMeasurement(SonarState& state, int x, int y) {
    MeasurementState& m = state.imaging.overlays.measurement;
    // Pointer moves are ignored while measuring is off.
    if (!m.On) return;
    m.PointerX = x;
    m.PointerY = y;
    m.Distance = MeasuredDistance(state, x, y);
    RequestRepaint(state.host, RepaintArea::MainImage);
}

MeasurementOverlay MeasurementDrawing(const SonarState& state, int textHeight) {
    const MeasurementState& m = state.imaging.overlays.measurement;
    MeasurementOverlay o;
    o.anchorX = m.AnchorX;
    o.anchorY = m.AnchorY;
    o.pointerX = m.PointerX;
    o.pointerY = m.PointerY;
    // Black on the reverse grey table, light grey otherwise.
    o.lineColor = state.settings.Colors == kRevGreyTable ? Rgb{0, 0, 0} : Rgb{216, 216, 216};
    o.text = Distance(state, m.Distance, 3);
    o.textCentreX = m.PointerX;
    // Above the pointer, or below it when the pointer is below the anchor.
    o.textTop = m.PointerY > m.AnchorY ? m.PointerY + 26 - textHeight : m.PointerY - 25;
    return o;
}

}  // namespace varnok
