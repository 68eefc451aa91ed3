/*
 * Draws each display mode's grid overlay into MainImage: rings or lines, fan edges, and range
 * labels in a built-in digit font. It also supplies the scales and texts that go with the grid:
 * ring spacing in pixels, label step, range text, and the Beam Test channel of a line. DrawGrid
 * dispatches on DisplayType, and every point goes through Put, which drops points outside the
 * image. The sector-like grids and the detection window read OffsetPixels, ProfileCentreShift and
 * the row spans from the display tables, so those must be built first. In Profile, the detection
 * window turns the minimum and maximum depth settings into image rows and draws them inside the
 * spans; dragging either line writes its setting back.
 */
#include "imaging/grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/range_table.h"
#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/profile_drawing.h"
#include "imaging/waterfall.h"
#include "core/units.h"
#include "core/truncation.h"

namespace varnok {
namespace {

// Palette index used for the detection window's hatching and dotted lines.
constexpr uint8_t kDetectionWindowIndex = 56;
constexpr int kRingCount = 5;
// Hatch diagonals start every 30 columns and move one column right per row. Starting at -1015
// includes the diagonals that enter through the left border.
constexpr int kHatchSpacing = 30;
constexpr int kHatchFirstColumn = -1015;
// The same 9-column slot width that the Beam Test tables use.
constexpr int kBeamTestSlotWidth = 9;
constexpr int kBeamTestFirstColumn = kApexColumn - 288;  // column of display line 0
constexpr int kBeamTestLabelBottom = 40;  // channel digits end just above the top line (row 41)

// Each glyph has 16 rows of 8 bits, with the leftmost pixel in the top bit, and advances 8
// columns; the point advances only 4.
constexpr GridGlyph kDigits[10] = {
    {{0x00, 0x00, 0x00, 0x3c, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3c, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x18, 0x78, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x3c, 0x66, 0x66, 0x06, 0x0c, 0x18, 0x30, 0x60, 0x60, 0x7e, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x3c, 0x66, 0x06, 0x06, 0x1c, 0x06, 0x06, 0x06, 0x66, 0x3c, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x06, 0x0e, 0x1e, 0x1e, 0x36, 0x36, 0x66, 0x7e, 0x06, 0x06, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x7e, 0x60, 0x60, 0x60, 0x7c, 0x66, 0x06, 0x06, 0x66, 0x3c, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x3c, 0x66, 0x60, 0x60, 0x7c, 0x66, 0x66, 0x66, 0x66, 0x3c, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x7e, 0x06, 0x0c, 0x0c, 0x18, 0x18, 0x18, 0x30, 0x30, 0x30, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x3c, 0x66, 0x66, 0x66, 0x3c, 0x66, 0x66, 0x66, 0x66, 0x3c, 0x00, 0x00, 0x00}, 8},
    {{0x00, 0x00, 0x00, 0x3c, 0x66, 0x66, 0x66, 0x66, 0x3e, 0x06, 0x06, 0x66, 0x3c, 0x00, 0x00, 0x00}, 8},
};
constexpr GridGlyph kPoint = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0x60, 0, 0, 0}, 4};

// Truncation toward zero as the pixel rounding uses it; far-off values only
// need to land outside the image.
bool InImage(int column, int row) { return column >= 0 && column < kImageWidth && row >= 0 && row < kImageHeight; }

// Points outside the image are not written, so figures may run past the borders.
void Put(ZeroedBuffer<uint8_t>& image, int column, int row, uint8_t index) {
    if (InImage(column, row)) image[PixelIndex(column, row)] = index;
}

// A point of the overlay: column trunc(x + 0.5), row trunc(y + 0.5).
void PutPoint(ZeroedBuffer<uint8_t>& image, double x, double y, uint8_t index) {
    Put(image, TruncateOrFarOff(x + 0.5), TruncateOrFarOff(y + 0.5), index);
}

// Tests against the render spans: the last row is never inside, and RowEnd itself is excluded.
bool InsideSpan(const DisplayTables& t, int column, int row) {
    if (row < 0 || row >= kImageHeight - 1) return false;
    return column >= t.RowStart[size_t(row)] && column < t.RowEnd[size_t(row)] && column >= 0 && column < kImageWidth;
}

