/*
 * Draws profile detection points, given per beam in tenths, into the main image and records the
 * row of each touched column for later use. DrawProfilePointsForMode chooses the flat or the
 * perspective path. Each path first dims the echo image by the mix level and then places one point
 * per beam with a positive value. MakeGeometry turns settings and beam geometry into a scale, an
 * offset and angles. Both paths leave overlay-index pixels untouched.
 */
#include "imaging/profile_drawing.h"

#include <algorithm>
#include <cmath>

#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "core/units.h"
#include "core/truncation.h"

namespace varnok {
namespace {

// This value of ProfilePointFilter is the one that allows outliers removed by the filter to be
// shown.
constexpr int kBottomFollowing = 2;

// A point never overwrites a grid or overlay pixel.
void PutPoint(ZeroedBuffer<uint8_t>& image, int column, int row) {
    uint8_t& pixel = image[PixelIndex(column, row)];
    if (pixel != kOverlayIndex) pixel = kProfilePointIndex;
}

// Where a point of the list lies: scale, offset and the direction of entry 0.
struct PointGeometry {
    double pixelsPerTenth = 0.0;  // k
    int offset = 0;               // o, pixels
    double firstAngle = 0.0;      // phi0, radians from the image's x axis
    double angleStep = 0.0;       // radians per beam
    int beams = 0;
};

PointGeometry MakeGeometry(const SonarState& state, bool withTilt) {
    const Settings& s = state.settings;
    PointGeometry g;
    const int points = s.DataPoints > 0 ? s.DataPoints : 500;
    // Example: DataPoints 500 gives 1.0 pixel per tenth, HalfRange doubles it to 2.0, and
    // SampleResolution 0 scales it to 0.2.
    g.pixelsPerTenth = 500.0 / points;
    if (s.HalfRange == 1) g.pixelsPerTenth *= 2.0;
    if (s.SampleResolution == 0) g.pixelsPerTenth *= 0.1;
    const double range = state.range.RangeMeters;
    // The range offset is converted to pixels on a 500-pixel range scale. A zero range gives no
    // offset.
    g.offset = range > 0.0 ? TruncateOrFarOff(s.RangeOffset * 500.0 / range) : 0;

    g.beams = std::clamp(state.geometry.BeamCount, 0, kMaxBeams);
    const double sector = state.geometry.SectorAngle;
    const double spacing = g.beams > 0 ? sector / g.beams : 0.0;
    static constexpr double kHalfNominalSpacing[] = {0.125, 0.25, 0.5};
    // StepSize 0 to 2 takes a fixed half spacing in degrees. Any other value uses half the actual
    // beam spacing.
    const double e = s.StepSize >= 0 && s.StepSize <= 2 ? kHalfNominalSpacing[s.StepSize] : 0.5 * spacing;
    g.firstAngle = (-0.5 * sector + e) * kRadiansPerDegree - kPi / 2.0;
    // The extra half spacing moves entry 0 to the centre of its beam. Example: sector 120 over 240
    // beams gives spacing 0.5, and StepSize 2 puts entry 0 at -59.25 degrees before the -90 degree
    // turn.
    g.firstAngle += 0.5 * spacing * kRadiansPerDegree;
    if (s.DisplayType == kProfileMode) {
        // Profile mode turns the fan by half a turn, and the tilt is applied only when the caller
        // asks for it.
        g.firstAngle -= kPi;
        if (withTilt) g.firstAngle -= s.ProfileTiltAngle * kRadiansPerDegree;
    }
    g.angleStep = spacing * kRadiansPerDegree;
    return g;
}

// The longest gap, in columns, that CloseColumnGaps will fill for each StepSize.
int GapLimit(int stepSize) {
    switch (stepSize) {
        case 1: return 12;
        case 2: return 24;
        default: return 6;
    }
}

// Columns without a point inside a short run take the row of the column before it.
void CloseColumnGaps(ProfilePointColumns& columns, int limit) {
    // Example with limit 6: if columns 10 to 14 are empty, that run of 5 takes the row of column
    // 9. A run of 6 or more stays empty. Last always holds a point, so every run ends before it.
    int c = columns.First + 1;
    while (c < columns.Last) {
        if (columns.Row[size_t(c)] != 0) {
            ++c;
            continue;
        }
        int end = c;
        while (end < columns.Last && columns.Row[size_t(end)] == 0) ++end;
        if (end - c < limit)
            for (int g = c; g < end; ++g) columns.Row[size_t(g)] = columns.Row[size_t(c - 1)];
        c = end;
    }
}

void ClearColumns(ProfilePointColumns& columns) {
    columns.Row.fill(0);
    columns.First = columns.Last = -1;
    columns.FirstOffset = columns.LastOffset = 0;
}

}  // namespace

int EffectiveProfileMix(const SonarState& state) {
    const Settings& s = state.settings;
    // A ProfileDisplayType outside the named mixes falls back to Low Mix.
    const int mix = s.ProfileDisplayType >= kHighMix && s.ProfileDisplayType <= kPointsOnly ? s.ProfileDisplayType : kLowMix;
    if (mix == kPointsOnly) return mix;
    const bool showingRemoved = s.DisplayType == kProfileMode && s.ProfilePointFilter_g_show_outliers_sw == 1 &&
                                s.ProfilePointFilter == kBottomFollowing;
    // When removed outliers are shown under bottom following, or ProfilePointType is 1, High Mix
    // is forced unless the type is Points Only.
    return showingRemoved || s.ProfilePointType == 1 ? kHighMix : mix;
}

void ToneDownEchoImage(SonarState& state, int mix) {
    // Mix 1 halves each index, mix 2 quarters it and mix 3 clears it to 0. Any other value leaves
    // the image unchanged. The last image row is never dimmed.
    if (mix <= 0 || mix > 3) return;
    const DisplayTables& t = state.imaging.tables;
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    for (int r = 0; r < kImageHeight - 1; ++r) {
        const int start = std::clamp(int(t.RowStart[size_t(r)]), 0, kImageWidth);
        const int end = std::clamp(int(t.RowEnd[size_t(r)]), start, kImageWidth);
        for (int c = start; c < end; ++c) {
            uint8_t& v = image[PixelIndex(c, r)];
            if (v == kOverlayIndex) continue;
            v = mix == 1 ? uint8_t((v >> 1) & 0x7f) : mix == 2 ? uint8_t((v >> 2) & 0x3f) : uint8_t(0);
        }
    }
}

void DrawProfilePoints(SonarState& state, std::span<const int32_t> tenths) {
    ToneDownEchoImage(state, EffectiveProfileMix(state));

    const Settings& s = state.settings;
    const DisplayTables& t = state.imaging.tables;
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    ProfilePointColumns& columns = state.imaging.overlays.pointColumns;
    // The columns are cleared before drawing, so a frame with no drawn points leaves First at -1.
    ClearColumns(columns);

    const bool profile = s.DisplayType == kProfileMode;
    const PointGeometry g = MakeGeometry(state, true);
    const double originColumn = profile ? kApexColumn + t.ProfileCentreShift : kApexColumn;
    const double originRow = profile ? 0.0 : kApexRow;
    const double rowOffset = profile ? -g.offset : g.offset;
    const int count = std::min(int(tenths.size()), g.beams);

    for (int i = 0; i < count; ++i) {
        const int32_t tenth = tenths[size_t(i)];
        if (tenth <= 0) continue;
        const double phi = g.firstAngle + i * g.angleStep;
        // Radius in pixels. Example: 1000 tenths at 0.1 pixel per tenth with a 20-pixel offset
        // gives r = 120.
        const int r = TruncateOrFarOff(tenth * g.pixelsPerTenth + g.offset);
        const int x = TruncateOrFarOff(originColumn + r * std::cos(phi) + 0.5);
        const int y = TruncateOrFarOff(originRow + r * std::sin(phi) + 0.5 + rowOffset);
        if (x < 1 || x > kImageWidth - 2 || y < 1 || y >= kImageHeight - 2) continue;
        // Points at the very edge of the drawable area are left out.
        if (!(t.RowStart[size_t(y)] + 3 < x && x < t.RowEnd[size_t(y)] - 3)) continue;
        PutPoint(image, x, y);
        if (s.ProfilePointDotSize == 1)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) PutPoint(image, x + dx, y + dy);
        // Where two beams land in one column, the later beam's row is kept.
        columns.Row[size_t(x)] = y;
        if (columns.First < 0 || x < columns.First) columns.First = x;
        if (x > columns.Last) columns.Last = x;
    }
    if (columns.First < 0) return;
    CloseColumnGaps(columns, GapLimit(s.StepSize));
    // These offsets are relative to the truncated origin column, so they stay valid after
    // ProfileCentreShift changes.
    columns.FirstOffset = columns.First - int(originColumn);
    columns.LastOffset = columns.Last - int(originColumn);
}

