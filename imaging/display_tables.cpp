/*
 * Builds per-pixel tables for each display mode and packs them into 32-bit render cells. The
 * tables tell the renderer which display line, sample and beam feed each main-image pixel, and
 * with which three beam weights. RebuildDisplayTables drives this while DisplayRebuildBusy is
 * held: it derives OffsetPixels, HalfSpacing, LinesPerBeam, LineCount and the Profile centre
 * shift, clears the tables, runs the mode's builder and PackRenderCells, then picks the grid style
 * and clears the image with its grid. Sector and Profile step through line angles kept in
 * LineAngles, Perspective sends the same fan through ProjectPerspective, and Beam Test lays out
 * vertical columns. Each builder also sets the RowStart/RowEnd span of every row from the fan's
 * outline.
 */
#include "imaging/display_tables.h"
#include "imaging/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/host.h"
#include "state/sonar_state.h"
#include "imaging/color_tables.h"
#include "imaging/render_ping.h"
#include "core/units.h"
#include "core/truncation.h"

namespace varnok {
namespace {

// Arcs use 20 points per degree of sector, so together they cover the whole sector: 120 degrees
// gives 2400 points, and 2400 × 0.05 = 120 degrees.
constexpr float kOutlineArcStep = 0.0008726645f;  // 0.05 degree
// In Perspective, rows above this take their spans from the projected outline and fill holes from
// the right. Rows from here on span the whole width and fill holes from the row below.
constexpr int kPerspectiveSpanRows = 201;         // rows above this use the outline

bool InImage(int column, int row) { return column >= 0 && column < kImageWidth && row >= 0 && row < kImageHeight; }

// Leftmost and rightmost outline column of every row; -1 when the row has none.
struct OutlineExtent {
    // Indexed by image row. Both arrays start at -1, so a row that no outline point touched can be
    // recognised.
    std::array<int, kImageHeight> left, right;
    OutlineExtent() {
        left.fill(-1);
        right.fill(-1);
    }
    // Points above or below the image are dropped, but columns are clamped to the edge. A fan that
    // reaches past the left or right border therefore still widens its rows up to that border.
    void Add(int column, int row) {
        if (row < 0 || row >= kImageHeight) return;
        column = std::clamp(column, 0, kImageWidth - 1);
        if (left[size_t(row)] < 0 || column < left[size_t(row)]) left[size_t(row)] = column;
        if (column > right[size_t(row)]) right[size_t(row)] = column;
    }
};

void ClearTables(DisplayTables& t) {
    std::fill(t.PixelLine.begin(), t.PixelLine.end(), 0);
    std::fill(t.PixelSample.begin(), t.PixelSample.end(), 0);
    std::fill(t.PixelBeam.begin(), t.PixelBeam.end(), 0);
    std::fill(t.PixelWeightPrev.begin(), t.PixelWeightPrev.end(), uint8_t(0));
    std::fill(t.PixelWeightCentre.begin(), t.PixelWeightCentre.end(), uint8_t(0));
    std::fill(t.PixelWeightNext.begin(), t.PixelWeightNext.end(), uint8_t(0));
    std::fill(t.Render.begin(), t.Render.end(), 0u);
    t.RenderWeights.fill(BeamWeights{});
    t.RowStart.fill(0);
    t.RowEnd.fill(0);
}

// Lines are written in order, so where two lines land on one pixel the later line keeps it.
void SetPixel(DisplayTables& t, size_t at, int line, int sample, int beam, const BeamWeights& w) {
    t.PixelLine[at] = line;
    t.PixelSample[at] = sample;
    t.PixelBeam[at] = beam;
    t.PixelWeightPrev[at] = w.prev;
    t.PixelWeightCentre[at] = w.centre;
    t.PixelWeightNext[at] = w.next;
}

void CopyPixel(DisplayTables& t, size_t to, size_t from) {
    t.PixelLine[to] = t.PixelLine[from];
    t.PixelSample[to] = t.PixelSample[from];
    t.PixelBeam[to] = t.PixelBeam[from];
    t.PixelWeightPrev[to] = t.PixelWeightPrev[from];
    t.PixelWeightCentre[to] = t.PixelWeightCentre[from];
    t.PixelWeightNext[to] = t.PixelWeightNext[from];
}

// The packed cells the renderer walks. Rows are limited so that the three
// neighbouring beam rows always lie inside `BeamRows`. Every triple in the
// tables is a `BeamWeightTable` entry or all zero, so the palette of distinct
// triples stays far below its 256 entries.
void PackRenderCells(DisplayTables& t, bool beamTest) {
    // The offset field of a render cell must be able to hold every row × kBeamRowLength + sample.
    static_assert(size_t(kBeamRowCount) * kBeamRowLength <= DisplayTables::kRenderOffsetMask + 1);
    // Beam Test rows start at kBeamTestRowBase and may reach the last row. The other modes start
    // at row 0 and stop two rows earlier.
    const int firstRow = beamTest ? kBeamTestRowBase : 0;
    const int lastRow = beamTest ? kBeamRowCount - 1 : kBeamRowCount - 3;
    t.RenderWeights.fill(BeamWeights{});
    // The palette lookup is a linear search. lastKey and lastIndex remember the previous pixel's
    // triple, so a run of equal triples is looked up only once. Both start at 0, which is the zero
    // triple in entry 0.
    int used = 1;  // entry 0 is the zero triple
    auto key = [](const BeamWeights& w) { return uint32_t(w.prev) | uint32_t(w.centre) << 8 | uint32_t(w.next) << 16; };
    uint32_t lastKey = 0, lastIndex = 0;
    for (size_t at = 0; at < size_t(kImagePixels); ++at) {
        const int row = std::clamp(firstRow + t.PixelBeam[at], 0, lastRow);
        const int sample = std::clamp(t.PixelSample[at], 0, kBeamRowLength - 1);
        const BeamWeights w{t.PixelWeightPrev[at], t.PixelWeightCentre[at], t.PixelWeightNext[at]};
        const uint32_t k = key(w);
        if (k != lastKey) {
            uint32_t index = 0;
            while (index < uint32_t(used) && key(t.RenderWeights[index]) != k) ++index;
            if (index == uint32_t(used)) {
                // The last entry stays unused: the renderer reads a triple as a 32-bit word.
                if (used < int(t.RenderWeights.size()) - 1) {
                    t.RenderWeights[size_t(used++)] = w;
                } else {
                    index = 0;  // cannot happen; such a pixel would render dark
                }
            }
            lastKey = k;
            lastIndex = index;
        }
        // Example: beam row 3, sample 10 and palette entry 2 give (3 × kBeamRowLength + 10) | 2 <<
        // kRenderOffsetBits.
        t.Render[at] = uint32_t(row * kBeamRowLength + sample) | lastIndex << DisplayTables::kRenderOffsetBits;
    }
}

// Angles of the display lines: a running sum in radians, measured from the
// image's x axis; for head-formed beams reset to the beam's own angle at the
// first line of every beam.
struct LineAngles {
    double angle = 0.0;
    double step = 0.0;
    double headStep = 0.0;
    double lowered = 0.0;  // Profile orientation turns the fan by pi + tilt
    bool headFormed = false;
    const std::array<float, kHeadBeamCount>* headAngles = nullptr;

