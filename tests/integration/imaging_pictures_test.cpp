#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/acquisition.h"
#include "core/host.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "imaging/color_tables.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "imaging/png_writer.h"
#include "imaging/profile_drawing.h"
#include "imaging/waterfall.h"
#include "loopback_state.h"
#include "tools/headsim/simulator.h"

// Pings of a simulated head over loopback, through the live pipeline, drawn in
// every display mode. Each picture is written into the test's working
// directory and checked for where the 20 m seabed, the grid and the labels lie.

namespace varnok {
namespace {

using namespace std::chrono_literals;

constexpr double kDeg = 3.141592654 / 180.0;
constexpr double kSeabedMetres = 20.0;
constexpr int kRangeIndex = 7;        // 50 m: ten display pixels per metre
constexpr double kPixelsPerMetre = 10.0;
constexpr double kSeabedPixels = kSeabedMetres * kPixelsPerMetre;
// A starboard target in the water column, 12 m out at 30 degrees.
constexpr double kTargetMetres = 12.0;
constexpr double kTargetDegrees = 30.0;

enum class Picture { Sector, Linear, Perspective, Profile, BeamTest, ProfileWaterfall };

struct PictureSetup {
    Picture picture;
    const char* file;
    int mode;
    int waterfall;
    int detection;
};

constexpr PictureSetup kPictures[] = {
    {Picture::Sector, "picture_sector.png", kSectorMode, 0, 0},
    {Picture::Linear, "picture_linear.png", kLinearMode, 0, 0},
    {Picture::Perspective, "picture_perspective.png", kPerspectiveMode, 0, 0},
    {Picture::Profile, "picture_profile.png", kProfileMode, 0, 1},
    {Picture::BeamTest, "picture_beam_test.png", kBeamTestMode, 0, 0},
    {Picture::ProfileWaterfall, "picture_profile_waterfall.png", kProfileMode, 1, 1},
};

// What a picture test needs of the state after the pings of its mode.
struct Snapshot {
    std::vector<uint8_t> main, clean, half, waterfall;
    ColorTable colors{};
    ProfilePointColumns points;
    int pings = 0;
    int beams = 0;
    float sector = 0.0f;
    int centreShift = 0;
    int waterfallTop = 0, waterfallSpan = 0;
    bool pngWritten = false;
};

// The window's layout of Profile mode with the waterfall: the half-size image
// at (22, 61) and the waterfall at (431, 62).
constexpr int kLayoutWidth = 940, kLayoutHeight = 590;

std::vector<uint8_t> WaterfallLayout(const Snapshot& s) {
    std::vector<uint8_t> out(size_t(kLayoutWidth) * kLayoutHeight, 0);
    for (int y = 0; y < kHalfImageHeight; ++y)
        std::copy_n(s.half.begin() + y * kHalfImageWidth, kHalfImageWidth,
                    out.begin() + (y + kHalfImageWindowY) * kLayoutWidth + kHalfImageWindowX);
    for (int y = 0; y < kWaterfallHeight && y + kWaterfallWindowY < kLayoutHeight; ++y)
        std::copy_n(s.waterfall.begin() + y * kWaterfallWidth, kWaterfallWidth,
                    out.begin() + (y + kWaterfallWindowY) * kLayoutWidth + kWaterfallWindowX);
    return out;
}

class ImagingPictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        headsim::Config config;
        config.port = 0;
        config.head.seed = 7;
        config.head.scene.depthMeters = kSeabedMetres;
        config.head.scene.seabedDb = 10.0;
        config.head.scene.targets.push_back({kTargetMetres, kTargetDegrees, 6.0});
        headsim::Simulator simulator(config);
        const uint16_t port = simulator.Start();

        auto state = std::make_unique<SonarState>();
        RecordingHost host;
        state->host = host.MakeHost();
        LoadFactoryValues(*state);
        Settings& s = state->settings;
        testing_loopback::UseLoopback(*state, port);
        s.Range = kRangeIndex;
        s.DisplayType = kSectorMode;
        s.ProfilePointDetection = 0;
        s.ProfileDisplayType = 0;  // High Mix: points over the full echo picture
        // Detection searches between 2 m and 45 m below the head.
        s.ProfileMinDepthBelowSonar = 2.0f;
        s.ProfileMaxDepthBelowSonar = 45.0f;
        s.AvgFilter = 0;
        s.ProcessingMode = 0;
        s.GainEqualization = 0;
        s.Persistence = 0;
        state->display.PersistenceOn = false;
        ForceApplyRangeAndFrequency(*state, float(s.Frequency));