// Half range has its own label steps and texts, but only at the head's smallest range.
bool HalfRangeAtSmallest(const SonarState& state) {
    return state.settings.HalfRange == 1 && state.settings.Range == state.head.MinRangeIndex;
}

// Ring 0, the near edge, is drawn and labelled only when a range offset is set.
int FirstRing(const SonarState& state) { return state.settings.RangeOffset != 0 ? 0 : 1; }

// Geometry shared by the sector-like figures: a point at radius d and angle
// `deg` from the centre line of the fan.
struct Fan {
    double apexColumn = kApexColumn;
    double e = 0.0;
    bool profile = false;
    double tilt = 0.0;  // degrees, Profile only

    // Angles are degrees from the fan's centre line, positive to the right; Profile adds the tilt.
    double Column(double d, double deg) const {
        const double a = (profile ? tilt + deg : deg) * kRadiansPerDegree;
        return apexColumn + d * std::sin(a);
    }
    // Sector rows grow upward and Profile rows downward. Example: with e = 100 at angle 0, d = 100
    // gives the apex row in Sector and row 0 in Profile, so the near edge stays in place, as in
    // the tables.
    double Row(double d, double deg) const {
        const double a = (profile ? tilt + deg : deg) * kRadiansPerDegree;
        return profile ? d * std::cos(a) - e : e + kApexRow - d * std::cos(a);
    }
};

Fan MakeFan(const SonarState& state, bool profile) {
    Fan fan;
    fan.e = state.imaging.tables.OffsetPixels;
    fan.profile = profile;
    if (profile) {
        fan.apexColumn = kApexColumn + state.imaging.tables.ProfileCentreShift;
        fan.tilt = state.settings.ProfileTiltAngle;
    }
    return fan;
}

void DrawRay(ZeroedBuffer<uint8_t>& image, const Fan& fan, double deg, double from, double to, double step, uint8_t c) {
    for (double d = from; d < to; d += step) PutPoint(image, fan.Column(d, deg), fan.Row(d, deg), c);
}

void DrawArc(ZeroedBuffer<uint8_t>& image, const Fan& fan, double radius, double firstDeg, int points, double stepDeg,
             uint8_t c) {
    for (int n = 0; n < points; ++n) {
        const double deg = firstDeg + n * stepDeg;
        PutPoint(image, fan.Column(radius, deg), fan.Row(radius, deg), c);
    }
}

void DrawSectorGrid(SonarState& state) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const uint8_t c = GridColorIndex(state);
    const double f = RingStepPixels(state);
    const double s = state.geometry.SectorAngle;
    const Fan fan = MakeFan(state, false);
    const double e = fan.e;

    // The centre line runs from the apex up five ring spacings.
    for (int row = kApexRow; row > kApexRow - kRingCount * f; --row) Put(image, kApexColumn, row, c);
    DrawRay(image, fan, -s / 2.0, e, e + kRingCount * f, 1.0, c);
    DrawRay(image, fan, s / 2.0, e, e + kRingCount * f, 1.0, c);
    // Each ring's radius is e plus k spacings, truncated. Twenty points per degree, 0.05 degree
    // apart, cover the whole sector.
    for (int k = FirstRing(state); k <= kRingCount; ++k)
        DrawArc(image, fan, TruncateOrFarOff(e + k * f), -s / 2.0, int(20.0 * s), 0.05, c);

    const double step = GridLabelStep(state);
    const double offset = state.settings.RangeOffset;
    const double left = -s / 2.0 * kRadiansPerDegree, right = s / 2.0 * kRadiansPerDegree;
    // Labels are placed i × f from the apex, without e, and show the range i × step + offset.
    auto label = [&](int i, double a, LabelAlign align) {
        const int x = TruncateOrFarOff(kApexColumn + i * f * std::sin(a) + 0.5);
        const int y = TruncateOrFarOff(kApexRow - i * f * std::cos(a) + 0.5);
        DrawGridLabel(state, x, y, align, GridLabelText(state, i * step + offset));
    };
    // With a range offset the labels run up the centre line, where ring 0 is the near edge.
    for (int i = FirstRing(state); i <= kRingCount; ++i) label(i, state.settings.RangeOffset != 0 ? 0.0 : left, LabelAlign::Right);
    if (state.settings.RangeOffset == 0)
        for (int i = 1; i <= kRingCount; ++i) label(i, right, LabelAlign::Left);
}