void DrawProfilePointsPerspective(SonarState& state, std::span<const int32_t> tenths) {
    const Settings& s = state.settings;
    // The mix is only range-checked here; the forced High Mix of EffectiveProfileMix does not
    // apply in this view.
    ToneDownEchoImage(state, s.ProfileDisplayType >= kHighMix && s.ProfileDisplayType <= kPointsOnly ? s.ProfileDisplayType : kLowMix);
    // No columns are recorded in this view. They are cleared so that rows from an earlier flat
    // frame are not reused.
    ClearColumns(state.imaging.overlays.pointColumns);

    const DisplayTables& t = state.imaging.tables;
    const PerspectiveView& view = state.imaging.perspective;
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const bool profile = s.DisplayType == kProfileMode;
    // This path applies no tilt and no dot size, and its edge margins differ from the flat path.
    const PointGeometry g = MakeGeometry(state, false);
    const double rowOffset = profile ? -g.offset : g.offset;
    const int baseRow = profile ? 0 : kApexRow;
    const int count = std::min(int(tenths.size()), g.beams);

    for (int i = 0; i < count; ++i) {
        const int32_t tenth = tenths[size_t(i)];
        if (tenth <= 0) continue;
        const double phi = g.firstAngle + i * g.angleStep;
        const int r = TruncateOrFarOff(tenth * g.pixelsPerTenth + g.offset);
        const PerspectivePoint p =
            ProjectPerspective(view, float(r * std::cos(phi) + 0.5), float(r * std::sin(phi) + 0.5 + rowOffset));
        if (!p.valid) continue;
        const int x = kApexColumn + p.X, y = baseRow + p.Y;
        if (x < 0 || x >= kImageWidth || y < 0 || y >= kImageHeight - 1) continue;
        if (!(t.RowStart[size_t(y)] < x && x < t.RowEnd[size_t(y)] - 2)) continue;
        PutPoint(image, x, y);
    }
}

void DrawProfilePointsForMode(SonarState& state, std::span<const int32_t> tenths) {
    if (state.settings.DisplayType == kPerspectiveMode)
        DrawProfilePointsPerspective(state, tenths);
    else
        DrawProfilePoints(state, tenths);
}

std::string ProfileMixLabel(const SonarState& state) {
    const Settings& s = state.settings;
    // The label is empty while point detection is off. Its mix name is the range-checked setting,
    // not the effective mix.
    if (s.ProfilePointDetection != 1) return {};
    static constexpr const char* kMixes[] = {"High Mix", "Med Mix", "Low Mix", "Points Only"};
    const int mix = s.ProfileDisplayType >= kHighMix && s.ProfileDisplayType <= kPointsOnly ? s.ProfileDisplayType : kLowMix;
    std::string label = kMixes[mix];
    if (s.ProfilePointType == 1) label += "-A";
    return label;
}

Rgb ProfileMixLabelColor(const SonarState& state) {
    // A darker grey is used on the reversed grey table and a lighter grey on every other table.
    return state.settings.Colors == kRevGreyTable ? Rgb{72, 72, 72} : Rgb{144, 144, 144};
}

}  // namespace varnok