    // For head-formed beams, the first line of each beam restarts at that beam's stored angle,
    // turned by -pi/2 and by `lowered`. Beam indices past the last head beam reuse its angle.
    // Other formats get the running angle unchanged.
    double ForLine(int line, int linesPerBeam) {
        if (headFormed && line % linesPerBeam == 0) {
            const int beam = std::min(line / linesPerBeam, kHeadBeamCount - 1);
            angle = double((*headAngles)[size_t(beam)]) - kHalfPi - lowered;
        }
        return angle;
    }
    // Call this once after each line, including a line whose angle ForLine has just restarted.
    void Advance() { angle += headFormed ? headStep : step; }
};

LineAngles MakeLineAngles(const SonarState& state, double lowered) {
    const DisplayTables& t = state.imaging.tables;
    const double sector = state.geometry.SectorAngle;
    LineAngles a;
    a.lowered = lowered;
    // The first line sits half a beam spacing inside the left edge. Example: sector 120 with
    // HalfSpacing 0.125 gives -59.875 degrees from the centre line; subtracting pi/2 then turns
    // "straight up" into the x-axis measure.
    a.angle = (-sector / 2.0 + t.HalfSpacing) * kPi / 180.0 - kHalfPi - lowered;
    // Example: a 120-degree sector with 480 beams gives 4 lines per beam and 1920 lines, so the
    // step is 120 / 1920 = 0.0625 degree.
    a.step = sector / t.LineCount * kPi / 180.0;
    // Head-formed beams always spread the sector over kMaxLinesPerBeam × kHeadBeamCount steps,
    // which is the LineCount that RebuildDisplayTables sets for them.
    a.headStep = sector / (kMaxLinesPerBeam * kHeadBeamCount) * kPi / 180.0;
    a.headFormed = state.head.EchoedDataFormat == kHeadFormedBeamsFormat;
    a.headAngles = &state.geometry.HeadBeamAngles;
    return a;
}

// The builders divide by LinesPerBeam, take remainders by it, and step by sector / LineCount. Each
// of these must be positive before any line is walked.
bool TablesUsable(const SonarState& state) {
    const DisplayTables& t = state.imaging.tables;
    return t.LinesPerBeam > 0 && t.LineCount > 0 && state.geometry.SectorAngle > 0.0f;
}

// Centres the lines of one beam on entry 10 of the weight table. Example: with 4 lines per beam,
// (10 - 2) + line % 4 gives entries 8 to 11.
const BeamWeights& WeightsForLine(const SonarState& state, int line) {
    const int l = state.imaging.tables.LinesPerBeam;
    const int n = std::clamp((10 - l / 2) + line % l, 0, kMaxLinesPerBeam - 1);
    return state.imaging.BeamWeightTable[size_t(n)];
}

// Row spans from the outline: strictly inside it, `fallback` where a row has none.
void SpansFromOutline(DisplayTables& t, const OutlineExtent& outline, int fallback) {
    // Start is one past the leftmost outline column, and the end stays on the rightmost, which
    // spans exclude. Only pixels strictly inside are drawn: an outline at 300 and 700 gives
    // columns 301 to 699. A row with no outline computes start kImageWidth and gets `fallback` for
    // both ends, an empty span; the last row is always empty.
    for (int r = 0; r < kImageHeight - 1; ++r) {
        const int left = outline.left[size_t(r)];
        const int right = outline.right[size_t(r)];
        int start = (left < 0 ? kImageWidth - 1 : left) + 1;
        if (start >= kImageWidth - 1) start = fallback;
        t.RowStart[size_t(r)] = int16_t(start);
        t.RowEnd[size_t(r)] = int16_t(right < 0 ? fallback : right);
    }
    t.RowStart[kImageHeight - 1] = int16_t(fallback);
    t.RowEnd[kImageHeight - 1] = int16_t(fallback);
}

// Profile mode averages over at most 7 pings.
void LimitAveragingForMode(SonarState& state, int mode) {
    // The other modes leave AvgFilterIndex as it is.
    Settings& s = state.settings;
    if (mode == kProfileMode && s.AvgFilterIndex > 7) s.AvgFilterIndex = 7;
}

// The Altitude window belongs to Profile mode: it closes when the display leaves
// the mode and reopens on the return when the operator had it open.
void ShowAltitudeWindowForMode(SonarState& state, int previousMode, int mode) {
    // This acts only when the Altitude window setting is 1 and the host supplies ShowWindow. A
    // switch between two non-Profile modes, or a rebuild within Profile, does nothing.
    if (state.settings.AltitudeWindow != 1 || !state.host.ShowWindow) return;
    if (mode == kProfileMode && previousMode != kProfileMode)
        state.host.ShowWindow("Altitude", true);
    else if (mode != kProfileMode && previousMode == kProfileMode)
        state.host.ShowWindow("Altitude", false);
}

}  // namespace

// Entry n weights the previous beam slot by 1.28 × (95 - 5n) and the next by 1.28 × 5n, truncated;
// the centre stays at 134. Example: n = 0 gives (121, 134, 0) and n = 19 gives (0, 134, 121), so
// across a beam's lines the weight slides from the previous slot to the next.
std::array<BeamWeights, kMaxLinesPerBeam> BuildBeamWeightTable() {
    std::array<BeamWeights, kMaxLinesPerBeam> table{};
    for (int n = 0; n < kMaxLinesPerBeam; ++n)
        table[size_t(n)] = {uint8_t(1.28 * (95 - 5 * n)), uint8_t(1.28 * 105), uint8_t(1.28 * (5 * n))};
    return table;
}

// Both first angles are pi, so their sines are near zero and their cosines -1. The first two
// rotations in ProjectPerspective therefore reduce to sign flips up to rounding, and the third
// angle tilts the fan.
PerspectiveView ComputePerspectiveView() {
    constexpr double a = kPi, b = kPi, c = 0.867198;
    return {std::sin(a), std::cos(a), std::sin(b), std::cos(b), std::sin(c), std::cos(c)};
}

// Scales x, applies the three rotations, moves the point 350 units away from the eye, then divides
// by that depth times 1000. The result is a pixel offset from the apex.
PerspectivePoint ProjectPerspective(const PerspectiveView& v, float x, float y) {
    // Every step is stored in single precision, as the tables depend on it.
    const float z = 0.0f;
    const float x1 = float(-0.63 * x);
    const float p = float(v.cosA * x1 - v.sinA * z);
    const float q = float(v.sinA * x1 + v.cosA * z);
    const float x2 = float(v.cosB * p + v.sinB * y);
    const float r = float(v.cosB * y * 1.0 - v.sinB * p);
    float z2 = float(v.cosC * q - v.sinC * r);
    const float y2 = float(v.sinC * q + v.cosC * r);
    z2 = z2 - 350.0f;
    // The comparison is false for NaN, so a NaN depth is rejected as well.
    if (!(z2 < 0.0f)) return {};
    const float px = 1000.0f * x2 / z2;
    const float py = 1000.0f * y2 / z2;
    const int X = TruncateOrFarOff(px), Y = TruncateOrFarOff(py);
    // A coordinate equal to the int minimum, the value that marks a far-off truncation, makes the
    // whole point invalid.
    if (X == std::numeric_limits<int>::min() || Y == std::numeric_limits<int>::min()) return {};
    return {X, Y, true};
}

// Example: 120 degrees over 480 beams gives 120 × 15 / 480 + 0.5 = 4.25, so 4 lines. 90 degrees
// over 256 beams gives 5.77, so 5, made even as 6. No beams, or a sector that is zero, negative or
// NaN, gives 0, which TablesUsable rejects.
int LinesPerBeamFor(float sectorAngle, int beamCount, bool headFormedBeams) {
    if (headFormedBeams) return kMaxLinesPerBeam;
    if (beamCount <= 0 || !(sectorAngle > 0.0f)) return 0;
    int l = int(double(sectorAngle) * 15.0 / beamCount + 0.5);
    if (l % 2 != 0) ++l;
    return std::clamp(l, 0, kMaxLinesPerBeam);
}

// e1 and e2 are the columns of the two edge tips at radius 500 around column 505. If both lie
// right of 505, the shift centres the span from the apex to e1; if both lie left, from e2 to the
// apex; otherwise from e1 to e2. Example: sector 120 at tilt 0 gives e1 = 938 and e2 = 72, so the
// shift is 505 - 1010 / 2 = 0. Sectors above 120 degrees count as 120.
int ComputeProfileCentreShift(float sectorAngle, float tiltDegrees) {
    const double s = std::min(double(sectorAngle), 120.0);
    const double t = tiltDegrees;
    const int e1 = int(500.0 * std::sin((t + s / 2.0) * kRadiansPerDegree) + 505.0 + 0.5);
    const int e2 = int(500.0 * std::sin((t - s / 2.0) * kRadiansPerDegree) + 505.0 + 0.5);
    // All of e1, e2 and 505 are positive, so integer division is the floor.
    if (e1 >= 506 && e2 > 505) return 505 - (e1 + 505) / 2;
    if (e1 < 505 && e2 < 505) return 505 - (e2 + 505) / 2;
    return 505 - (e1 + e2) / 2;
}

void UpdateProfileCentreShift(SonarState& state) {
    state.imaging.tables.ProfileCentreShift =
        ComputeProfileCentreShift(state.geometry.SectorAngle, state.settings.ProfileTiltAngle);
}

// Profile uses the same walk, with the apex column moved by ProfileCentreShift and every angle
// turned by pi plus the tilt.
void BuildSectorTables(SonarState& state, bool profile) {
    DisplayTables& t = state.imaging.tables;
    const int apexColumn = profile ? kApexColumn + t.ProfileCentreShift : kApexColumn;
    // Without usable geometry no pixel is set, and every row gets an empty span at the apex
    // column.
    if (!TablesUsable(state)) {
        SpansFromOutline(t, OutlineExtent{}, apexColumn);
        return;
    }
    const double tilt = double(state.settings.ProfileTiltAngle);
    const double lowered = profile ? kPi + tilt * kPi / 180.0 : 0.0;
    const int e = t.OffsetPixels;
    const int l = t.LinesPerBeam;
    // Sector rows grow upwards from the apex row, E added; Profile rows downwards from row 0, E subtracted.
    const double apexRow = profile ? 0.0 : double(kApexRow);
    const double rowOffset = profile ? -double(e) : double(e);

    LineAngles angles = MakeLineAngles(state, lowered);
    for (int line = 0; line < t.LineCount; ++line) {
        const double a = angles.ForLine(line, l);
        const double ca = std::cos(a), sa = std::sin(a);
        const BeamWeights& w = WeightsForLine(state, line);
        const int beam = line / l;
        for (int i = 0; i < kSamplesPerLine; ++i) {
            // Sample i sits at radius i + e. Straight up, the row is apexRow - d + e, so d = e
            // lands on the apex row: an offset widens the near end instead of moving the fan.
            // Example: e = 100 puts sample 0 on the apex row.
            const double d = i + e;
            // Adding 0.5 before truncating rounds positive coordinates to the nearest pixel. The
            // outline below uses the same formula, so its edges match the drawn pixels.
            const int column = TruncateOrFarOff(apexColumn + d * ca + 0.5);
            const int row = TruncateOrFarOff(apexRow + d * sa + 0.5 + rowOffset);
            if (!InImage(column, row)) continue;
            SetPixel(t, PixelIndex(column, row), line, i, beam, w);
        }
        angles.Advance();
    }

    // Outline: both edge rays and the outer arc, with the rounding of the lines.
    OutlineExtent outline;
    const double sector = state.geometry.SectorAngle;
    auto outlinePoint = [&](double a, double d) {
        outline.Add(TruncateOrFarOff(apexColumn + d * std::cos(a) + 0.5), TruncateOrFarOff(apexRow + d * std::sin(a) + 0.5 + rowOffset));
    };
    // The edge rays lie exactly at ±sector/2, half a spacing outside the first and last lines, so
    // the outline encloses every line.
    const double leftEdge = -sector / 2.0 * kPi / 180.0 - kHalfPi - lowered;
    const double rightEdge = sector / 2.0 * kPi / 180.0 - kHalfPi - lowered;
    for (int i = 0; i < kSamplesPerLine; ++i) {
        outlinePoint(leftEdge, e + i);
        outlinePoint(rightEdge, e + i);
    }
    // The arc starts one step past the left edge and accumulates its angle in single precision. It
    // is drawn at the radius of the last sample.
    float arc = float(leftEdge);
    const int arcPoints = int(20.0 * sector);
    for (int k = 0; k < arcPoints; ++k) {
        arc += kOutlineArcStep;
        outlinePoint(arc, e + kSamplesPerLine - 1);
    }
    SpansFromOutline(t, outline, apexColumn);
}

// Each sample's position on the flat fan is projected to an offset from the apex, and the outline
// is projected the same way to give the spans.
void BuildPerspectiveTables(SonarState& state) {
    DisplayTables& t = state.imaging.tables;
    const PerspectiveView& view = state.imaging.perspective;
    const int e = t.OffsetPixels;
    auto project = [&](double sinA, double cosA, double d) {
        const float x = float(d * sinA + 0.5);
        // Adding e applies the same shift as rowOffset in the Sector builder: on the centre line,
        // d = e lands at y = 0.5, the apex.
        const float y = float(-d * cosA + 0.5 + e);
        return ProjectPerspective(view, x, y);
    };

    if (TablesUsable(state)) {
        const int l = t.LinesPerBeam;
        LineAngles angles = MakeLineAngles(state, 0.0);
        for (int line = 0; line < t.LineCount; ++line) {
            // The running angle is measured from the x axis; the line angle from straight up.
            const double a = angles.ForLine(line, l) + kHalfPi;
            const double sa = std::sin(a), ca = std::cos(a);
            const BeamWeights& w = WeightsForLine(state, line);
            const int beam = line / l;
            for (int i = 0; i < kSamplesPerLine; ++i) {
                const PerspectivePoint pt = project(sa, ca, double(i + e));
                if (!pt.valid) continue;
                // Projected offsets are relative to the apex column and row.
                const int column = kApexColumn + pt.X, row = kApexRow + pt.Y;
                if (!InImage(column, row)) continue;
                SetPixel(t, PixelIndex(column, row), line, i, beam, w);
            }
            angles.Advance();
        }

        // Holes between projected samples take the neighbour to the right in the
        // far rows and the one below nearer the apex.
        for (int r = 0; r < kImageHeight - 1; ++r) {
            // Pixels are visited top to bottom, left to right. Both neighbours lie ahead of this
            // pass, so each hole takes its neighbour's value as the line walk left it. A pixel
            // with sample 0 counts as a hole, whether or not a line set it.
            for (int c = 0; c < kImageWidth; ++c) {
                const size_t at = PixelIndex(c, r);
                if (t.PixelSample[at] != 0) continue;
                if (r < kPerspectiveSpanRows) {
                    if (c + 1 < kImageWidth) CopyPixel(t, at, at + 1);
                } else {
                    CopyPixel(t, at, at + kImageWidth);
                }
            }
        }
    }

    // Row spans: the projected outline in the far rows, whole rows near the apex.
    OutlineExtent outline;
    const double sector = state.geometry.SectorAngle;
    auto outlinePoint = [&](double a, double d) {
        const PerspectivePoint pt = project(std::sin(a), std::cos(a), d);
        if (pt.valid) outline.Add(kApexColumn + pt.X, kApexRow + pt.Y);
    };
    // The outline is traced whenever the sector is positive, even when the tables were not usable.
    if (sector > 0.0) {
        const double leftEdge = -sector / 2.0 * kPi / 180.0;
        const double rightEdge = sector / 2.0 * kPi / 180.0;
        // Traces each edge ray over 500 pixels from e, in steps of 0.1 pixel.
        for (int j = 0; j < 5000; ++j) {
            outlinePoint(leftEdge, e + j / 10.0);
            outlinePoint(rightEdge, e + j / 10.0);
        }
        float arc = float(leftEdge);
        const int arcPoints = int(20.0 * sector);
        for (int k = 0; k < arcPoints; ++k) {
            arc += kOutlineArcStep;
            outlinePoint(arc, e + kSamplesPerLine - 1);
        }
    }
    // A far row with no outline point gets both ends at the last column, an empty span. Rows from
    // kPerspectiveSpanRows onward span the whole width up to the excluded last column.
    for (int r = 0; r < kImageHeight; ++r) {
        if (r < kPerspectiveSpanRows) {
            const int left = outline.left[size_t(r)], right = outline.right[size_t(r)];
            t.RowStart[size_t(r)] = int16_t(left < 0 ? kImageWidth - 1 : left + 1);
            t.RowEnd[size_t(r)] = int16_t(right < 0 ? kImageWidth - 1 : right);
        } else {
            t.RowStart[size_t(r)] = 0;
            t.RowEnd[size_t(r)] = kImageWidth - 1;
        }
    }
}

// 64 slots of 9 columns give 576 lines, starting 288 columns left of the apex. Sample i of a line
// goes i rows above the apex row, and every pixel carries zero weights and its slot number as its
// beam.
void BuildBeamTestTables(SonarState& state) {
    DisplayTables& t = state.imaging.tables;
    constexpr int kSlotWidth = 9;
    constexpr int kLines = kSlotWidth * 64;
    const BeamWeights none{};
    for (int p = 0; p < kLines; ++p) {
        const int column = kApexColumn - 288 + p;
        for (int i = 0; i < kSamplesPerLine; ++i) SetPixel(t, PixelIndex(column, kApexRow - i), p, i, p / kSlotWidth, none);
    }
    // The 16 slots 24..39, centred on the apex column.
    t.RowStart.fill(int16_t(kApexColumn - 72));
    t.RowEnd.fill(int16_t(kApexColumn + 72));
}

void RebuildDisplayTables(SonarState& state) {
    bool expected = false;
    // compare_exchange_strong sets the flag only if it was clear, so of two concurrent callers
    // only one gets past.
    if (!state.display.DisplayRebuildBusy.compare_exchange_strong(expected, true)) return;
    // Counts only the rebuilds that got past the guard.
    ++state.display.DisplayTableRebuilds;

    ImagingState& im = state.imaging;
    DisplayTables& t = im.tables;
    const BeamGeometry& g = state.geometry;
    const int mode = state.settings.DisplayType;
    const int previousMode = t.BuiltFor;
    const bool headFormed = state.head.EchoedDataFormat == kHeadFormedBeamsFormat;

    const float rangeMeters = state.range.RangeMeters;
    // 500 pixels stand for the full range. Example: range 50 m with an offset of 10 gives 10 × 500
    // / 50 = 100 pixels. A range of zero or less gives no offset.
    const double offset = rangeMeters > 0.0f ? state.settings.RangeOffset * 500.0 / rangeMeters : 0.0;
    t.OffsetPixels = std::clamp(TruncateOrFarOff(offset), 0, 100000);
    // Half the nominal beam spacing: 0.125 degree for 480 beams over 120, doubling per step.
    t.HalfSpacing = 0.125 * double(1 << std::clamp(state.settings.StepSize, 0, 3));
    t.LinesPerBeam = LinesPerBeamFor(g.SectorAngle, std::min(g.BeamCount, kMaxBeams), headFormed);
    // Example without head-formed beams: 4 lines per beam and 480 beams give 1920 lines. The beam
    // count is capped at kMaxBeams.
    t.LineCount = headFormed ? kMaxLinesPerBeam * kHeadBeamCount : t.LinesPerBeam * std::clamp(g.BeamCount, 0, kMaxBeams);
    // The sector or tilt may have changed, so the shift is recomputed before the Profile builder
    // uses it.
    UpdateProfileCentreShift(state);

    // Without a display nothing walks the per-pixel tables or looks at the
    // image, so only the figures above are kept current; the pixels are most
    // of a rebuild's time.
    const bool drawn = !state.display.NoDisplay;
    if (drawn) {
        ClearTables(t);
        std::fill(im.MainImage.begin(), im.MainImage.end(), uint8_t(0));
        switch (mode) {
            case kSectorMode: BuildSectorTables(state, false); break;
            case kPerspectiveMode: BuildPerspectiveTables(state); break;
            case kProfileMode: BuildSectorTables(state, true); break;
            case kBeamTestMode: BuildBeamTestTables(state); break;
            default: break;  // Linear draws beams directly
        }
        PackRenderCells(t, mode == kBeamTestMode);
    }
    // Recorded even when nothing is drawn, so the next rebuild compares against the mode in effect
    // now.
    t.BuiltFor = mode;

    // Entering Profile mode always switches persistence off.
    if (mode == kProfileMode) {
        state.settings.Persistence = 0;
        state.display.PersistenceOn = false;
    }
    // Perspective always gets the rectangular grid and Profile gets it only with ProfileGrid 1;
    // every other case is circular.
    im.Grid = mode == kPerspectiveMode                          ? GridStyle::Rectangular
              : mode == kProfileMode && state.settings.ProfileGrid == 1 ? GridStyle::Rectangular
                                                                : GridStyle::Circular;
    // This must come after Grid is set, because DrawGrid chooses the Profile grid from it.
    if (drawn) ClearMainImageAndGrid(state);
    // The flag covers only the tables and the image. The settings, windows and repaint requests
    // below run outside it.
    state.display.DisplayRebuildBusy = false;

    // Knobs, menus and windows of the mode.
    LimitAveragingForMode(state, mode);
    ShowAltitudeWindowForMode(state, previousMode, mode);
    RequestRepaint(state.host, RepaintArea::Panel);
    RequestRepaint(state.host, RepaintArea::Everything);
}

// Row 0 of BeamRows is the guard row and keeps its contents.
void ClearBeamRows(SonarState& state) {
    std::vector<uint8_t>& rows = state.display.BeamRows;
    std::fill(rows.begin() + kBeamRowLength, rows.end(), uint8_t(0));
}

void ClearMainImageAndGrid(SonarState& state) {
    if (state.display.NoDisplay) return;  // nobody sees the image
    ImagingState& im = state.imaging;
    std::fill(im.MainImage.begin(), im.MainImage.end(), uint8_t(0));
    std::fill(im.PersistenceBuffer.begin(), im.PersistenceBuffer.end(), 0.0f);
    DrawGrid(state);
}

// The Profile centre shift must be current before ClearMainImageAndGrid, whose Profile grid is
// drawn around it. The image is cleared before it is shown.
void InitialiseImaging(SonarState& state) {
    ImagingState& im = state.imaging;
    im.BeamWeightTable = BuildBeamWeightTable();
    im.perspective = ComputePerspectiveView();
    ClearBeamRows(state);
    ApplyColorTable(state, state.settings.Colors);
    UpdateProfileCentreShift(state);
    ClearMainImageAndGrid(state);
    ShowMainImage(state);
}

// Starts with the colour table for index 0, and with the same weights and perspective view that
// InitialiseImaging rebuilds.
ImagingState::ImagingState()
    : ActiveColorTable(BuildColorTable(0)), BeamWeightTable(BuildBeamWeightTable()), perspective(ComputePerspectiveView()) {}

}  // namespace varnok