        StartAcquisition(*state);
        for (const PictureSetup& p : kPictures) {
            int first = 0;
            {
                std::lock_guard<std::mutex> lock(state->Lock);
                s.DisplayType = p.mode;
                s.ProfileWaterfall = p.waterfall;
                s.ProfilePointDetection = p.detection;
                // The seabed lies 200 rows down; a window from row 150 to 250 shows it mid-scale.
                s.ProfileWaterfallOffset = 150;
                s.ProfileWaterfallSpan = 100;
                RebuildDisplayTables(*state);
                state->link.LastDisplayType = p.mode;
                first = state->link.PingsDecoded;
            }
            // Enough pings that the waterfall has a history of several lines.
            const int wanted = first + (p.waterfall ? 12 : 4);
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < end) {
                {
                    std::lock_guard<std::mutex> lock(state->Lock);
                    if (state->link.PingsDecoded >= wanted) break;
                }
                std::this_thread::sleep_for(20ms);
            }
            std::lock_guard<std::mutex> lock(state->Lock);
            Snapshot& shot = snapshots_[p.picture];
            const ImagingState& im = state->imaging;
            shot.pings = state->link.PingsDecoded - first;
            shot.main.assign(im.MainImage.begin(), im.MainImage.end());
            shot.clean.assign(im.CleanImage.begin(), im.CleanImage.end());
            shot.half.assign(im.HalfImage.begin(), im.HalfImage.end());
            shot.waterfall.resize(size_t(kWaterfallWidth) * kWaterfallHeight);
            ComposeWaterfallImage(*state, shot.waterfall);
            shot.colors = im.ActiveColorTable;
            shot.points = im.overlays.pointColumns;
            shot.beams = state->geometry.BeamCount;
            shot.sector = state->geometry.SectorAngle;
            shot.centreShift = im.tables.ProfileCentreShift;
            shot.waterfallTop = s.ProfileWaterfallOffset;
            shot.waterfallSpan = s.ProfileWaterfallSpan;
            if (p.waterfall)
                shot.pngWritten = WriteIndexedPng(p.file, WaterfallLayout(shot), kLayoutWidth, kLayoutHeight, shot.colors);
            else
                shot.pngWritten = WriteIndexedPng(p.file, shot.main, kImageWidth, kImageHeight, shot.colors);
        }
        StopAcquisition(*state);
        simulator.Stop();
    }

    static void TearDownTestSuite() { snapshots_.clear(); }

    static const Snapshot& Shot(Picture p) { return snapshots_[p]; }

    static inline std::map<Picture, Snapshot> snapshots_;
};

uint8_t At(const std::vector<uint8_t>& image, int column, int row) { return image[PixelIndex(column, row)]; }

// Row of the brightest pixel of `column` between rows `top` and `bottom`.
int BrightestRow(const std::vector<uint8_t>& image, int column, int top, int bottom, int width = kImageWidth) {
    int best = top, value = -1;
    for (int r = top; r <= bottom; ++r) {
        const int v = image[size_t(r) * size_t(width) + size_t(column)];
        if (v != kOverlayIndex && v > value) {
            value = v;
            best = r;
        }
    }
    return best;
}

// The fraction of columns whose brightest row lies within [low(c), high(c)].
template <typename Band>
double ColumnsOnTheSeabed(const std::vector<uint8_t>& image, const std::vector<int>& columns, int top, int bottom,
                          Band band, std::string* misses) {
    int hits = 0;
    for (int c : columns) {
        const auto [low, high] = band(c);
        const int row = BrightestRow(image, c, top, bottom);
        if (row >= low && row <= high)
            ++hits;
        else if (misses)
            *misses += " " + std::to_string(c) + ":" + std::to_string(row) + " (" + std::to_string(low) + ".." +
                       std::to_string(high) + ")";
    }
    return double(hits) / double(columns.size());
}

std::vector<int> Columns(int from, int to, int step) {
    std::vector<int> out;
    for (int c = from; c <= to; c += step) out.push_back(c);
    return out;
}

// Every set bit of `text`'s glyphs, drawn from (x, y), holds `colour`.
::testing::AssertionResult LabelAt(const std::vector<uint8_t>& image, int x, int y, const std::string& text, uint8_t colour) {
    for (char ch : text) {
        const GridGlyph* glyph = GridDigitGlyph(ch);
        if (!glyph) {
            x += 8;
            continue;
        }
        for (int row = 0; row < 16; ++row)
            for (int bit = 0; bit < 8; ++bit) {
                if (!(glyph->rows[size_t(row)] & (0x80 >> bit))) continue;
                if (At(image, x + bit, y + row) != colour)
                    return ::testing::AssertionFailure() << "'" << ch << "' of " << text << " misses (" << x + bit << ", "
                                                         << y + row << ")";
            }
        x += glyph->advance;
    }
    return ::testing::AssertionSuccess();
}