void DrawProfileCircularGrid(SonarState& state) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const uint8_t c = GridColorIndex(state);
    const double f = RingStepPixels(state);
    const double s = state.geometry.SectorAngle;
    const Fan fan = MakeFan(state, true);
    const double e = fan.e;

    // Adds a centre ray at the tilt angle; the Sector grid draws its centre line as a plain column
    // instead.
    DrawRay(image, fan, 0.0, e, e + kRingCount * f, 1.0, c);
    DrawRay(image, fan, -s / 2.0, e, e + kRingCount * f, 1.0, c);
    DrawRay(image, fan, s / 2.0, e, e + kRingCount * f, 1.0, c);
    for (int k = FirstRing(state); k <= kRingCount; ++k)
        DrawArc(image, fan, TruncateOrFarOff(e + k * f), -s / 2.0, int(20.0 * s), 0.05, c);

    const double step = GridLabelStep(state);
    const int offset = state.settings.RangeOffset;
    // With an offset, the labels run down the apex column, 6 rows below each ring row, starting at
    // ring 0.
    if (offset != 0) {
        const int column = TruncateOrFarOff(fan.apexColumn + 0.5);
        for (int i = 0; i <= kRingCount; ++i)
            DrawGridLabel(state, column, TruncateOrFarOff(i * f + 0.5) + 6, LabelAlign::Right, GridLabelText(state, i * step + offset));
        return;
    }
    // Labels sit just above the ring, outside the fan on either edge.
    const Fan unshifted = [&] {
        Fan u = fan;
        u.e = 0.0;
        return u;
    }();
    // Labels are placed as for a fan without offset, 16 rows above the ring point on each edge.
    for (int i = 1; i <= kRingCount; ++i) {
        const std::string text = GridLabelText(state, i * step);
        DrawGridLabel(state, TruncateOrFarOff(unshifted.Column(i * f, -s / 2.0) + 0.5), TruncateOrFarOff(unshifted.Row(i * f, -s / 2.0) + 0.5) - 16,
                      LabelAlign::Right, text);
        DrawGridLabel(state, TruncateOrFarOff(unshifted.Column(i * f, s / 2.0) + 0.5), TruncateOrFarOff(unshifted.Row(i * f, s / 2.0) + 0.5) - 16,
                      LabelAlign::Left, text);
    }
}

void DrawProfileRectangularGrid(SonarState& state) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const uint8_t c = GridColorIndex(state);
    const double f = RingStepPixels(state);
    const double s = state.geometry.SectorAngle;
    const Fan fan = MakeFan(state, true);
    const double e = fan.e;
    const int c0 = kApexColumn + state.imaging.tables.ProfileCentreShift;
    const bool waterfall = state.settings.ProfileWaterfall == 1;
    // The half-size copy of the waterfall layout ORs pixel pairs: sparser dashes stay dashed.
    const int o = waterfall ? 8 : 4;
    const int mask = waterfall ? 2 : 1;

    // Dashed horizontal lines at each ring row, running five spacings either side of the apex
    // column; only columns with the mask bit set are drawn.
    for (int i = 0; i <= kRingCount; ++i) {
        const int row = TruncateOrFarOff(i * f);
        for (int column = TruncateOrFarOff(kApexColumn - kRingCount * f + 2); column <= kApexColumn + kRingCount * f - 2; ++column)
            if ((column & mask) != 0) Put(image, column, row, c);
    }
    // Vertical dashed lines every f columns both ways from the shifted apex column c0. With f
    // below 1 the truncated step would not grow, so the loop stops after the centre line.
    for (int step = 0; step < kImageWidth - 1; step = TruncateOrFarOff(step + f)) {
        for (int row = 0; row <= kRingCount * f; ++row) {
            if ((row & mask) == 0) continue;
            Put(image, c0 - step, row, c);
            Put(image, c0 + step, row, c);
        }
        if (f < 1.0) break;
    }
    // The edges are dotted every o pixels. The arc has trunc(2.5 s) + 1 points, o × 0.1 degree
    // apart; for o = 4 and 120 degrees that is 301 points 0.4 degree apart.
    DrawRay(image, fan, -s / 2.0, e, e + kRingCount * f, o, c);
    DrawRay(image, fan, s / 2.0, e, e + kRingCount * f, o, c);
    DrawArc(image, fan, TruncateOrFarOff(e + kRingCount * f), -s / 2.0, TruncateOrFarOff(2.5 * s) + 1, o * 0.1, c);

    const double step = GridLabelStep(state);
    const int offset = state.settings.RangeOffset;
    // With an offset, the labels run down beside c0 from ring 0.
    if (offset != 0) {
        for (int i = 0; i <= kRingCount; ++i)
            DrawGridLabel(state, c0 + 2, TruncateOrFarOff(i * f + 0.5) + 6, LabelAlign::Right, GridLabelText(state, i * step + offset));
        return;
    }
    // Without an offset, the labels stand at both window edges, 8 rows above each ring row.
    for (int i = 1; i <= kRingCount; ++i) {
        const std::string text = GridLabelText(state, i * step);
        const int row = TruncateOrFarOff(i * f + 0.5) - 8;
        DrawGridLabel(state, 8, row, LabelAlign::Left, text);
        DrawGridLabel(state, 1003, row, LabelAlign::Right, text);
    }
}

