/*
 * Tests of the colour tables. The base table is checked at its anchors and at interpolated
 * entries. BuildColorTable is checked at sample entries of every selection, for the fallback to
 * selection 0 when the selection is out of range, and for entry 255, which is unscaled in every
 * table. ApplyColorTable is checked to install the table in the imaging state and request one full
 * repaint, including after a settings file brings an out-of-range Colors value.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/host.h"
#include "core/settings_file.h"
#include "state/sonar_state.h"
#include "imaging/color_tables.h"

namespace varnok {
namespace {

struct Entry {
    int index;
    Rgb rgb;
};

TEST(NormColorTable, AnchorsAndInterpolatedEntries) {
    // Between anchors, entries are rounded to the nearest integer with halves going up, as the
    // noted cases show.
    const Entry entries[] = {
        // anchors
        {0, {0, 0, 0}},         {40, {0, 0, 80}},       {41, {0, 20, 80}},     {81, {0, 100, 0}},
        {123, {75, 184, 0}},    {124, {80, 185, 0}},    {197, {198, 198, 0}},  {198, {200, 200, 50}},
        {216, {245, 245, 140}}, {217, {180, 180, 180}}, {235, {216, 216, 216}}, {236, {160, 0, 0}},
        {254, {160, 0, 0}},     {255, {100, 0, 0}},
        // between anchors
        {20, {0, 0, 40}},       // blue ramp in steps of 2
        {61, {0, 60, 40}},      // blue fading into green
        {86, {0, 110, 0}},      {106, {20, 150, 0}},   {118, {50, 174, 0}},
        {137, {145, 118, 0}},   // 117.5 rounds up
        {170, {190, 130, 0}},   {188, {175, 175, 0}},  // 175.26 rounds down
        {207, {223, 223, 95}},  // 222.5 rounds up
        {230, {206, 206, 206}}, {245, {160, 0, 0}},
    };
    for (const Entry& e : entries) EXPECT_EQ(NormColorTable()[size_t(e.index)], e.rgb) << e.index;
}

TEST(BuildColorTable, ChosenEntriesOfAllNineTables) {
    // Selections 2 to 4 map the index straight onto the channels. Selection 2 uses green alone, 3
    // uses all three as grey, and 4 uses 255 minus the index, so 72 gives 183.
    struct Case {
        int selection;
        Entry entry;
    } cases[] = {
        // Norm Hi: times 1.5, truncated, clamped
        {0, {0, {0, 0, 0}}},          {0, {40, {0, 0, 120}}},        {0, {124, {120, 255, 0}}},
        {0, {137, {217, 177, 0}}},    {0, {216, {255, 255, 210}}},   {0, {217, {255, 255, 255}}},
        {0, {235, {255, 255, 255}}},  {0, {236, {240, 0, 0}}},       {0, {254, {240, 0, 0}}},
        // Norm Lo: the base table
        {1, {40, {0, 0, 80}}},        {1, {216, {245, 245, 140}}},   {1, {137, {145, 118, 0}}},
        {2, {0, {0, 0, 0}}},          {2, {100, {0, 100, 0}}},       {2, {254, {0, 254, 0}}},
        {3, {77, {77, 77, 77}}},      {3, {254, {254, 254, 254}}},
        {4, {0, {255, 255, 255}}},    {4, {72, {183, 183, 183}}},    {4, {254, {1, 1, 1}}},
        // Sine and cosine ramps
        {5, {0, {0, 0, 0}}},          {5, {64, {97, 19, 0}}},        {5, {127, {179, 74, 0}}},
        {5, {254, {254, 253, 0}}},    {6, {64, {0, 97, 19}}},        {6, {254, {0, 254, 253}}},
        {7, {64, {19, 97, 0}}},       {7, {127, {74, 179, 0}}},      {8, {64, {0, 19, 97}}},
        {8, {127, {0, 74, 179}}},
    };
    // Norm Hi multiplies each base channel by 1.5, truncates and clamps at 255. Entry 137's {145,
    // 118, 0} becomes {217, 177, 0}, and entry 124's green of 185 clamps to 255.
    for (const Case& c : cases)
        EXPECT_EQ(BuildColorTable(c.selection)[size_t(c.entry.index)], c.entry.rgb)
            << "table " << c.selection << " index " << c.entry.index;
}

TEST(BuildColorTable, NormHiDarkRedBandAndUnscaledOverlay) {
    const ColorTable normHi = BuildColorTable(0);
    // Entries 236 to 254 scale the base 160 to 240, while 255 keeps its base 100.
    for (int i = 236; i <= 254; ++i) EXPECT_EQ(normHi[size_t(i)], (Rgb{240, 0, 0})) << i;
    EXPECT_EQ(normHi[255], (Rgb{100, 0, 0}));
}

TEST(BuildColorTable, OverlayEntryIsNeverScaled) {
    // Entry 255 is the same in every table, whatever scaling the table applies.
    for (int selection = 0; selection < kColorTableCount; ++selection)
        EXPECT_EQ(BuildColorTable(selection)[255], (Rgb{100, 0, 0})) << selection;
}

TEST(BuildColorTable, SelectionOutsideTheRangeGivesNormHi) {
    const ColorTable normHi = BuildColorTable(0);
    // Negative and too-large selections fall back to Norm Hi; selection 1 differs from it, which
    // shows the comparison can fail.
    for (int selection : {-1, 9, 1000}) EXPECT_EQ(BuildColorTable(selection), normHi) << selection;
    EXPECT_NE(BuildColorTable(1), normHi);
}

TEST(ApplyColorTable, ColorsOutsideTheRangeInTheSettingsFileShowNormHi) {
    for (const char* text : {"[Settings]\nColors=9\n", "[Settings]\nColors=-1\n"}) {
        auto state = std::make_unique<SonarState>();
        state->settings.Colors = 3;
        // Loading an out-of-range Colors value resets it to 0, replacing the 3 set beforehand.
        LoadSettingsText(*state, text);
        EXPECT_EQ(state->settings.Colors, 0) << text;
        ApplyColorTable(*state, state->settings.Colors);
        EXPECT_EQ(state->imaging.ActiveColorTable, BuildColorTable(0)) << text;
        // Entry 124 shows the Norm Hi value with its clamped green.
        EXPECT_EQ(state->imaging.ActiveColorTable[124], (Rgb{120, 255, 0})) << text;
    }
}

TEST(ApplyColorTable, InstallsTheTableAndRepaintsEverything) {
    RecordingHost recorder;
    auto state = std::make_unique<SonarState>();
    state->host = recorder.MakeHost();
    EXPECT_EQ(state->imaging.ActiveColorTable, BuildColorTable(0));  // images start with Norm Hi
    ApplyColorTable(*state, kRevGreyTable);
    EXPECT_EQ(state->imaging.ActiveColorTable, BuildColorTable(kRevGreyTable));
    EXPECT_EQ(state->imaging.ActiveColorTable[0], (Rgb{255, 255, 255}));  // white background
    ASSERT_EQ(recorder.repaints.size(), 1u);
    // Exactly one repaint request follows the change, and it covers everything.
    EXPECT_EQ(recorder.repaints[0], RepaintArea::Everything);
}

}  // namespace
}  // namespace varnok