// The pings came and the picture was written.
void ExpectPictureMade(const Snapshot& s) {
    ASSERT_EQ(s.main.size(), size_t(kImagePixels)) << "no snapshot";
    ASSERT_GE(s.pings, 3);
    EXPECT_TRUE(s.pngWritten);
}

// The echo of the seabed extends a little behind its first return.
constexpr int kEchoRowsBehind = 15;
// A beam a few degrees wide hears the seabed first where it is nearest, so off
// nadir the echo of a beam starts up to this many degrees' worth of slant range early.
constexpr double kHalfBeamDegrees = 5.0;

// Depth in pixels at which the beam at `angle` (radians) first hears the seabed.
double EarliestSeabedDepth(double angle) {
    const double nearer = std::max(std::abs(angle) - kHalfBeamDegrees * kDeg, 0.0);
    return kSeabedPixels * std::cos(angle) / std::cos(nearer);
}

// The brightest pixel of a target (`degrees` from the apex's centre line,
// `pixels` out) and of its mirror image across the centre line.
std::pair<int, int> TargetAndMirror(const std::vector<uint8_t>& clean, double degrees, double pixels, int apexRow, int down) {
    auto peak = [&](double deg) {
        const int x = int(505 + pixels * std::sin(deg * kDeg) + 0.5);
        const int y = int(apexRow + down * pixels * std::cos(deg * kDeg) + 0.5);
        int best = 0;
        for (int r = y - 8; r <= y + 8; ++r)
            for (int c = x - 8; c <= x + 8; ++c) best = std::max(best, int(At(clean, c, r)));
        return best;
    };
    return {peak(degrees), peak(-degrees)};
}

TEST_F(ImagingPictures, SectorShowsTheSeabedAsALine200RowsAboveTheApex) {
    const Snapshot& s = Shot(Picture::Sector);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureMade(s));
    // A flat seabed is a straight row in the sector fan, at 20 m over the apex row.
    // Rows above the 12 m target, which would outshine the seabed.
    const int seabed = kApexRow - int(kSeabedPixels);
    std::string misses;
    const double hits = ColumnsOnTheSeabed(s.clean, Columns(320, 690, 10), 45, 400, [&](int c) {
        const double angle = std::atan2(c - 505.0, kSeabedPixels);
        return std::pair{seabed - kEchoRowsBehind, kApexRow - int(EarliestSeabedDepth(angle)) + 2};
    }, &misses);
    EXPECT_GE(hits, 0.9) << misses;
    // The fan is drawn with the highest-numbered beam on the left, so the
    // starboard target shows left of the centre line.
    const auto [target, mirror] = TargetAndMirror(s.clean, -kTargetDegrees, kTargetMetres * kPixelsPerMetre, kApexRow, -1);
    EXPECT_GT(target, 2 * mirror + 20) << target << " " << mirror;
    // Rings every 10 m (100 rows) in the overlay index, labels 10.0 to 50.0 on the left edge.
    for (int k = 1; k <= 5; ++k) {
        const int r = 100 * k;
        EXPECT_EQ(At(s.main, int(505 + r * std::sin(25 * kDeg) + 0.5), int(541 - r * std::cos(25 * kDeg) + 0.5)), 255) << k;
        const std::string text = FormatFixed(10.0 * k, 4, 1);
        const int x = int(505 + r * std::sin(-60 * kDeg) + 0.5) + 2 - 8 * int(text.size());
        EXPECT_TRUE(LabelAt(s.main, x, int(541 - r * std::cos(60 * kDeg) + 0.5), text, kGridLabelIndex));
    }
}