void DrawLinearGrid(SonarState& state) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const uint8_t c = GridColorIndex(state);
    const int w = (std::clamp(state.geometry.BeamCount, 0, kMaxBeams) + 1) / 2;
    for (int column : {kApexColumn - w, kApexColumn, kApexColumn + w})
        for (int row = 0; row <= 500; ++row) Put(image, column, row, c);
    for (int row = 0; row <= 500; row += 100)
        for (int column = kApexColumn - w; column < kApexColumn + w; ++column) Put(image, column, row, c);

    // Unlike the rings of the other modes, the lines stay 100 rows apart whatever
    // the unit and sound velocity, so each label gives the range at its own row.
    // The labels stand outside the outer lines, clear of every beam column.
    const double perRow = GridLabelStep(state) / RingStepPixels(state);
    const double offset = state.settings.RangeOffset;
    // perRow is the range per pixel. Example: range 50 m at 1500 m/s gives a step of 10 and f of
    // 100, so 0.1 m per row and the row-300 label reads 30.0. At 1450 m/s, f is about 103.4 and
    // the same label reads about 29.0.
    for (int i = FirstRing(state); i <= kRingCount; ++i) {
        const int row = 100 * i;
        const std::string text = GridLabelText(state, row * perRow + offset);
        const int y = std::max(row - 8, 0);
        DrawGridLabel(state, kApexColumn - w - 2, y, LabelAlign::Right, text);
        DrawGridLabel(state, kApexColumn + w + 4, y, LabelAlign::Left, text);
    }
}

void DrawBeamTestGrid(SonarState& state) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const uint8_t c = GridColorIndex(state);
    const int channels = state.geometry.ChannelCount;
    // 64 channels give 32 slots each side of the centre and 32 channels give 16; any other count
    // gives 8.
    const int half = channels == 64 ? 32 : channels == 32 ? 16 : 8;  // slots each side of the centre
    // Slot borders are 9 columns apart and run from row 43 down to the apex row.
    for (int i = 32 - half; i <= 32 + half; ++i)
        for (int row = 43; row <= kApexRow; ++row) Put(image, 216 + 9 * i, row, c);
    // Horizontal lines at the apex row and at row 41, spanning the slots in use.
    for (int row : {kApexRow, 41})
        for (int column = kApexColumn - 9 * half; column <= kApexColumn + 9 * half - 1; ++column) Put(image, column, row, c);

    // Each slot's channel number above the top line, as the readout names it.
    // Two digits do not fit a 9-column slot side by side, so they are stacked.
    for (int slot = 32 - half; slot < 32 + half; ++slot) {
        // A slot is named by the channel of its middle line, 9 × slot + 4. A slot with no channel
        // returns 0 and gets no label.
        const int channel = BeamTestChannel(state, kBeamTestSlotWidth * slot + kBeamTestSlotWidth / 2);
        if (channel <= 0) continue;
        const std::string digits = std::to_string(channel);
        // Example: channel 12 has two digits, so the first digit starts at row 40 - 32 = 8 and the
        // second at row 24.
        int y = kBeamTestLabelBottom - 16 * int(digits.size());
        for (char digit : digits) {
            DrawGridLabel(state, kBeamTestFirstColumn + kBeamTestSlotWidth * slot, y, LabelAlign::Left,
                          std::string_view(&digit, 1));
            y += 16;
        }
    }
}

