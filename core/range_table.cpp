/*
 * Holds the 17-row range and label tables and derives the range-dependent settings from them.
 * Every lookup clamps the index to 0..16, so an out-of-range index reads the nearest end row.
 * RefreshRangeState fills RangeState from Settings::Range and, in head run mode, also rewrites
 * DataPoints, RangeOffset, PulseLength and FIRFilter.
 */
#include "core/range_table.h"

#include <algorithm>
#include <cmath>

#include "state/sonar_state.h"

namespace varnok {
namespace {

// Columns follow RangeEntry; for example, row 5 is 30 m, code 30, offset cap 120, a 200 or 10 µs
// pulse and filter band 2.
constexpr RangeEntry kRangeTable[kRangeCount] = {
    {1.25f, 1, 5, 30, 5, 0},      {2.5f, 2, 10, 30, 5, 0},      {5.0f, 5, 20, 30, 5, 0},
    {10.0f, 10, 40, 30, 5, 0},    {20.0f, 20, 80, 60, 10, 1},   {30.0f, 30, 120, 200, 10, 2},
    {40.0f, 40, 160, 300, 10, 3}, {50.0f, 50, 200, 300, 10, 3}, {60.0f, 60, 200, 300, 30, 3},
    {80.0f, 80, 200, 600, 30, 4}, {100.0f, 100, 200, 600, 30, 4}, {150.0f, 150, 200, 1200, 30, 5},
    {200.0f, 200, 200, 1200, 30, 5}, {250.0f, 250, 200, 1200, 30, 5}, {300.0f, 300, 200, 1200, 30, 5},
    {400.0f, 400, 200, 1200, 30, 5}, {500.0f, 500, 200, 1200, 30, 5},
};

// [units][resolution][index]
constexpr std::string_view kLabels[3][2][kRangeCount] = {
    {{"1.25 M", "2.5 M ", "5 M   ", "10 M  ", "20 M  ", "30 M  ", "40 M  ", "50 M  ", "60 M  ",
      "80 M  ", "100 M ", "150 M ", "200 M ", "250 M ", "300 M ", "400 M ", "500 M "},
     {"0.12 M", "0.25 M", "0.5 M ", "1 M   ", "2 M   ", "3 M   ", "4 M   ", "5 M   ", "6 M   ",
      "8 M   ", "10 M  ", "15 M  ", "20 M  ", "25 M  ", "30 M  ", "40 M  ", "50 M  "}},
    {{"3.75 FT ", "7.5 FT  ", "15 FT   ", "30 FT   ", "60 FT   ", "90 FT   ", "120 FT  ", "150 FT  ",
      "180 FT  ", "240 FT  ", "300 FT  ", "450 FT  ", "600 FT  ", "750 FT  ", "900 FT  ", "1200 FT ",
      "1500 FT "},
     {"0.375 FT", "0.75 FT ", "1.5 FT  ", "3 FT    ", "6 FT    ", "9 FT    ", "12 FT   ", "15 FT   ",
      "18 FT   ", "24 FT   ", "30 FT   ", "45 FT   ", "60 FT   ", "75 FT   ", "90 FT   ", "120 FT  ",
      "150 FT  "}},
    {{"1.25 YDS ", "2.5 YDS  ", "5 YDS    ", "10 YDS   ", "20 YDS   ", "30 YDS   ", "40 YDS   ",
      "50 YDS   ", "60 YDS   ", "80 YDS   ", "100 YDS  ", "150 YDS  ", "200 YDS  ", "250 YDS  ",
      "300 YDS  ", "400 YDS  ", "500 YDS  "},
     {"0.125 YDS", "0.25 YDS ", "0.5 YDS  ", "1 YDS    ", "2 YDS    ", "3 YDS    ", "4 YDS    ",
      "5 YDS    ", "6 YDS    ", "8 YDS    ", "10 YDS   ", "15 YDS   ", "20 YDS   ", "25 YDS   ",
      "30 YDS   ", "40 YDS   ", "50 YDS   "}},
};

int ClampRangeIndex(int rangeIndex) { return std::clamp(rangeIndex, 0, kRangeCount - 1); }

}  // namespace

const RangeEntry& RangeTableEntry(int rangeIndex) { return kRangeTable[ClampRangeIndex(rangeIndex)]; }

std::string_view RangeLabel(int rangeIndex, int units, int sampleResolution) {
    // Units outside 0..2 are clamped, and any resolution other than 1 takes the coarse labels;
    // index 5 in feet at resolution 1 gives "9 FT    ".
    return kLabels[std::clamp(units, 0, 2)][sampleResolution == 1 ? 1 : 0][ClampRangeIndex(rangeIndex)];
}

int PulseLengthByRange(SonarState& state, int rangeIndex) {
    const RangeEntry& entry = RangeTableEntry(rangeIndex);
    const bool fine = state.settings.SampleResolution == 1;
    int pulse = fine ? entry.autoPulse1mm : entry.autoPulse10mm;
    // For example, index 11 at 10 mm resolution asks for 1200 µs, which becomes 600 on a head
    // whose MaxPulseLength is 600.
    pulse = std::min(pulse, state.head.MaxPulseLength);
    // At 1 mm resolution the filter follows the index alone (5 up to index 7, else 6); at 10 mm
    // the head maps the row's band to its filter.
    if (fine)
        state.settings.FIRFilter = ClampRangeIndex(rangeIndex) <= 7 ? 5 : 6;
    else
        state.settings.FIRFilter = state.head.FilterPerBand[entry.filterBand];
    return pulse;
}

void RefreshRangeState(SonarState& state) {
    Settings& s = state.settings;
    RangeState& r = state.range;
    const RangeEntry& entry = RangeTableEntry(s.Range);
    r.RangeMeters = s.SampleResolution == 1 ? entry.meters * 0.1f : entry.meters;
    r.RangeCode = entry.code;
    r.RangeOffsetMax = entry.offsetMax;
    r.SampleSpacing = entry.meters / 500.0f;
    // For example, 30 m gives lround(30000 / 750) = 40 ms, and at 1 mm resolution 3 m gives 4 ms.
    r.RoundTripMs = int(std::lround(r.RangeMeters * 1000.0 / 750.0));

    if (s.RunMode == kHeadRunMode) {
        s.DataPoints = (s.DataPointsSwitch == 1 && s.Range != 2) ? 1000 : 500;
        s.RangeOffset = std::min(s.RangeOffset, r.RangeOffsetMax);
        if (s.AutoPulseLength == 1) s.PulseLength = PulseLengthByRange(state, s.Range);
    }

    const float rangeM = r.RangeMeters;
    // The limit is 45 % of the range with half range and 90 % without; a larger depth resets to 15
    // % or 30 %, so at 20 m full range a depth of 19 becomes 6.
    if (s.HalfRange == 1) {
        if (s.ProfileMinDepthBelowSonar > 0.45f * rangeM) s.ProfileMinDepthBelowSonar = 0.15f * rangeM;
    } else if (s.ProfileMinDepthBelowSonar > 0.9f * rangeM) {
        s.ProfileMinDepthBelowSonar = 0.3f * rangeM;
    }
}

void ApplyHalfRangeRule(SonarState& state, int requestedRange) {
    Settings& s = state.settings;
    // Half range that is already on stays on while the request is above the head minimum.
    // Otherwise it is set only for a request below a minimum of at most 2: minimum 2 and request 1
    // give 1, and minimum 3 and request 1 give 0.
    if (s.RunMode == kFileRunMode) return;
    const int minIndex = state.head.MinRangeIndex;
    if (s.HalfRange == 1 && requestedRange > minIndex) return;
    s.HalfRange = (requestedRange < minIndex && minIndex <= 2) ? 1 : 0;
}

}  // namespace varnok
