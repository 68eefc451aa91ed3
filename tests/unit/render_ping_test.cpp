/*
 * Tests the rendering of one ping: choosing a conversion family from the return type, turning
 * float beam samples into byte beam rows, and laying those rows into CleanImage and MainImage
 * through the display tables of each display mode. Also covered are persistence decay, background
 * reference building and removal, half range, the beam-test and signal-level views, the half-size
 * copy shown on screen, and the indexed PNG writer. RenderState builds a SonarState for a small
 * setup, rebuilds the display tables and blanks MainImage; small helpers read and write one
 * sample, pixel or beam-row byte. Positions are checked against ExpectedPosition, which computes
 * them from the geometry on its own, and PNG files are read back by a chunk parser here and by
 * libpng.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/host.h"
#include "state/sonar_state.h"
#include "imaging/display_tables.h"
#include "imaging/png_writer.h"

#include <png.h>
#include <zlib.h>
#include "imaging/profile_drawing.h"
#include "imaging/render_ping.h"

namespace varnok {
namespace {

// Degrees to radians, with pi written to nine decimals.
constexpr double kDeg = 3.141592654 / 180.0;

// A small sector setup by default: 240 beams of 500 16-bit samples, return type 'M', no tilt.
// Tests change single fields with designated initializers.
struct RenderSetup {
    int mode = kSectorMode;
    int beams = 240;
    int points = 500;
    char type = 'M';
    int bits = 16;
    float tilt = 0.0f;
};

std::unique_ptr<SonarState> RenderState(const RenderSetup& setup = {}) {
    auto state = std::make_unique<SonarState>();
    Settings& s = state->settings;
    s.DisplayType = setup.mode;
    // 480 beams give StepSize 0, 120 give 2, any other count gives 1.
    s.StepSize = setup.beams == 480 ? 0 : setup.beams == 120 ? 2 : 1;
    s.DataPoints = setup.points;
    s.DataBits = setup.bits;
    s.ProfileTiltAngle = setup.tilt;
    s.ProfilePointDetection = 0;
    s.HalfRange = 0;
    state->display.PersistenceOn = false;
    state->geometry.SectorAngle = 120.0f;
    state->geometry.BeamCount = setup.beams;
    state->geometry.ChannelCount = 16;
    state->range.RangeMeters = 50.0f;
    state->exchange.ReturnType = setup.type;
    state->head.EchoedDataFormat = 11;
    state->ret.DecodedSamples = setup.points;
    // Runs after the settings and geometry above, so the tables match this setup.
    RebuildDisplayTables(*state);
    // These tests look at the rendered echo alone, without the grid the rebuild draws.
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));
    return state;
}

// A writable reference to one sample of one beam in BeamImage.
float& Sample(SonarState& state, int beam, int sample) { return BeamImageRow(state.beams, beam)[sample]; }

void ClearBeams(SonarState& state) { std::fill(state.beams.BeamImage.begin(), state.beams.BeamImage.end(), 0.0f); }

uint8_t Pixel(const SonarState& state, int column, int row) { return state.imaging.MainImage[PixelIndex(column, row)]; }
uint8_t Clean(const SonarState& state, int column, int row) { return state.imaging.CleanImage[PixelIndex(column, row)]; }
// Beam rows are stored one after another, kBeamRowLength bytes each.
uint8_t& BeamRowByte(SonarState& state, int row, int column) {
    return state.display.BeamRows[size_t(row) * kBeamRowLength + size_t(column)];
}

// Centre of the pixels holding the brightest value of `image`.
struct Peak {
    // Mean column and row of all pixels holding `value`, and how many there are.
    double column = 0, row = 0;
    int value = 0, count = 0;
};
Peak BrightestPixels(const ZeroedBuffer<uint8_t>& image) {
    Peak p;
    // Overlay pixels count as 0, so a grid line is never taken for the echo.
    for (uint8_t v : image) p.value = std::max(p.value, int(v == kOverlayIndex ? 0 : v));
    for (int r = 0; r < kImageHeight; ++r)
        for (int c = 0; c < kImageWidth; ++c)
            if (image[PixelIndex(c, r)] == p.value) {
                p.column += c;
                p.row += r;
                ++p.count;
            }
    // With no pixels matched the position stays 0, 0 instead of dividing by zero.
    if (p.count > 0) {
        p.column /= p.count;
        p.row /= p.count;
    }
    return p;
}

// Where beam b's sample s belongs: the centre angle of its slot in the geometry of the mode.
std::pair<double, double> ExpectedPosition(const SonarState& state, int beam, int sample) {
    // Beam b sits in slot BeamCount - 1 - b, so beam 0 is drawn at the right edge. The slot's
    // centre angle starts at -s/2, adds HalfSpacing, then moves by LinesPerBeam lines per slot
    // plus half a slot, each line s/LineCount degrees wide.
    const DisplayTables& t = state.imaging.tables;
    const double s = state.geometry.SectorAngle;
    const int slot = state.geometry.BeamCount - 1 - beam;
    const double a = (-s / 2.0 + t.HalfSpacing + (slot * t.LinesPerBeam + (t.LinesPerBeam - 1) / 2.0) * s / t.LineCount) * kDeg;
    const double d = sample;
    switch (state.settings.DisplayType) {
        // Sector: radius in pixels equals the sample, from the apex at column 505, row 541,
        // growing upward.
        case kSectorMode: return {505 + d * std::sin(a), 541 - d * std::cos(a)};
        // Profile: the beam points down from row 0 at the tilt minus its angle, with the centre
        // moved by ProfileCentreShift.
        case kProfileMode: {
            const double down = state.settings.ProfileTiltAngle * kDeg - a;
            return {505 + t.ProfileCentreShift + d * std::sin(down), d * std::cos(down)};
        }
        // Perspective: the sector point is projected with a fixed view angle of 0.867198 radians,
        // its depth 350 minus sin(c) times y, and scaled by 630 across and 1000 down about the
        // centre.
        default: {
            const double x = d * std::sin(a), y = -d * std::cos(a), c = 0.867198;
            const double depth = 350.0 - std::sin(c) * y;
            return {505 + 630.0 * x / depth, 541 + 1000.0 * std::cos(c) * y / depth};
        }
    }
}

// 'M' depends on format and bits: format 11 or 10 with 16 or 8 bits gives C, format 4 gives A, and
// 12 bits with format 11 gives None. Other letters are fixed by the cases, 'N' and 'T' giving
// None.
TEST(ConversionFamily, ByReturnTypeLetter) {
    struct Case {
        char letter;
        int format, bits;
        ConversionFamily family;
    } cases[] = {
        {'M', 11, 16, ConversionFamily::C}, {'M', 10, 8, ConversionFamily::C},    {'M', 4, 16, ConversionFamily::A},
        {'M', 4, 12, ConversionFamily::A},  {'M', 11, 12, ConversionFamily::None}, {'U', 11, 16, ConversionFamily::A},
        {'V', 11, 16, ConversionFamily::B}, {'W', 11, 8, ConversionFamily::C},     {'Y', 11, 8, ConversionFamily::C},
        {'Z', 11, 8, ConversionFamily::A},  {'N', 11, 16, ConversionFamily::None}, {'T', 11, 16, ConversionFamily::None},
    };
    for (const Case& c : cases) EXPECT_EQ(ConversionFamilyFor(c.letter, c.format, c.bits), c.family) << c.letter;
}

TEST(FillBeamRows, ConversionOfEachFamily) {
    struct Case {
        ConversionFamily family;
        int points;
        float first, second;  // samples 2k and 2k + 1 (k = 20)
        int column;           // where the result lands
        int expected;
    } cases[] = {
        {ConversionFamily::C, 500, 99.6f, 0.0f, 40, 100},   {ConversionFamily::C, 500, 99.4f, 0.0f, 40, 99},
        {ConversionFamily::C, 500, 300.0f, 0.0f, 40, 255},  {ConversionFamily::C, 500, -5.0f, 0.0f, 40, 0},
        {ConversionFamily::C, 500, std::numeric_limits<float>::quiet_NaN(), 0.0f, 40, 0},
        {ConversionFamily::C, 1000, 10.2f, 30.7f, 20, 31},  {ConversionFamily::C, 1000, 254.6f, 3.0f, 20, 255},
        {ConversionFamily::A, 500, 99.6f, 0.0f, 40, 100},   {ConversionFamily::A, 1000, 10.2f, 30.7f, 20, 31},
        {ConversionFamily::B, 500, 10.2f, 30.7f, 20, 30},   {ConversionFamily::B, 1000, 10.2f, 30.7f, 20, 30},
        {ConversionFamily::C, 750, 99.0f, 0.0f, 40, 7},  // other counts leave the rows as they are
    };
    // Samples 40 and 41 of beam 5 are set. With 500 points a value is rounded and clamped to
    // 0..255, NaN giving 0 (99.6 to 100, 99.4 to 99, 300 to 255). With 1000 points the pair lands
    // in column 20 as the larger value rounded (10.2 and 30.7 give 31). The B cases put the pair
    // in column 20 at either count and give 30 from 30.7.
    for (const Case& c : cases) {
        auto state = RenderState({.points = c.points});
        // Every row byte starts at 7, so any byte the conversion leaves alone still reads 7; a
        // point count of 750 leaves them all.
        std::fill(state->display.BeamRows.begin(), state->display.BeamRows.end(), uint8_t(7));
        Sample(*state, 5, 40) = c.first;
        Sample(*state, 5, 41) = c.second;
        FillBeamRows(*state, c.family);
        // Beam b goes to row BeamCount - b.
        EXPECT_EQ(BeamRowByte(*state, 240 - 5, c.column), c.expected) << int(c.family) << " " << c.points << " " << c.first;
        EXPECT_EQ(BeamRowByte(*state, 0, 0), 7);  // the guard row is not written
    }
}

TEST(RenderPing, BrightSampleLandsWhereItsBeamAndRangeAre) {
    struct Case {
        RenderSetup setup;
        int beam, sample;
        double tolerance;
    } cases[] = {
        {{.mode = kSectorMode}, 120, 300, 1.5},
        {{.mode = kSectorMode}, 20, 400, 1.5},
        {{.mode = kSectorMode}, 220, 250, 1.5},
        {{.mode = kSectorMode, .beams = 480}, 400, 450, 1.5},
        {{.mode = kSectorMode, .points = 1000}, 60, 800, 1.5},  // pairs: sample 800 is display sample 400
        {{.mode = kProfileMode}, 30, 350, 1.5},
        {{.mode = kProfileMode, .tilt = 60}, 60, 300, 1.5},
        {{.mode = kPerspectiveMode}, 50, 400, 2.5},
        {{.mode = kPerspectiveMode}, 180, 200, 2.5},
    };
    for (const Case& c : cases) {
        auto state = RenderState(c.setup);
        // One sample at 200; under the other settings the brightest pixel is 134 x 200 >> 8 =
        // 26800 >> 8 = 104.
        Sample(*state, c.beam, c.sample) = 200.0f;
        RenderPing(*state);
        const Peak peak = BrightestPixels(state->imaging.CleanImage);
        const int displaySample = c.setup.points == 1000 ? c.sample / 2 : c.sample;
        const auto [column, row] = ExpectedPosition(*state, c.beam, displaySample);
        EXPECT_EQ(peak.value, 134 * 200 >> 8) << "mode " << c.setup.mode << " beam " << c.beam;
        EXPECT_NEAR(peak.column, column, c.tolerance) << "mode " << c.setup.mode << " beam " << c.beam;
        EXPECT_NEAR(peak.row, row, c.tolerance) << "mode " << c.setup.mode << " beam " << c.beam;
        // With persistence off and no background removal, MainImage holds the same pixel as
        // CleanImage at the peak.
        EXPECT_EQ(Pixel(*state, int(peak.column + 0.5), int(peak.row + 0.5)), Clean(*state, int(peak.column + 0.5), int(peak.row + 0.5)));
    }
}

// All beams at 200 everywhere: between equal neighbouring slots the blend stays at 198 or 199 and
// never overshoots to 255.
TEST(RenderPing, EqualNeighbouringSlotsNeverReach255) {
    auto state = RenderState();
    for (int b = 0; b < 240; ++b)
        for (int s = 0; s < 500; ++s) Sample(*state, b, s) = 200.0f;
    RenderPing(*state);
    // A window near the middle of the sector, clear of its edges.
    for (int r = 100; r < 400; ++r)
        for (int c = 450; c < 560; ++c) {
            const int v = Clean(*state, c, r);
            ASSERT_TRUE(v == 198 || v == 199) << c << "," << r << " " << v;
        }
}

TEST(RenderPing, OverlayPixelsAreNeverOverwritten) {
    struct Case {
        const char* name;
        RenderSetup setup;
        bool persistence, removeBackground, building, signalLevel;
    } cases[] = {
        {"sector", {.mode = kSectorMode}, false, false, false, false},
        {"sector with persistence", {.mode = kSectorMode}, true, false, false, false},
        {"building reference", {.mode = kSectorMode}, false, true, true, false},
        {"removing background", {.mode = kSectorMode}, true, true, false, false},
        {"profile", {.mode = kProfileMode}, false, false, false, true},
        {"perspective", {.mode = kPerspectiveMode}, true, false, false, true},
        {"linear", {.mode = kLinearMode}, false, false, false, true},
        {"linear A", {.mode = kLinearMode, .type = 'U'}, false, false, false, false},
        {"beam test", {.mode = kBeamTestMode}, false, false, false, false},
    };
    for (const Case& c : cases) {
        auto state = RenderState(c.setup);
        state->display.PersistenceOn = c.persistence;
        state->settings.Persistence = c.persistence ? 3 : 0;
        state->timing.PingPeriod = 100;
        state->imaging.RemoveBackground = c.removeBackground ? 1 : 0;
        state->imaging.BackgroundBuilding = c.building ? 1 : 0;
        state->display.SignalLevelPanel = c.signalLevel;
        // Channel data so the signal-level panel draws bars, and beam rows at 255 for beam-test
        // mode, which reads the rows directly.
        for (int ch = 0; ch < 16; ++ch)
            for (int s = 0; s < 500; ++s) state->ret.ChannelI[size_t(ch)][size_t(s)] = 3000.0f;
        for (int b = 0; b < 240; ++b)
            for (int s = 0; s < 500; ++s) Sample(*state, b, s) = 240.0f;
        std::fill(state->display.BeamRows.begin(), state->display.BeamRows.end(), uint8_t(255));
        // A grid: row 300 and columns 300 and 505 through every layout.
        ZeroedBuffer<uint8_t>& image = state->imaging.MainImage;
        for (int col = 0; col < kImageWidth; ++col) image[PixelIndex(col, 300)] = kOverlayIndex;
        for (int r = 0; r < kImageHeight; ++r) image[PixelIndex(505, r)] = image[PixelIndex(300, r)] = kOverlayIndex;

        // Grid pixels in MainImage before rendering. Unless the signal-level panel draws its own
        // frame, three pings must leave exactly this many.
        const auto overlays = std::count(image.begin(), image.end(), kOverlayIndex);
        for (int ping = 0; ping < 3; ++ping) RenderPing(*state);
        for (int col = 0; col < kImageWidth; ++col) ASSERT_EQ(Pixel(*state, col, 300), kOverlayIndex) << c.name << " " << col;
        for (int r = 0; r < kImageHeight; ++r) {
            ASSERT_EQ(Pixel(*state, 505, r), kOverlayIndex) << c.name << " " << r;
            ASSERT_EQ(Pixel(*state, 300, r), kOverlayIndex) << c.name << " " << r;
        }
        // Something was rendered beside the grid, never as 255.
        if (!c.signalLevel) {
            EXPECT_EQ(std::count(image.begin(), image.end(), kOverlayIndex), overlays) << c.name;
        }
        // Any value other than 0 and the overlay index counts as echo; more than 1000 such pixels
        // show each case really rendered.
        const auto rendered = std::count_if(image.begin(), image.end(), [](uint8_t v) { return v != 0 && v != kOverlayIndex; });
        EXPECT_GT(rendered, 1000) << c.name;
        // CleanImage keeps the echo under the grid line while MainImage keeps the line.
        if (c.setup.mode == kSectorMode && !c.removeBackground) {
            EXPECT_GT(Clean(*state, 505, 300), 0) << c.name;  // the echo under the grid line
        }
    }
}

TEST(RenderPing, HalfRangeStretchesTheNearerHalf) {
    auto state = RenderState();
    // One sample per beam at 100, with half range on.
    for (int b = 0; b < 240; ++b) Sample(*state, b, 100) = 200.0f;
    state->settings.HalfRange = 1;
    RenderPing(*state);
    // Beam 120's row is 240 - 120 = 120. Input sample k fills display samples 2k and 2k + 1, so
    // sample 100 shows at 200 and 201.
    for (int k = 0; k < 500; ++k) {
        const int expected = (k == 200 || k == 201) ? 200 : 0;
        ASSERT_EQ(BeamRowByte(*state, 120, k), expected) << k;
    }
    // Centre line: sample 100 of the beams is drawn at radius 200.
    EXPECT_GT(Clean(*state, 505, 541 - 200), 190);
    EXPECT_EQ(Clean(*state, 505, 541 - 100), 0);

    // Input samples 0 to 249 fill the whole radius; 250 and beyond are not shown.
    auto edges = RenderState();
    edges->settings.HalfRange = 1;
    for (int b = 0; b < 240; ++b) {
        Sample(*edges, b, 249) = 200.0f;
        Sample(*edges, b, 250) = 150.0f;
        Sample(*edges, b, 499) = 150.0f;
    }
    RenderPing(*edges);
    EXPECT_EQ(BeamRowByte(*edges, 120, 498), 200);
    EXPECT_EQ(BeamRowByte(*edges, 120, 499), 200);
    EXPECT_GT(Clean(*edges, 505, 541 - 499), 190);
    EXPECT_GT(Clean(*edges, 505, 541 - 498), 190);
    // Only display samples 498 and 499 (input 249) are lit; the input samples 250 and 499 never show.
    for (size_t at = 0; at < edges->imaging.CleanImage.size(); ++at)
        if (edges->imaging.CleanImage[at] != 0) {
            // PixelSample gives the display sample each pixel shows; every lit pixel must show 498
            // or 499.
            ASSERT_GE(edges->imaging.tables.PixelSample[at], 498) << at;
        }

    // Rewriting a row in place: output k is input k / 2.
    for (int k = 0; k < 500; ++k) BeamRowByte(*state, 7, k) = uint8_t(k / 2);
    // Each row byte k already held k / 2, so after rewriting it holds (k / 2) / 2 in integer
    // steps, e.g. byte 7 holds 1.
    ApplyHalfRange(*state);
    for (int k = 0; k < 500; ++k) ASSERT_EQ(BeamRowByte(*state, 7, k), k / 4) << k;
}

TEST(RenderPing, PersistenceDecaysByTheStepOfItsPingPeriod) {
    auto state = RenderState();
    state->settings.Persistence = 3;
    state->display.PersistenceOn = true;
    state->timing.PingPeriod = 100;
    Sample(*state, 120, 300) = 200.0f;
    RenderPing(*state);
    // Persistence 3 with a 100 ms ping period gives a step of 80/30, about 2.667 per ping.
    EXPECT_NEAR(state->imaging.DecayStep, 80.0f / 30.0f, 1e-5);
    const Peak peak = BrightestPixels(state->imaging.MainImage);
    const int c = int(peak.column + 0.5), r = int(peak.row + 0.5);
    ASSERT_EQ(Pixel(*state, c, r), 104);

    ClearBeams(*state);
    const int expected[] = {101, 98, 96, 93};  // 104 - n x 2.667, truncated
    // The beams are empty now, so CleanImage is 0 and MainImage only decays: 104 - 2.667 gives
    // 101.3, shown as 101, then 98.7, 96.0, 93.3.
    for (int v : expected) {
        RenderPing(*state);
        EXPECT_EQ(Clean(*state, c, r), 0);
        EXPECT_EQ(Pixel(*state, c, r), v);
    }

    // An unusable ping period keeps the step in force.
    for (int period : {0, 1000, 5000}) {
        // Periods 0, 1000 and 5000 leave the previous step of 80/30, even with Persistence 10.
        state->timing.PingPeriod = period;
        state->settings.Persistence = 10;
        RenderPing(*state);
        EXPECT_NEAR(state->imaging.DecayStep, 80.0f / 30.0f, 1e-5) << period;
    }
    // A period of 250 with Persistence 10 gives a step of exactly 2.
    state->timing.PingPeriod = 250;
    RenderPing(*state);
    EXPECT_NEAR(state->imaging.DecayStep, 2.0f, 1e-5);

    // Without persistence the echo is gone with the next ping.
    state->display.PersistenceOn = false;
    RenderPing(*state);
    EXPECT_EQ(Pixel(*state, c, r), 0);
}

// A ping with persistence is table rendering followed by the persistence step,
// over several pings with overlay pixels and a row the tables never render.
TEST(RenderPing, PersistenceEqualsTableRenderingThenPersistence) {
    // For each mode RenderPing must equal FillBeamRows, RenderTables and ApplyPersistence done by
    // hand, in all three buffers, ping by ping.
    for (int mode : {kSectorMode, kPerspectiveMode, kProfileMode}) {
        auto fused = RenderState({.mode = mode});
        auto stepwise = RenderState({.mode = mode});
        // Both states get the same settings, overlay pixels every seventh column of row 400, and a
        // CleanImage row 541 seeded with col % 97.
        for (SonarState* state : {fused.get(), stepwise.get()}) {
            state->settings.Persistence = 3;
            state->display.PersistenceOn = true;
            state->timing.PingPeriod = 100;
            for (int col = 0; col < kImageWidth; col += 7) state->imaging.MainImage[PixelIndex(col, 400)] = kOverlayIndex;
            // Row 541 is never rendered from the tables; persistence still shows it.
            for (int col = 0; col < kImageWidth; ++col) state->imaging.CleanImage[PixelIndex(col, 541)] = uint8_t(col % 97);
        }
        // A fixed seed, so every run draws the same echoes; the third ping is all zeros to test
        // pure decay.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> echo(0.0f, 300.0f);
        for (int ping = 0; ping < 3; ++ping) {
            for (int b = 0; b < 240; ++b)
                for (int j = 0; j < 500; ++j) Sample(*fused, b, j) = Sample(*stepwise, b, j) = ping == 2 ? 0.0f : echo(random);
            RenderPing(*fused);
            FillBeamRows(*stepwise, ConversionFamily::C);
            RenderTables(*stepwise);
            ApplyPersistence(*stepwise);
            ASSERT_EQ(fused->imaging.CleanImage, stepwise->imaging.CleanImage) << mode << " ping " << ping;
            ASSERT_EQ(fused->imaging.MainImage, stepwise->imaging.MainImage) << mode << " ping " << ping;
            ASSERT_EQ(fused->imaging.PersistenceBuffer, stepwise->imaging.PersistenceBuffer) << mode << " ping " << ping;
        }
        EXPECT_GT(std::count(fused->imaging.MainImage.begin(), fused->imaging.MainImage.end(), uint8_t(0)), 0) << mode;
        // Only Perspective renders row 541 (its span covers the whole row).
        if (mode == kPerspectiveMode) {
            EXPECT_NE(fused->imaging.MainImage[PixelIndex(500, 541)], 0);
        }
    }
}

// The build, store and remove steps of background removal, in the order a user would press the
// buttons.
TEST(RenderPing, BackgroundRemovalBuildsStoresAndRemoves) {
    RecordingHost recorder;
    auto state = RenderState();
    state->host = recorder.MakeHost();
    state->timing.PingPeriod = 100;
    SetRemoveBackground(*state, true);
    EXPECT_EQ(state->imaging.RemoveBackground, 1);

    // Building: the reference is the running maximum of the 3 x 3 dilated clean image.
    BuildBackgroundReference(*state);
    // While building, the reference is the running maximum of the 3 x 3 spread of the clean image,
    // and MainImage shows the reference: the pixel two rows below the echo reads the same as the
    // reference there.
    EXPECT_EQ(state->imaging.BackgroundBuilding, 1);
    Sample(*state, 120, 300) = 200.0f;
    RenderPing(*state);
    const Peak peak = BrightestPixels(state->imaging.CleanImage);
    const int c = int(peak.column + 0.5), r = int(peak.row + 0.5);
    ASSERT_EQ(Clean(*state, c, r), 104);
    const ZeroedBuffer<uint8_t>& reference = state->imaging.ReferenceImage;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) EXPECT_GE(reference[PixelIndex(c + dc, r + dr)], 104) << dc << "," << dr;
    EXPECT_EQ(Pixel(*state, c, r + 2), reference[PixelIndex(c, r + 2)]);
    // Empty beams: the reference keeps 104, and so does the image, which shows it.
    ClearBeams(*state);
    RenderPing(*state);
    EXPECT_EQ(reference[PixelIndex(c, r)], 104);  // a running maximum
    EXPECT_EQ(Pixel(*state, c, r), 104);

    // Removing: the stored echo disappears, a new one fades by the factor.
    StoreBackgroundReference(*state);
    // Storing stops building. An echo in the stored place is removed: image and difference both 0.
    EXPECT_EQ(state->imaging.BackgroundBuilding, 0);
    Sample(*state, 120, 300) = 200.0f;
    RenderPing(*state);
    EXPECT_NEAR(state->imaging.DecayStep, 0.7f, 1e-6);  // T = 1 with Persistence 0
    EXPECT_EQ(Pixel(*state, c, r), 0);
    EXPECT_EQ(state->imaging.DifferenceImage[PixelIndex(c, r)], 0);

    // An echo at beam 60, away from the stored one, is kept in the difference image at 104. It
    // then fades by 0.7 per ping on an unrounded value: 104 gives 72.8, shown as 72, and 72.8
    // gives 50.96, shown as 50.
    ClearBeams(*state);
    Sample(*state, 60, 300) = 200.0f;
    RenderPing(*state);
    const Peak moved = BrightestPixels(state->imaging.CleanImage);
    const int mc = int(moved.column + 0.5), mr = int(moved.row + 0.5);
    EXPECT_EQ(state->imaging.DifferenceImage[PixelIndex(mc, mr)], 104);
    EXPECT_EQ(Pixel(*state, mc, mr), 104);
    ClearBeams(*state);
    RenderPing(*state);
    EXPECT_EQ(Pixel(*state, mc, mr), 72);  // 104 x 0.7
    RenderPing(*state);
    EXPECT_EQ(Pixel(*state, mc, mr), 50);  // 72.8 x 0.7

    // A 900 ms period would make the factor negative; Persistence 3 at 100 ms gives 0.9.
    state->timing.PingPeriod = 900;
    RenderPing(*state);
    EXPECT_NEAR(state->imaging.DecayStep, 0.5f, 1e-6);  // -1.7 is held at 0.5
    state->settings.Persistence = 3;
    state->timing.PingPeriod = 100;
    RenderPing(*state);
    EXPECT_NEAR(state->imaging.DecayStep, 0.9f, 1e-6);

    // Clear Image keeps the reference; Build Reference clears it.
    ClearBackgroundImage(*state);
    // Clear Image empties the clean image and keeps the reference.
    EXPECT_EQ(reference[PixelIndex(c, r)], 104);
    EXPECT_EQ(state->imaging.CleanImage[PixelIndex(mc, mr)], 0);
    // While Hold is set, Build Reference does nothing and the reference keeps its 104; released,
    // it starts again from a cleared reference.
    state->Hold = 1;
    BuildBackgroundReference(*state);  // the buttons wait for Hold to be released
    EXPECT_EQ(state->imaging.BackgroundBuilding, 0);
    EXPECT_EQ(reference[PixelIndex(c, r)], 104);
    state->Hold = 0;
    BuildBackgroundReference(*state);
    EXPECT_EQ(reference[PixelIndex(c, r)], 0);

    // Turning removal off draws the grid once more.
    const int grids = state->imaging.overlays.GridDraws;
    SetRemoveBackground(*state, false);
    EXPECT_EQ(state->imaging.overlays.GridDraws, grids + 1);
    EXPECT_EQ(state->imaging.RemoveBackground, 0);
}

// All clears every buffer including the reference; Image clears the clean and difference images
// and the persistence buffer and leaves the reference. Pixel 1234 stands for the whole buffer.
TEST(ClearBackgroundBuffers, AllOrAllButTheReference) {
    for (BackgroundBuffers which : {BackgroundBuffers::All, BackgroundBuffers::Image}) {
        auto state = std::make_unique<SonarState>();
        ImagingState& im = state->imaging;
        for (auto* image : {&im.CleanImage, &im.ReferenceImage, &im.DifferenceImage}) std::fill(image->begin(), image->end(), uint8_t(5));
        std::fill(im.PersistenceBuffer.begin(), im.PersistenceBuffer.end(), 5.0f);
        ClearBackgroundBuffers(*state, which);
        EXPECT_EQ(im.CleanImage[1234], 0);
        EXPECT_EQ(im.DifferenceImage[1234], 0);
        EXPECT_EQ(im.PersistenceBuffer[1234], 0.0f);
        EXPECT_EQ(im.ReferenceImage[1234], which == BackgroundBuffers::All ? 0 : 5);
    }
}

TEST(RenderPing, NothingIsRenderedWithoutAFamilyOrDuringARebuild) {
    struct Case {
        char letter;
        bool busy;
    } cases[] = {{'N', false}, {'T', false}, {'M', true}};
    for (const Case& c : cases) {
        auto state = RenderState({.type = c.letter});
        Sample(*state, 120, 300) = 200.0f;
        // Every pixel starts at 3, so any write during the render would show.
        std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(3));
        state->display.DisplayRebuildBusy = c.busy;
        RenderPing(*state);
        EXPECT_TRUE(std::all_of(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), [](uint8_t v) { return v == 3; }))
            << c.letter;
    }
}

// Point detection with ProfileDisplayType 3 draws only the detected points: the echo is not
// converted, every beam row stays 0 and the image holds nothing but 0 and the point colour.
TEST(RenderPing, PointsOnlyLeavesTheSonarImageAlone) {
    auto state = RenderState();
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfileDisplayType = 3;
    // A point record for every beam, with beam 119 holding a point at 2000 tenths.
    state->points.PointRecordCount = state->geometry.BeamCount;
    state->points.PointTenths[119] = 2000;
    Sample(*state, 120, 300) = 200.0f;
    RenderPing(*state);
    // Only the point is drawn; no echo reaches the image.
    EXPECT_NE(state->imaging.overlays.pointColumns.First, -1);
    EXPECT_TRUE(std::all_of(state->imaging.MainImage.begin(), state->imaging.MainImage.end(),
                            [](uint8_t v) { return v == 0 || v == kProfilePointIndex; }));
    EXPECT_TRUE(std::all_of(state->display.BeamRows.begin(), state->display.BeamRows.end(), [](uint8_t v) { return v == 0; }));
}

// Points, waterfall and background building together in Profile mode. The point is drawn and the
// waterfall moves on, yet the reference peak is the echo's 104, so the background step works on
// the image from before the extras.
TEST(RenderPing, ProfileExtrasRunAfterTableRenderingAndBeforeBackgroundRemoval) {
    auto state = RenderState({.mode = kProfileMode});
    state->settings.ProfilePointDetection = 1;
    state->settings.ProfileWaterfall = 1;
    state->imaging.RemoveBackground = 1;
    state->imaging.BackgroundBuilding = 1;
    state->points.PointRecordCount = state->geometry.BeamCount;
    state->points.PointTenths[119] = 2000;
    const int newestLine = state->imaging.overlays.waterfall.Newest;
    Sample(*state, 120, 300) = 200.0f;
    RenderPing(*state);
    EXPECT_NE(state->imaging.overlays.pointColumns.First, -1);
    EXPECT_NE(state->imaging.overlays.waterfall.Newest, newestLine);
    // Background building takes the echo, never the point drawn over it.
    EXPECT_EQ(BrightestPixels(state->imaging.ReferenceImage).value, 104);
}

TEST(RenderPing, LinearLayoutPerFamily) {
    struct Case {
        char letter;
        int points;
        int beam, first;  // first of the samples set
        float a, b;       // values of samples first and first + 1
        int column, row, expected;
    } cases[] = {
        // C: beam BeamCount-1-b in column 505 + 120 - b, sample j in row j
        {'M', 500, 10, 300, 180.0f, 0.0f, 505 + 120 - 229, 300, 180},
        {'M', 500, 10, 300, 300.0f, 0.0f, 505 + 120 - 229, 300, 254},
        {'M', 1000, 10, 300, 50.2f, 179.6f, 505 + 120 - 229, 150, 180},
        // A: beam b in column 505 + 120 - b, sample j in row 542 - j
        {'U', 500, 10, 300, 180.7f, 0.0f, 615, 242, 180},
        // B: pairs, pair k in row 542 - k
        {'V', 500, 10, 300, 50.0f, 180.9f, 615, 392, 180},
    };
    // In Linear mode one pair of samples gives exactly one lit pixel. 300 shows as 254. With 1000
    // points samples 300 and 301 go to row 150 as their larger value, 179.6 rounded to 180. For
    // 'U' 180.7 shows as 180 in row 542 - 300 = 242. For 'V' pair 150 goes to row 392, and 180.9
    // gives 180.
    for (const Case& c : cases) {
        auto state = RenderState({.mode = kLinearMode, .points = c.points, .type = c.letter});
        Sample(*state, c.beam, c.first) = c.a;
        Sample(*state, c.beam, c.first + 1) = c.b;
        RenderPing(*state);
        EXPECT_EQ(Pixel(*state, c.column, c.row), c.expected) << c.letter << " " << c.points << " " << c.a;
        const Peak peak = BrightestPixels(state->imaging.MainImage);
        EXPECT_EQ(peak.count, 1);
        EXPECT_EQ(peak.value, c.expected);
    }
}

TEST(RenderBeamTest, ChannelSlotsFromBeamRows) {
    auto state = RenderState({.mode = kBeamTestMode});
    BeamRowByte(*state, 69, 100) = 200;  // slot 24, the leftmost shown
    BeamRowByte(*state, 84, 499) = 255;  // slot 39, the rightmost
    BeamRowByte(*state, 68, 100) = 90;   // slot 23 is not shown
    RenderPing(*state);
    // Row byte 100 is drawn at row 541 - 100 = 441, and each slot is 9 columns wide: slot 24
    // covers 433 to 441.
    for (int c = 433; c <= 441; ++c) EXPECT_EQ(Pixel(*state, c, 441), 200) << c;
    EXPECT_EQ(Pixel(*state, 442, 441), 0);
    // Slot 39 starts 15 slots x 9 = 135 columns further, at 568; byte 499 is row 42, and 255 shows
    // as 254.
    for (int c = 568; c <= 576; ++c) EXPECT_EQ(Pixel(*state, c, 42), 254) << c;
    EXPECT_EQ(Pixel(*state, 432, 441), 0);
    EXPECT_EQ(Pixel(*state, 577, 42), 0);

    // Nothing is drawn while the data format setting asks for head-formed beams.
    auto formatFour = RenderState({.mode = kBeamTestMode});
    // Data format 4 draws nothing even with a row byte set.
    formatFour->settings.DataFormat = 4;
    BeamRowByte(*formatFour, 69, 100) = 200;
    RenderBeamTest(*formatFour);
    EXPECT_EQ(Pixel(*formatFour, 433, 441), 0);
}

// Channel n carries I, Q on the given samples; everything else is 0.
void SetChannel(SonarState& state, int channel, std::initializer_list<int> samples, float i, float q) {
    // Only the listed samples are written; the rest of the channel keeps the zeros RenderState
    // left in it.
    for (int s : samples) {
        state.ret.ChannelI[size_t(channel)][size_t(s)] = i;
        state.ret.ChannelQ[size_t(channel)][size_t(s)] = q;
    }
}

TEST(SignalLevelPanel, BarsAndFrame) {
    struct Case {
        const char* name;
        RenderSetup setup;
        int xdcr, waterfall;
        std::initializer_list<int> samples;
        float i, q;
        int firstColumn, width, expected;
    } cases[] = {
        // Group 10 (samples 30..32) is row 531; channel 2 is bar 13 with Xdcr 0.
        {"16-bit", {.mode = kSectorMode}, 0, 0, {31}, 300, 400, 51 + 5 * 13, 5, 50},
        {"16-bit strong", {.mode = kSectorMode}, 0, 0, {30}, 3000, 4000, 51 + 5 * 13, 5, 254},
        {"8-bit", {.mode = kSectorMode, .bits = 8}, 0, 0, {32}, 3, 4, 51 + 5 * 13, 5, 10},
        {"up", {.mode = kSectorMode}, 1, 0, {31}, 300, 400, 51 + 5 * 2, 5, 50},
        {"1000 samples", {.mode = kSectorMode, .points = 1000}, 0, 0, {62, 63}, 300, 400, 51 + 5 * 13, 5, 50},
        {"1000 samples, odd sample skipped", {.mode = kSectorMode, .points = 1000}, 0, 0, {63}, 300, 400, 51 + 5 * 13, 5, 0},
        // Profile starts at the far end: group 10 is samples 469..467.
        {"profile", {.mode = kProfileMode}, 0, 0, {468}, 300, 400, 51 + 5 * 13, 5, 50},
        {"profile near sample", {.mode = kProfileMode}, 0, 0, {31}, 300, 400, 51 + 5 * 13, 5, 0},
        {"waterfall", {.mode = kProfileMode}, 0, 1, {468}, 300, 400, 116 + 3 * 13, 3, 50},
        {"linear", {.mode = kLinearMode}, 0, 0, {31}, 300, 400, 51 + 5 * 13, 5, 50},
    };
    // Each case lights one bar at row 531 for group 10 and checks its columns, the column after it
    // and the row above. I 300 and Q 400 have magnitude 500 and give 50, and 5000 saturates at
    // 254. At 8 bits 3 and 4 (magnitude 5) give 10. With 1000 points only even samples count, so
    // sample 63 alone shows nothing. Xdcr 1 moves channel 2 from bar 13 to bar 2.
    for (const Case& c : cases) {
        auto state = RenderState(c.setup);
        state->settings.Xdcr = c.xdcr;
        state->settings.ProfileWaterfall = c.waterfall;
        state->display.SignalLevelPanel = true;
        SetChannel(*state, 2, c.samples, c.i, c.q);
        RenderPing(*state);
        for (int col = c.firstColumn; col < c.firstColumn + c.width; ++col)
            EXPECT_EQ(Pixel(*state, col, 531), c.expected) << c.name << " column " << col;
        EXPECT_EQ(Pixel(*state, c.firstColumn + c.width, 531), 0) << c.name;
        EXPECT_EQ(Pixel(*state, c.firstColumn, 530), 0) << c.name;

        // Bars start at column 51 and are 5 wide, or at 116 and 3 wide with the waterfall; the
        // frame is overlay-index lines at rows 375 and 541 and at both side columns.
        const int x0 = c.waterfall ? 116 : 51, right = x0 + c.width * 16;
        for (int col = x0; col < right; ++col) {
            ASSERT_EQ(Pixel(*state, col, 375), kOverlayIndex) << c.name;
            ASSERT_EQ(Pixel(*state, col, 541), kOverlayIndex) << c.name;
        }
        for (int r = 375; r <= 541; ++r) {
            ASSERT_EQ(Pixel(*state, x0, r), kOverlayIndex) << c.name;
            ASSERT_EQ(Pixel(*state, right, r), kOverlayIndex) << c.name;
        }
        EXPECT_NE(Pixel(*state, x0, 374), kOverlayIndex) << c.name;
    }

    // Only for return type 'M'.
    auto older = RenderState({.type = 'U'});
    // Return type 'U' draws no panel.
    older->display.SignalLevelPanel = true;
    SetChannel(*older, 2, {31}, 300, 400);
    RenderPing(*older);
    EXPECT_EQ(Pixel(*older, 51, 400), 0);
}

TEST(ShowMainImage, RepaintsAndBuildsTheHalfSizeCopy) {
    RecordingHost recorder;
    auto state = RenderState({.mode = kProfileMode});
    state->host = recorder.MakeHost();
    state->settings.ProfilePointDetection = 1;
    state->link.Connected = 1;  // live, the window is drawn only while the head answers
    std::fill(state->imaging.MainImage.begin(), state->imaging.MainImage.end(), uint8_t(0));

    // Without the waterfall the full-size image is shown: the point-detection window lines are
    // drawn into it, the half-size flag stays off and MainImage is asked to be repainted.
    ShowMainImage(*state);
    EXPECT_FALSE(state->imaging.HalfSizeShown);
    // The detection window's lines are drawn into the image.
    EXPECT_TRUE(std::any_of(state->imaging.MainImage.begin(), state->imaging.MainImage.end(),
                            [](uint8_t v) { return v != 0; }));
    ASSERT_FALSE(recorder.repaints.empty());
    EXPECT_EQ(recorder.repaints.back(), RepaintArea::MainImage);

    // Known pixels to trace into the half-size copy.
    ZeroedBuffer<uint8_t>& image = state->imaging.MainImage;
    std::fill(image.begin(), image.end(), uint8_t(0));
    image[PixelIndex(100, 0)] = 0x01;
    image[PixelIndex(101, 1)] = 0x12;  // same 2 x 2 block
    image[PixelIndex(99, 0)] = 0xFF;   // left of the copied columns
    image[PixelIndex(911, 541)] = 0x40;
    image[PixelIndex(400, 200)] = 0x80;
    // With the waterfall the half-size copy is built and shown, and MainImage is left exactly as
    // it was.
    state->settings.ProfileWaterfall = 1;
    const ZeroedBuffer<uint8_t> before = image;
    ShowMainImage(*state);
    EXPECT_TRUE(state->imaging.HalfSizeShown);
    EXPECT_EQ(image, before);  // the detection window belongs to the full-size layout
    const ZeroedBuffer<uint8_t>& half = state->imaging.HalfImage;
    // The copy starts at column 100 and halves both axes: pixels 0x01 and 0x12 of one 2 x 2 block
    // give 0x13, while column 99 is not copied.
    EXPECT_EQ(half[0], 0x13);
    // Column (911 - 100) / 2 = 405 and row 541 / 2 = 270; likewise (400, 200) lands at (150, 100).
    // Only these three values survive.
    EXPECT_EQ(half[size_t(270) * kHalfImageWidth + 405], 0x40);
    EXPECT_EQ(half[size_t(100) * kHalfImageWidth + 150], 0x80);
    EXPECT_EQ(std::count_if(half.begin(), half.end(), [](uint8_t v) { return v != 0; }), 3);
}

// Reads a PNG back: chunk CRCs, header, palette, and the scanlines inflated by zlib
// (which checks the stream's Adler-32).
struct PngContents {
    // Header fields, the raw PLTE bytes, and the inflated scanlines with their filter bytes; valid
    // is set only when every check passed.
    int width = 0, height = 0, bitDepth = 0, colourType = 0;
    std::vector<uint8_t> palette, raw;
    bool valid = false;
};
// Checks the 8-byte signature, then walks chunks of length, type, data and CRC. Each CRC is over
// type and data, and the IDAT data is joined. After IEND it inflates expecting height x (width +
// 1) bytes, one filter byte per row. Any failed check returns with valid false.
PngContents ReadPngChunks(const std::vector<uint8_t>& png) {
    PngContents out;
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(std::begin(signature), std::end(signature), png.begin())) return out;
    std::vector<uint8_t> zlib;
    bool ended = false;
    size_t at = 8;
    while (at + 12 <= png.size() && !ended) {
        const uint32_t length = bytes::GetU32BE(png, at);
        if (at + 12 + length > png.size()) return out;
        const std::string type(png.begin() + long(at + 4), png.begin() + long(at + 8));
        const std::span<const uint8_t> data(png.data() + at + 8, length);
        // A CRC that does not match ends the read at once.
        if (Crc32(std::span<const uint8_t>(png.data() + at + 4, length + 4)) != bytes::GetU32BE(png, at + 8 + length)) return out;
        if (type == "IHDR") {
            out.width = int(bytes::GetU32BE(data, 0));
            out.height = int(bytes::GetU32BE(data, 4));
            out.bitDepth = data[8];
            out.colourType = data[9];
        } else if (type == "PLTE") {
            out.palette.assign(data.begin(), data.end());
        } else if (type == "IDAT") {
            zlib.insert(zlib.end(), data.begin(), data.end());
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || out.width <= 0 || out.height <= 0) return out;
    out.raw.resize(size_t(out.height) * (size_t(out.width) + 1));
    uLongf rawSize = uLongf(out.raw.size());
    if (uncompress(out.raw.data(), &rawSize, zlib.data(), uLong(zlib.size())) != Z_OK || rawSize != out.raw.size())
        return out;
    out.valid = true;
    return out;
}

// Well-known check values for CRC-32 and Adler-32.
TEST(PngWriter, ChecksumsOfKnownText) {
    const std::string text = "123456789";
    EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(Adler32({reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()}), 0x11E60398u);
}

TEST(PngWriter, RenderedPingReadsBackExactly) {
    auto state = RenderState();
    for (int b = 0; b < 240; ++b)
        for (int s = 0; s < 500; ++s) Sample(*state, b, s) = float((b + s) % 255);
    RenderPing(*state);
    // Sample (b + s) % 255 gives every pixel a predictable index, and colour table 1 is the
    // palette written.
    const ColorTable table = BuildColorTable(1);

    const std::string path = "render_ping_sector.png";  // in the test's working directory
    ASSERT_TRUE(WriteIndexedPng(path, state->imaging.MainImage, kImageWidth, kImageHeight, table));
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const PngContents read = ReadPngChunks(png);
    ASSERT_TRUE(read.valid);
    EXPECT_EQ(read.width, kImageWidth);
    EXPECT_EQ(read.height, kImageHeight);
    EXPECT_EQ(read.bitDepth, 8);
    EXPECT_EQ(read.colourType, 3);
    // An 8-bit indexed PNG with a full 256-colour palette, 3 bytes per entry.
    ASSERT_EQ(read.palette.size(), 768u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(read.palette[size_t(3 * i)], table[size_t(i)].r);
        EXPECT_EQ(read.palette[size_t(3 * i + 1)], table[size_t(i)].g);
        EXPECT_EQ(read.palette[size_t(3 * i + 2)], table[size_t(i)].b);
    }
    ASSERT_EQ(read.raw.size(), size_t(kImageHeight) * (kImageWidth + 1));
    for (int r = 0; r < kImageHeight; ++r) {
        const size_t line = size_t(r) * (kImageWidth + 1);
        // Filter 0 on every row, and each row equal to MainImage's row byte for byte.
        ASSERT_EQ(read.raw[line], 0) << r;  // no filter
        ASSERT_TRUE(std::equal(state->imaging.MainImage.begin() + long(PixelIndex(0, r)),
                               state->imaging.MainImage.begin() + long(PixelIndex(0, r + 1)), read.raw.begin() + long(line + 1)))
            << r;
    }

    // WriteMainImagePng uses the active colour table for the palette and the same pixels.
    ASSERT_TRUE(WriteMainImagePng(*state, "render_ping_active.png"));
    std::ifstream active("render_ping_active.png", std::ios::binary);
    const PngContents withActive =
        ReadPngChunks(std::vector<uint8_t>((std::istreambuf_iterator<char>(active)), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(withActive.valid);
    EXPECT_EQ(withActive.palette[0], state->imaging.ActiveColorTable[0].r);
    EXPECT_EQ(withActive.raw, read.raw);

    // libpng's own reader sees every pixel in its table colour.
    png_image decoded{};
    // libpng decodes the file to RGB by itself, so the palette and pixel order are checked
    // independently of the reader above.
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png.data(), png.size())) << decoded.message;
    decoded.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, rgb.data(), 0, nullptr)) << decoded.message;
    ASSERT_EQ(rgb.size(), size_t(kImageWidth) * kImageHeight * 3);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(kImageWidth) * kImageHeight; ++i) {
        const Rgb& c = table[state->imaging.MainImage[i]];
        wrong += rgb[3 * i] != c.r || rgb[3 * i + 1] != c.g || rgb[3 * i + 2] != c.b;
    }
    EXPECT_EQ(wrong, 0u);
    // A file under half the raw pixel count shows the scanlines were compressed, not stored.
    EXPECT_LT(png.size(), size_t(kImageWidth) * kImageHeight / 2) << "the scanlines are compressed";

    // Too few pixels for the size gives an empty encoding, and a path in a missing folder makes
    // the write fail.
    EXPECT_TRUE(EncodeIndexedPng(std::span<const uint8_t>(state->imaging.MainImage).first(100), kImageWidth, kImageHeight, table).empty());
    EXPECT_FALSE(WriteIndexedPng("no-such-directory/ping.png", state->imaging.MainImage, kImageWidth, kImageHeight, table));
}

}  // namespace
}  // namespace varnok