void DrawPerspectiveGrid(SonarState& state) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const PerspectiveView& view = state.imaging.perspective;
    const uint8_t c = GridColorIndex(state);
    const double f = RingStepPixels(state);
    const double s = state.geometry.SectorAngle;
    const double e = state.imaging.tables.OffsetPixels;
    // Uses the same projection as the tables, but offsets columns from 506.
    auto plot = [&](double x, double y) {
        const PerspectivePoint p = ProjectPerspective(view, float(x), float(y));
        if (p.valid) Put(image, 506 + p.X, kApexRow + p.Y, c);
    };
    const int depth = kRingCount * TruncateOrFarOff(f);
    // fstep is at least 1, so the horizontal lines advance even when f is below 1.
    const int fstep = std::max(TruncateOrFarOff(f), 1);
    // Vertical lines at ±step, running back from y = 0 for depth rows. With f below 1 the loop
    // stops after the centre line, as in the Profile grid.
    for (int step = 0; step < 1013; step = TruncateOrFarOff(step + f)) {
        for (int y = 0; y >= -(depth - 1); --y) {
            plot(step, y);
            plot(-step, y);
        }
        if (f < 1.0) break;
    }
    // Up to six horizontal lines, fstep apart from y = 0, each 2023 points wide before projection.
    for (int n = 0, step = 0; n <= kRingCount && step < kImageHeight; ++n, step += fstep)
        for (int x = -1011; x <= 1011; ++x) plot(x, -step);
    // The edges are plotted every 4 pixels, with + e as in the tables so that the near end stays
    // at the apex.
    for (double deg : {-s / 2.0, s / 2.0}) {
        const double a = deg * kRadiansPerDegree;
        for (double d = e; d < e + kRingCount * f; d += 4.0) plot(d * std::sin(a), -d * std::cos(a) + e);
    }
    const double radius = TruncateOrFarOff(kRingCount * f + e);
    // The arc points are 0.4 degree apart, which for 120 degrees gives 301 points covering the
    // sector.
    const int arcPoints = TruncateOrFarOff(2.5 * s) + 1;
    for (int n = 0; n < arcPoints; ++n) {
        const double a = (-s / 2.0 + n * 0.4) * kRadiansPerDegree;
        plot(radius * std::sin(a), -radius * std::cos(a) + e);
    }

    const double step = GridLabelStep(state);
    const int offset = state.settings.RangeOffset;
    // The offset is labelled at a fixed spot near the apex, with one decimal. The ring labels
    // follow the projected centre line, and a label whose point fails to project is skipped.
    DrawGridLabel(state, 503, 524, LabelAlign::Right, FormatFixed(offset, 4, 1));
    for (int i = 1; i <= kRingCount; ++i) {
        const PerspectivePoint p = ProjectPerspective(view, 0.0f, float(-i * f + 0.5));
        if (!p.valid) continue;
        DrawGridLabel(state, 503, 534 + p.Y + 10, LabelAlign::Right, GridLabelText(state, i * step + offset));
    }
}

}  // namespace

// Non-finite values print as 0, and the clamp keeps the digits well inside the 64-byte buffer.
// Zero padding goes after any minus sign: (-3.5, 6, 1, zero-padded) gives "-003.5". Space padding
// goes in front: (12.5, 6, 1) without zero padding gives "  12.5". Text already at or over the
// width is left as is.
std::string FormatFixed(double value, int width, int precision, bool zeroPad) {
    char digits[64];
    if (!std::isfinite(value)) value = 0.0;
    value = std::clamp(value, -1.0e15, 1.0e15);
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    std::string text(digits, result.ptr);
    if (int(text.size()) < width) {
        const size_t pad = size_t(width) - text.size();
        if (zeroPad) {
            const size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
            text.insert(at, pad, '0');
        } else {
            text.insert(0, pad, ' ');
        }
    }
    return text;
}

// Units 1 and 2 are feet and yards; any other value reads as metres.
std::string_view UnitSuffix(int units) {
    switch (units) {
        case 1: return " FT";
        case 2: return " YDS";
        default: return " M";
    }
}

// A velocity that is zero, negative or not finite falls back to 1500 m/s.
double SoundVelocityInUse(const SonarState& state) {
    const double v = state.settings.SoundVelocityMeters;
    return v > 0.0 && std::isfinite(v) ? v : 1500.0;
}

