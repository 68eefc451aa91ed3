/*
 * Tests the range, transducer and beam-geometry setup of the sonar model. Each test starts from
 * LoadFactoryValues. It then changes the settings or head fields, calls RefreshRangeState,
 * ApplyTransducerType, RebuildBeamGeometry or one of the Apply functions, and reads the derived
 * fields. Rebuild counters tell a real rebuild apart from a call that does nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/byte_order.h"
#include "core/range_table.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_state.h"
#include "link/switch_command.h"

namespace varnok {
namespace {

std::unique_ptr<SonarState> FactoryState() {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    return state;
}

// Range index 9 selects a 600 µs pulse and the filter stored for band 4. A MaxPulseLength of 30
// then caps the automatic pulse.
TEST(RangeState, AutoPulseLengthFollowsRangeAndHeadLimit) {
    auto state = FactoryState();
    state->settings.Range = 9;
    RefreshRangeState(*state);
    EXPECT_EQ(state->settings.PulseLength, 600);
    EXPECT_EQ(state->settings.FIRFilter, state->head.FilterPerBand[4]);  // the 600 µs band
    EXPECT_EQ(state->settings.FIRFilter, 3);

    state->head.MaxPulseLength = 30;
    RefreshRangeState(*state);
    EXPECT_EQ(state->settings.PulseLength, 30);
}

// With fine resolution, index 5 reads 3 m with a spacing of 30/500 = 0.06, a 10 µs pulse and
// filter 5, and index 8 moves to filter 6. BuildCommand must run after the refresh, because byte 8
// of the switch command carries that filter as a little-endian float.
TEST(RangeState, FineResolutionSendsOneTenthAndUsesItsFilters) {
    auto state = FactoryState();
    state->settings.SampleResolution = 1;
    state->settings.Range = 5;
    RefreshRangeState(*state);
    EXPECT_FLOAT_EQ(state->range.RangeMeters, 3.0f);
    EXPECT_FLOAT_EQ(state->range.SampleSpacing, 30.0f / 500.0f);
    EXPECT_EQ(state->settings.PulseLength, 10);
    EXPECT_EQ(state->settings.FIRFilter, 5);
    state->settings.Range = 8;
    RefreshRangeState(*state);
    EXPECT_EQ(state->settings.FIRFilter, 6);

    BuildCommand(*state);
    EXPECT_FLOAT_EQ(bytes::GetF32LE(state->command.SwitchCommandBlock, 8), 6.0f);
}

// Index 2 forces 500 points, clamps an offset of 100 to 20 and clamps a minimum depth of 4.9 to
// 0.3×5 = 1.5. With half range on, index 3 gives 1000 points and a limit of 0.15×10 = 1.5.
TEST(RangeState, LiveRefreshSettlesPointsOffsetAndProfileDepth) {
    auto state = FactoryState();
    state->settings.DataPointsSwitch = 1;
    state->settings.Range = 2;
    state->settings.RangeOffset = 100;
    state->settings.ProfileMinDepthBelowSonar = 4.9f;
    RefreshRangeState(*state);
    EXPECT_EQ(state->settings.DataPoints, 500);  // range index 2 forces 500
    EXPECT_EQ(state->settings.RangeOffset, 20);
    EXPECT_FLOAT_EQ(state->settings.ProfileMinDepthBelowSonar, 0.3f * 5.0f);

    state->settings.Range = 3;
    state->settings.HalfRange = 1;
    state->settings.ProfileMinDepthBelowSonar = 4.6f;
    RefreshRangeState(*state);
    EXPECT_EQ(state->settings.DataPoints, 1000);
    EXPECT_FLOAT_EQ(state->settings.ProfileMinDepthBelowSonar, 0.15f * 10.0f);
}

// RunMode 1 is playback. The recorded pulse and point count survive, while the range in metres
// still follows index 9 (80 m).
TEST(RangeState, PlaybackKeepsRecordedPulseAndPoints) {
    auto state = FactoryState();
    state->settings.RunMode = 1;
    state->settings.PulseLength = 77;
    state->settings.DataPoints = 1000;
    state->settings.Range = 9;
    RefreshRangeState(*state);
    EXPECT_EQ(state->settings.PulseLength, 77);
    EXPECT_EQ(state->settings.DataPoints, 1000);
    EXPECT_FLOAT_EQ(state->range.RangeMeters, 80.0f);
}

// Each unit and resolution set pads its labels to one width. For example "2.5 M " is padded to
// match "1.25 M".
TEST(RangeTable, LabelsInEveryUnitAndResolution) {
    struct Case {
        int index, units, resolution;
        const char* label;
    } cases[] = {
        {0, 0, 0, "1.25 M"},   {1, 0, 0, "2.5 M "},   {0, 0, 1, "0.12 M"},   {16, 0, 0, "500 M "},
        {0, 1, 0, "3.75 FT "}, {16, 1, 0, "1500 FT "}, {0, 1, 1, "0.375 FT"}, {16, 1, 1, "150 FT  "},
        {0, 2, 0, "1.25 YDS "}, {16, 2, 0, "500 YDS  "}, {0, 2, 1, "0.125 YDS"}, {16, 2, 1, "50 YDS   "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeLabel(c.index, c.units, c.resolution), c.label) << c.index << "/" << c.units << "/" << c.resolution;
    // Every label of a set has the width of the set.
    for (int units = 0; units < 3; ++units)
        for (int res = 0; res < 2; ++res)
            for (int i = 1; i < kRangeCount; ++i)
                EXPECT_EQ(RangeLabel(i, units, res).size(), RangeLabel(0, units, res).size());
}

TEST(RangeTable, OutOfTableIndexIsClampedNotRead) {
    auto state = FactoryState();
    state->settings.Range = 99;  // the settings file does not check it
    RefreshRangeState(*state);
    EXPECT_FLOAT_EQ(state->range.RangeMeters, 500.0f);
    state->settings.Range = -3;
    RefreshRangeState(*state);
    EXPECT_FLOAT_EQ(state->range.RangeMeters, 1.25f);
}

// The first call with type 0 sets the baseline counters. Type 11 then loads its row, 2250 kHz with
// absorption 340 (1.7 one way) and type code 15, and rebuilds the geometry and the display table
// once each. Calling again with the same type leaves the counters unchanged.
TEST(TransducerType, ChangeTo2250kHzAppliesTableAndRebuildsOnce) {
    auto state = FactoryState();
    ApplyTransducerType(*state);  // type 0 at the first ping
    const int rebuilds = state->applied.GeometryRebuilds;
    const int tables = state->display.DisplayTableRebuilds;

    state->head.XdcrType = 11;
    ApplyTransducerType(*state);
    EXPECT_EQ(state->settings.Frequency, 2250);
    EXPECT_EQ(state->head.NominalFrequency, 2250);
    EXPECT_EQ(state->settings.Absorption, 340);
    EXPECT_FLOAT_EQ(state->settings.AbsorptionOneWay, 1.7f);
    EXPECT_EQ(state->head.SonarTypeCode, 15);
    EXPECT_FLOAT_EQ(state->geometry.FrequencyHz, 2250000.0f);
    EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds + 1);
    EXPECT_EQ(state->display.DisplayTableRebuilds, tables + 1);

    ApplyTransducerType(*state);  // unchanged type: nothing happens
    EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds + 1);
}

// Types 3, 5 and 17 keep the operator's 675 kHz and still produce a positive sector and beam
// count. Type 3 also leaves the type code at 4 and the absorption at 13.
TEST(TransducerType, TypesWithoutFrequencyKeepTheCurrentOne) {
    for (int type : {3, 5, 17}) {
        auto state = FactoryState();
        state->settings.Frequency = 675;
        state->head.XdcrType = type;
        ApplyTransducerType(*state);
        EXPECT_EQ(state->settings.Frequency, 675) << type;
        EXPECT_FLOAT_EQ(state->geometry.FrequencyHz, 675000.0f) << type;
        EXPECT_GT(state->geometry.SectorAngle, 0.0f) << type;
        EXPECT_GT(state->geometry.BeamCount, 0) << type;
    }
    auto state = FactoryState();
    state->head.XdcrType = 3;  // no row: type code and absorption stay too
    ApplyTransducerType(*state);
    EXPECT_EQ(state->head.SonarTypeCode, 4);
    EXPECT_EQ(state->settings.Absorption, 13);
}

// In playback the geometry uses the recorded 1100 kHz, while the operator and nominal frequencies
// stay at 260. The type code still becomes 11 for type 1.
TEST(TransducerType, PlaybackUsesRecordedFrequencyAndLeavesOperatorsAlone) {
    auto state = FactoryState();
    state->settings.RunMode = 1;
    state->playback.RecordFrequencyKHz = 1100.0f;
    state->head.XdcrType = 1;
    ApplyTransducerType(*state);
    EXPECT_EQ(state->settings.Frequency, 260);
    EXPECT_EQ(state->head.NominalFrequency, 260);
    EXPECT_EQ(state->head.SonarTypeCode, 11);
    EXPECT_FLOAT_EQ(state->geometry.FrequencyHz, 1100000.0f);
}

// Type 4 lowers the top range index to 11, so range 14 falls back to the default. Type 7 raises it
// to 14 with a 115–125 kHz band and sets 120 kHz.
TEST(TransducerType, TypeCode4ResetsARangeOutsideItsLimits) {
    auto state = FactoryState();
    state->settings.Range = 14;
    state->head.XdcrType = 4;
    ApplyTransducerType(*state);
    EXPECT_EQ(state->head.MaxRangeIndex, 11);
    EXPECT_EQ(state->settings.Range, kDefaultRangeIndex);

    state->head.XdcrType = 7;
    ApplyTransducerType(*state);
    EXPECT_EQ(state->head.MaxRangeIndex, 14);
    EXPECT_FLOAT_EQ(state->head.MinFrequencyF, 115.0f);
    EXPECT_FLOAT_EQ(state->head.MaxFrequencyF, 125.0f);
    EXPECT_EQ(state->settings.Frequency, 120);
}

// Any index outside the name table, on either side, returns "n/a".
TEST(TransducerType, Names) {
    EXPECT_EQ(TransducerTypeName(0), "540kHz: 120 x 20");
    EXPECT_EQ(TransducerTypeName(11), "2.25MHz: 120 x 0.7");
    EXPECT_EQ(TransducerTypeName(17), "675kHz: 120 x 3 st");
    EXPECT_EQ(TransducerTypeName(20), "n/a");
    EXPECT_EQ(TransducerTypeName(21), "n/a");
    EXPECT_EQ(TransducerTypeName(-1), "n/a");
}

// In these cases the beam count is the sector times 4 divided by 2 to the power of the step size.
// For example, 120° with step 1 gives 240 and 60° with step 3 gives 30. Sector size 9 gives the
// same 120° as sector size 3.
TEST(BeamGeometry, SectorAndBeamCount) {
    struct Case {
        int sectorSize, stepSize;
        float sector;
        int beams;
    } cases[] = {
        {3, 1, 120.0f, 240}, {0, 1, 30.0f, 60}, {3, 0, 120.0f, 480}, {3, 2, 120.0f, 120},
        {7, 0, 140.0f, 560}, {1, 3, 60.0f, 30}, {9, 1, 120.0f, 240},
    };
    for (const Case& c : cases) {
        auto state = FactoryState();
        state->settings.SectorSize = c.sectorSize;
        state->settings.StepSize = c.stepSize;
        ForceApplyRangeAndFrequency(*state, 260.0f);
        EXPECT_FLOAT_EQ(state->geometry.SectorAngle, c.sector) << c.sectorSize;
        EXPECT_EQ(state->geometry.BeamCount, c.beams) << c.sectorSize << "/" << c.stepSize;
        // A sector taken from SectorSize is not flagged as computed, and at 260 kHz the spacing
        // stays 0.0028702.
        EXPECT_FALSE(state->geometry.SectorComputed);
        EXPECT_FLOAT_EQ(state->geometry.ElementSpacing, 0.0028702f);
    }
}

// Type code 11 derives its sector from the frequency: at 1100 kHz it is about 77.3°, and with step
// 0 that gives 309 beams (about 4 per degree). At 300 kHz the sine is capped, so the sector stops
// at 120°.
TEST(BeamGeometry, ComputedSectorForTypeCode11) {
    auto state = FactoryState();
    state->head.SonarTypeCode = 11;
    state->settings.StepSize = 0;
    ForceApplyRangeAndFrequency(*state, 1100.0f);
    EXPECT_TRUE(state->geometry.SectorComputed);
    EXPECT_NEAR(state->geometry.SectorAngle, 77.3f, 0.05f);
    EXPECT_EQ(state->geometry.BeamCount, 309);

    // Low frequency: the sine is capped, giving at most 120 degrees.
    ForceApplyRangeAndFrequency(*state, 300.0f);
    EXPECT_NEAR(state->geometry.SectorAngle, 120.0f, 0.01f);
}

// Data format 4 gives 256 head-formed beams with angle[k] = asin((k−128)/128). So index 0 is −π/2,
// 128 is 0 and 192 is asin(0.5).
TEST(BeamGeometry, HeadFormedBeamsUseTheAngleTable) {
    auto state = FactoryState();
    state->head.EchoedDataFormat = 4;
    ForceApplyRangeAndFrequency(*state, 260.0f);
    EXPECT_EQ(state->geometry.BeamCount, 256);
    EXPECT_FLOAT_EQ(state->geometry.HeadBeamAngles[128], 0.0f);
    EXPECT_NEAR(state->geometry.HeadBeamAngles[0], -1.5707963f, 1e-5);
    EXPECT_NEAR(state->geometry.HeadBeamAngles[192], 0.5235988f, 1e-5);  // asin(0.5)
}

// Type code 15 multiplies a base spacing of 0.0003302 by a factor chosen from the serial number:
// 1.1012145 for 10526 and 1.065 for 1.
TEST(BeamGeometry, ElementSpacingOfTypeCode15DependsOnSerialNumber) {
    auto state = FactoryState();
    state->head.SonarTypeCode = 15;
    state->head.SerialNumber = 10526;
    RebuildBeamGeometry(*state);
    EXPECT_FLOAT_EQ(state->geometry.ElementSpacing, float(0.0003302 * 1.1012145));
    state->head.SerialNumber = 1;
    RebuildBeamGeometry(*state);
    EXPECT_FLOAT_EQ(state->geometry.ElementSpacing, float(0.0003302 * 1.065));
}

// A repeat call with nothing changed does not rebuild, a RangeOffset change does, and the forced
// call always does. The profile is reinitialised once for each rebuild.
TEST(ApplyRangeAndFrequency, RunsOnlyOnAChangeUnlessForced) {
    auto state = FactoryState();
    ApplyRangeAndFrequency(*state, 260.0f);
    const int rebuilds = state->applied.GeometryRebuilds;
    ApplyRangeAndFrequency(*state, 260.0f);
    EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds);
    state->settings.RangeOffset = 10;
    ApplyRangeAndFrequency(*state, 260.0f);
    EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds + 1);
    ForceApplyRangeAndFrequency(*state, 260.0f);
    EXPECT_EQ(state->applied.GeometryRebuilds, rebuilds + 2);
    EXPECT_EQ(state->profile.Reinitialisations, state->applied.GeometryRebuilds);
}

// A requested frequency of 0 gives a geometry at 260 kHz. With computed sector type 12 and the
// stored frequency also zeroed, the frequency and sector still come out finite and positive.
TEST(ApplyRangeAndFrequency, NeverUsesAZeroFrequency) {
    auto state = FactoryState();
    ForceApplyRangeAndFrequency(*state, 0.0f);
    EXPECT_FLOAT_EQ(state->geometry.FrequencyHz, 260000.0f);
    state->head.SonarTypeCode = 12;  // computed sector divides by the frequency
    state->geometry.FrequencyHz = 0.0f;
    ForceApplyRangeAndFrequency(*state, 0.0f);
    EXPECT_GT(state->geometry.FrequencyHz, 0.0f);
    EXPECT_GT(state->geometry.SectorAngle, 0.0f);
    EXPECT_LT(state->geometry.SectorAngle, 180.0f);
}

// Rounds to the nearest multiple of 5, with a half going up: 242.5 gives 245 and 242 gives 240.
TEST(Frequency, RoundedToFiveKilohertz) {
    EXPECT_EQ(RoundFrequencyTo5kHz(243), 245);
    EXPECT_EQ(RoundFrequencyTo5kHz(242), 240);
    EXPECT_EQ(RoundFrequencyTo5kHz(242.5), 245);
    EXPECT_EQ(RoundFrequencyTo5kHz(260), 260);
}

// Live runs with the requested index at the minimum or above it switch half range off. A request
// below a minimum of exactly 2 switches it on. Playback leaves HalfRange as it was.
TEST(HalfRange, RuleByRequestedIndex) {
    struct Case {
        int runMode, halfRange, minIndex, requested, expected;
    } cases[] = {
        {0, 1, 2, 5, 1},  // stays on above the minimum
        {0, 1, 2, 2, 0},  // at the minimum: off
        {0, 0, 2, 1, 1},  // below a minimum of 2: on
        {0, 0, 3, 2, 0},  // minimum above 2: never on
        {0, 0, 2, 7, 0},
        {1, 1, 2, 2, 1},  // playback: untouched
        {1, 0, 2, 1, 0},
    };
    for (const Case& c : cases) {
        auto state = FactoryState();
        state->settings.RunMode = c.runMode;
        state->settings.HalfRange = c.halfRange;
        state->head.MinRangeIndex = c.minIndex;
        ApplyHalfRangeRule(*state, c.requested);
        EXPECT_EQ(state->settings.HalfRange, c.expected)
            << c.runMode << " " << c.halfRange << " " << c.minIndex << " " << c.requested;
    }
}

}  // namespace
}  // namespace varnok