TEST_F(ImagingPictures, ProfileShowsTheSeabed200RowsBelowTheTopWithItsPoints) {
    const Snapshot& s = Shot(Picture::Profile);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureMade(s));
    ASSERT_EQ(s.centreShift, 0);
    // Rows below the 12 m target; rows are depths in this mode.
    const int seabed = int(kSeabedPixels);
    std::string misses;
    const double hits = ColumnsOnTheSeabed(s.clean, Columns(320, 690, 10), 150, 495, [&](int c) {
        const double angle = std::atan2(c - 505.0, kSeabedPixels);
        return std::pair{int(EarliestSeabedDepth(angle)) - 2, seabed + kEchoRowsBehind};
    }, &misses);
    EXPECT_GE(hits, 0.9) << misses;
    // The profile points of the flat seabed: dots of index 216 along it across the
    // fan; the column list closes the short gaps between them.
    ASSERT_GE(s.points.First, 0);
    EXPECT_LT(s.points.First, 320);
    EXPECT_GT(s.points.Last, 690);
    int drawn = 0, onSeabed = 0, listed = 0;
    for (int c = 320; c <= 690; ++c) {
        const int row = s.points.Row[size_t(c)];
        if (row == 0) continue;
        ++listed;
        if (At(s.main, c, row) != kProfilePointIndex) continue;
        ++drawn;
        const double angle = std::atan2(c - 505.0, kSeabedPixels);
        if (row >= int(EarliestSeabedDepth(angle)) - 4 && row <= seabed + 6) ++onSeabed;
    }
    // Single speckled pings leave a few outer beams without a point.
    EXPECT_GE(listed, 300);
    EXPECT_GT(drawn, 100);
    EXPECT_GE(onSeabed, drawn * 9 / 10);
    // Looking along the track, starboard is on the right: the target shows right of the apex, 12 m out.
    const auto [target, mirror] = TargetAndMirror(s.clean, kTargetDegrees, kTargetMetres * kPixelsPerMetre, 0, 1);
    EXPECT_GT(target, 2 * mirror + 20) << target << " " << mirror;
    // Rectangular grid: dashed rows every 10 m, labels at both sides.
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(At(s.main, 601, 100 * k), 255) << k;
        const std::string text = FormatFixed(10.0 * k, 4, 1);
        EXPECT_TRUE(LabelAt(s.main, 8, 100 * k - 8, text, kGridLabelIndex));
        EXPECT_TRUE(LabelAt(s.main, 1003 + 2 - 8 * int(text.size()), 100 * k - 8, text, kGridLabelIndex));
    }
}

TEST_F(ImagingPictures, PerspectiveShowsTheSeabedAsAProjectedLine) {
    const Snapshot& s = Shot(Picture::Perspective);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureMade(s));
    const PerspectiveView view = ComputePerspectiveView();
    // The flat seabed at y = -200 projects to one row; its echo behind it to the rows above.
    auto rowOfDepth = [&](double depth) {
        const PerspectivePoint p = ProjectPerspective(view, 0.5f, float(-depth + 0.5));
        EXPECT_TRUE(p.valid) << depth;
        return kApexRow + p.Y;
    };
    const int backRow = rowOfDepth(kSeabedPixels + kEchoRowsBehind);
    std::string misses;
    // Rows above the 12 m target.
    const double hits = ColumnsOnTheSeabed(s.clean, Columns(330, 680, 10), 110, rowOfDepth(150.0), [&](int c) {
        // Across-track position of the column on the seabed row, then its beam angle.
        const double x = (c - 505) * (350.0 + std::sin(0.867198) * kSeabedPixels) / 630.0;
        const double angle = std::atan2(x, kSeabedPixels);
        return std::pair{backRow - 1, rowOfDepth(EarliestSeabedDepth(angle)) + 2};
    }, &misses);
    EXPECT_GE(hits, 0.9) << misses;
    // Floor grid lines of constant depth every 10 m and the labels in the overlay index.
    for (int k = 1; k <= 5; ++k) {
        const PerspectivePoint p = ProjectPerspective(view, 40.0f, float(-100.0 * k));
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(At(s.main, 506 + p.X, kApexRow + p.Y), 255) << k;
        const PerspectivePoint label = ProjectPerspective(view, 0.0f, float(-100.0 * k + 0.5));
        const std::string text = FormatFixed(10.0 * k, 4, 1);
        EXPECT_TRUE(LabelAt(s.main, 503 + 2 - 8 * int(text.size()), 534 + label.Y + 10, text, kOverlayIndex)) << k;
    }
}