// Only digits and the point have glyphs; DrawGridLabel skips any other character without
// advancing.
const GridGlyph* GridDigitGlyph(char c) {
    if (c >= '0' && c <= '9') return &kDigits[c - '0'];
    if (c == '.') return &kPoint;
    return nullptr;
}

// With the grid off, the figures are drawn in index 0, the value ClearMainImageAndGrid fills the
// image with.
uint8_t GridColorIndex(const SonarState& state) { return state.settings.Grid == 1 ? kOverlayIndex : uint8_t(0); }

uint8_t GridLabelColorIndex(const SonarState& state) {
    if (state.settings.Grid != 1) return 0;
    // Labels inside the rendered area take the overlay index, which rendering never overwrites.
    const int mode = state.settings.DisplayType;
    if (state.settings.RangeOffset != 0 || mode == kPerspectiveMode || mode == kBeamTestMode) return kOverlayIndex;
    // Otherwise the label index depends on whether the Rev Grey table is active.
    return state.settings.Colors == kRevGreyTable ? kGridLabelIndexRevGrey : kGridLabelIndex;
}

double RingStepPixels(const SonarState& state) {
    const double u = state.settings.Units == kMetres ? 100.0 : 91.44;
    return u * 1500.0 / SoundVelocityInUse(state);
}

// The normal step is one fifth of the range, three times that in feet. Example: range 50 m gives
// 10 per ring, or 30 in feet.
double GridLabelStep(const SonarState& state) {
    const Settings& s = state.settings;
    const bool feet = s.Units == kFeet;
    if (HalfRangeAtSmallest(state)) {
        if (s.Range == 0) return feet ? 0.45 : 0.15;
        if (s.Range == 2) return feet ? 1.5 : (s.SampleResolution == 1 ? 0.05 : 0.5);
    }
    // Any other half range shows half the normal distance.
    const double normal = (feet ? 0.6 : 0.2) * double(state.range.RangeMeters);
    return s.HalfRange == 1 ? normal / 2.0 : normal;
}

// Half range shows two decimals and the other ranges one, both at least 4 characters wide.
std::string GridLabelText(const SonarState& state, double value) {
    return state.settings.HalfRange == 1 ? FormatFixed(value, 4, 2) : FormatFixed(value, 4, 1);
}

// Right alignment moves x left by 8 per character, less 2, and a space then advances 8, so padded
// labels line up on the right. Example: " 5.0" and "10.0" both start 30 columns left of x and end
// 2 columns left of it, since the point advances only 4. The other alignments advance a space by
// 4.
void DrawGridLabel(SonarState& state, int x, int y, LabelAlign align, std::string_view text) {
    const int length = int(text.size());
    if (align == LabelAlign::Right) x += 2 - 8 * length;
    if (align == LabelAlign::Centre) x -= 4 * length + 2;
    // With an offset, Sector labels move 4 left and 4 down, and Profile labels move 4 left and 4
    // up.
    if (state.settings.RangeOffset != 0) {
        if (state.settings.DisplayType == kSectorMode) {
            x -= 4;
            y += 4;
        } else if (state.settings.DisplayType == kProfileMode) {
            x -= 4;
            y -= 4;
        }
    }
    const uint8_t colour = GridLabelColorIndex(state);
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    for (char ch : text) {
        if (ch == ' ') {
            x += align == LabelAlign::Right ? 8 : 4;
            continue;
        }
        const GridGlyph* glyph = GridDigitGlyph(ch);
        if (!glyph) continue;
        for (int row = 0; row < 16; ++row)
            for (int bit = 0; bit < 8; ++bit)
                if (glyph->rows[size_t(row)] & (0x80 >> bit)) Put(image, x + bit, y + row, colour);
        x += glyph->advance;
    }
}

// Draws on top of MainImage without clearing it first.
void DrawGrid(SonarState& state) {
    if (state.display.NoDisplay) return;  // nobody sees the image
    ++state.imaging.overlays.GridDraws;
    switch (state.settings.DisplayType) {
        case kSectorMode: DrawSectorGrid(state); break;
        case kLinearMode: DrawLinearGrid(state); break;
        case kPerspectiveMode: DrawPerspectiveGrid(state); break;
        case kProfileMode:
            if (state.imaging.Grid == GridStyle::Rectangular)
                DrawProfileRectangularGrid(state);
            else
                DrawProfileCircularGrid(state);
            break;
        case kBeamTestMode: DrawBeamTestGrid(state); break;
        default: break;
    }
}

int BeamTestChannel(const SonarState& state, int line) {
    if (state.settings.Xdcr == 1) line = 576 - line;
    int first = 0, last = 0, top = 0;
    switch (state.geometry.ChannelCount) {
        case 16: first = 216, last = 360, top = 40; break;
        case 32: first = 144, last = 432, top = 48; break;
        case 64: first = 0, last = 576, top = 64; break;
        default: return 0;
    }
    if (line < first || line >= last) return 0;
    return top - line / kBeamTestSlotWidth;
}

// Example with an offset of 10: half range at the smallest range 0 gives "10 to 10.75 M". A larger
// range with code 50 gives "10 to 60 M", or "10 to 15 M" with SampleResolution 1, since 50 / 10 +
// 10 = 15.
std::string RangeText(const SonarState& state) {
    const Settings& s = state.settings;
    const bool smallest = s.Range == state.head.MinRangeIndex;
    const bool halfRange = s.HalfRange == 1 && smallest;
    if (s.RangeOffset == 0) {
        if (halfRange && s.Range == 0) {
            static constexpr const char* kTexts[] = {"0.75 M", "2.25 FT", "0.75 YDS"};
            return kTexts[std::clamp(s.Units, int(kMetres), int(kYards))];
        }
        if (halfRange && s.Range == 2) {
            if (s.Units == kFeet) return "7.5 FT";
            if (s.Units == kYards) return "2.5 YDS";
            return s.SampleResolution == 1 ? "0.25 M" : "2.5 M";
        }
        return std::string(RangeLabel(s.Range, std::clamp(s.Units, int(kMetres), int(kYards)), s.SampleResolution));
    }
    const int offset = s.RangeOffset;
    const std::string from = std::to_string(offset) + " to ";
    if (smallest && s.HalfRange == 1) {
        const double extra = s.Range == 0 ? 0.75 : 2.5;
        return from + FormatFixed(offset + extra, 4, 2) + " M";
    }
    if (smallest) return from + FormatFixed(offset + double(state.range.RangeMeters), 3, 1) + " M";
    const int code = state.range.RangeCode;
    return from + std::to_string(s.SampleResolution == 1 ? code / 10 + offset : offset + code) + " M";
}

// Example: at 1500 m/s with range 50 m shown in full, there are 10 pixels per metre, so a 5 m
// minimum falls on row 50 and the fan bottom on row 500. Half range doubles the scale. A range
// that is not above 0 returns the rows unchanged from their defaults.
DetectionWindowRows ComputeDetectionWindowRows(const SonarState& state) {
    const double v = SoundVelocityInUse(state);
    const double range = state.range.RangeMeters;
    DetectionWindowRows rows;
    if (!(range > 0.0)) return rows;
    const double shown = state.settings.HalfRange == 1 ? 0.5 * range : range;
    rows.pixelsPerMetre = (1500.0 / v) * 500.0 / shown;
    rows.minimum = TruncateOrFarOff(state.settings.ProfileMinDepthBelowSonar * rows.pixelsPerMetre + 0.5);
    rows.maximum = TruncateOrFarOff(state.settings.ProfileMaxDepthBelowSonar * rows.pixelsPerMetre + 0.5);
    rows.fanBottom = TruncateOrFarOff(1500.0 / v * 500.0);
    return rows;
}