TEST_F(ImagingPictures, LinearShowsTheSeabedAsASlantRangeCurve) {
    const Snapshot& s = Shot(Picture::Linear);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureMade(s));
    // One column per beam, sample j in row j: the seabed lies at 200 / cos(beam angle).
    const int half = s.beams / 2;
    std::string misses;
    // Below the 12 m target; column 505 is a grid line.
    std::vector<int> columns = Columns(505 - 80, 505 + 80, 5);
    columns.erase(std::find(columns.begin(), columns.end(), 505));
    const double hits = ColumnsOnTheSeabed(s.main, columns, 150, 495, [&](int c) {
        const double angle = (c - 505) * double(s.sector) / s.beams * kDeg;
        const double slant = kSeabedPixels / std::cos(angle);
        const double earliest = EarliestSeabedDepth(angle) / std::cos(angle);
        return std::pair{int(earliest) - 2, int(slant) + kEchoRowsBehind};
    }, &misses);
    EXPECT_GE(hits, 0.9) << misses;
    // Grid: three columns and the rows every 100.
    for (int row = 10; row < 500; row += 37) {
        EXPECT_EQ(At(s.main, 505 - half, row), 255) << row;
        EXPECT_EQ(At(s.main, 505, row), 255) << row;
        EXPECT_EQ(At(s.main, 505 + half, row), 255) << row;
    }
    for (int row = 0; row <= 500; row += 100) EXPECT_EQ(At(s.main, 505 - 50, row), 255) << row;
}

TEST_F(ImagingPictures, BeamTestShowsTheSeabedInEveryChannelSlot) {
    const Snapshot& s = Shot(Picture::BeamTest);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureMade(s));
    const int seabed = kApexRow - int(kSeabedPixels);
    std::string misses;
    // The centre column of each of the 16 channel slots.
    // Rows above the 12 m target, the strongest echo on every element.
    // An element hears the seabed from every direction, so its echo runs on beyond 20 m;
    // the strongest part lies within the first 2.5 m.
    const double hits = ColumnsOnTheSeabed(s.main, Columns(437, 572, 9), 45, 400,
                                           [&](int) { return std::pair{seabed - 25, seabed + 3}; }, &misses);
    EXPECT_GE(hits, 0.9) << misses;
    // Slot lines every 9 columns and nothing outside the 16 slots.
    for (int i = 24; i <= 40; ++i) EXPECT_EQ(At(s.main, 216 + 9 * i, 300), 255) << i;
    for (int r = 45; r < kApexRow; r += 7) {
        EXPECT_EQ(At(s.main, 430, r), 0) << r;
        EXPECT_EQ(At(s.main, 580, r), 0) << r;
    }
}

TEST_F(ImagingPictures, WaterfallLinesColourTheSeabedDepth) {
    const Snapshot& s = Shot(Picture::ProfileWaterfall);
    ASSERT_NO_FATAL_FAILURE(ExpectPictureMade(s));
    EXPECT_GE(s.pings, 10);
    // The depth window frame in the full-size image.
    const int top = s.waterfallTop, bottom = s.waterfallTop + s.waterfallSpan;
    for (int c : {110, 400, 911}) {
        EXPECT_EQ(At(s.main, c, top), kWaterfallFrameIndex) << c;
        EXPECT_EQ(At(s.main, c, bottom), kWaterfallFrameIndex) << c;
    }
    // Under the middle of the fan (image columns 456 to 556, within 14 degrees of
    // nadir) the seabed is first found between rows 190 and 203: about
    // 254 - 50 x 254 / 100 = 127 in every line of the history.
    const int brightest = 254 - (190 - top) * 254 / s.waterfallSpan;
    const int darkest = 254 - (203 - top) * 254 / s.waterfallSpan;
    int lines = 0;
    for (int row = kWaterfallNewestRow; row < kWaterfallNewestRow + 8; ++row) {
        int good = 0, counted = 0;
        for (int c = 200; c <= 300; c += 5) {
            ++counted;
            const int v = s.waterfall[size_t(row) * kWaterfallWidth + size_t(c)];
            if (v >= darkest && v <= brightest) ++good;
        }
        if (good >= counted * 9 / 10) ++lines;
    }
    EXPECT_EQ(lines, 8) << "values " << darkest << ".." << brightest;
    // The trace dot of the newest line at row 118 - v / 2.
    for (int c = 200; c <= 300; c += 25) {
        const int v = s.waterfall[size_t(kWaterfallNewestRow) * kWaterfallWidth + size_t(c)];
        EXPECT_EQ(s.waterfall[size_t(118 - v / 2) * kWaterfallWidth + size_t(c)], 216) << c;
    }
    // The half-size image: the seabed at image row 200 is at half row 100, between
    // the frame lines of the depth window at half rows 75 and 125.
    int seabedColumns = 0;
    for (int x = 180; x <= 225; x += 5)
        if (std::abs(BrightestRow(s.half, x, 77, 123, kHalfImageWidth) - 100) <= 4) ++seabedColumns;
    EXPECT_GE(seabedColumns, 9);
}

}  // namespace
}  // namespace varnok