void DrawDetectionWindow(SonarState& state) {
    const Settings& s = state.settings;
    if (s.DisplayType != kProfileMode || s.ProfilePointDetection != 1) return;
    // In file playback the window is drawn regardless of the link; live, it is drawn only when
    // connected. During a live drag the image and grid are cleared first, so the previous lines
    // disappear.
    const bool live = s.RunMode != kFileRunMode;
    if (live && state.link.Connected == 0) return;
    if (live && state.imaging.overlays.dragging != DetectionLine::None) ClearMainImageAndGrid(state);

    const DisplayTables& t = state.imaging.tables;
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const DetectionWindowRows w = ComputeDetectionWindowRows(state);
    auto put = [&](int column, int row) {
        if (InsideSpan(t, column, row)) image[PixelIndex(column, row)] = kDetectionWindowIndex;
    };
    auto hatch = [&](int firstRow, int lastRow) {
        // Rows are rounded up to even, and the hatching is drawn on every other row along each
        // diagonal, clipped by put to the render spans.
        firstRow = std::max(firstRow + (firstRow & 1), 0);  // even rows only
        lastRow = std::min(lastRow, kImageHeight - 2);
        for (int start = kHatchFirstColumn; start < kImageWidth - 1; start += kHatchSpacing)
            for (int row = firstRow; row <= lastRow; row += 2) put(start + row, row);
    };
    auto dotted = [&](int row) {
        if (row < 0 || row >= kImageHeight - 1) return;
        for (int column = t.RowStart[size_t(row)]; column < t.RowEnd[size_t(row)]; column += 2) put(column, row);
    };

    hatch(0, w.minimum - 1);
    dotted(w.minimum);
    // The lower line and its hatching are drawn only when the maximum lies above the fan bottom.
    if (w.maximum < w.fanBottom) {
        dotted(w.maximum);
        hatch(w.maximum, w.fanBottom);
    }
}

// x and y are window coordinates. A line is hit when y lies from row + 55 to row + 65 and the
// image column is within one pixel of that row's span. The minimum is tested first, so it wins
// where the two bands overlap.
DetectionLine DetectionLineAt(const SonarState& state, int x, int y) {
    const Settings& s = state.settings;
    if (s.DisplayType != kProfileMode || s.ProfilePointDetection != 1) return DetectionLine::None;
    const DetectionWindowRows w = ComputeDetectionWindowRows(state);
    const DisplayTables& t = state.imaging.tables;
    auto near = [&](int row) {
        if (y < row + 55 || y > row + 65) return false;
        const int r = std::clamp(row, 0, kImageHeight - 1);
        const int column = x - kMainImageWindowX;
        return column >= t.RowStart[size_t(r)] - 1 && column <= t.RowEnd[size_t(r)] + 1;
    };
    if (near(w.minimum)) return DetectionLine::Minimum;
    if (near(w.maximum)) return DetectionLine::Maximum;
    // A maximum beyond the range has no line of its own: the fan bottom stands in.
    if (!(state.range.RangeMeters > s.ProfileMaxDepthBelowSonar) && near(w.fanBottom)) return DetectionLine::Maximum;
    return DetectionLine::None;
}

// Whichever line is found becomes the drag target; a miss leaves None.
bool BeginDetectionDrag(SonarState& state, int x, int y) {
    state.imaging.overlays.dragging = DetectionLineAt(state, x, y);
    return state.imaging.overlays.dragging != DetectionLine::None;
}

// The image row y - kMainImageWindowY is divided by pixels per metre to give a depth. Example:
// range 50 m at 10 pixels per metre, row 100 gives 10 m. A minimum is accepted if it is between
// 0.1 and 45 and below the maximum less 2.5. A maximum needs 5 to 47.5 and more than the minimum
// plus 2.5. A rejected move leaves the setting alone and returns false.
bool DragDetectionLine(SonarState& state, int y) {
    const DetectionLine line = state.imaging.overlays.dragging;
    if (line == DetectionLine::None) return false;
    const DetectionWindowRows w = ComputeDetectionWindowRows(state);
    if (!(w.pixelsPerMetre > 0.0)) return false;
    Settings& s = state.settings;
    const double range = state.range.RangeMeters;
    const double depth = double(y - kMainImageWindowY) / w.pixelsPerMetre;
    if (line == DetectionLine::Minimum) {
        if (depth >= 0.1 && depth <= 0.9 * range && depth < s.ProfileMaxDepthBelowSonar - 0.05 * range) {
            s.ProfileMinDepthBelowSonar = float(depth);
            return true;
        }
        return false;
    }
    if (depth >= 0.1 * range && depth <= 0.95 * range && depth > s.ProfileMinDepthBelowSonar + 0.05 * range) {
        s.ProfileMaxDepthBelowSonar = float(depth);
        return true;
    }
    return false;
}

// After this, DragDetectionLine returns false until a new drag begins.
void EndDetectionDrag(SonarState& state) { state.imaging.overlays.dragging = DetectionLine::None; }

}  // namespace varnok
