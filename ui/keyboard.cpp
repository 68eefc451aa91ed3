/*
 * Implements the keyboard rules that do not depend on the toolkit: the acceleration factor that
 * grows with each key-down, the mapping of function keys onto knob steps, and typed entry of knob
 * values. Typed entry runs Start, then Add for each character, then Finish or Cancel. Finish
 * parses the collected text and checks it against the head limits held in SonarState. It then
 * either issues an operator command or warns through the host, and in both cases asks for a panel
 * repaint. The per-unit tables below turn a typed range number into a range index and also build
 * the warning's list of choices.
 */
#include "ui/keyboard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/host.h"
#include "state/sonar_state.h"
#include "engine/commands.h"

namespace varnok {
namespace {

// Ceiling of the acceleration factor, so Step never returns more than 16.
constexpr double kMaxAcceleration = 16.0;

// One typed range: the number the operator types, the range index it selects, and its text in the
// warning list.
struct TypedRange {
    double value;
    int index;
    const char* text;  // as listed in the warning; empty when not listed
};

// Metres and yards share the numbers; the first entry of an index is listed.
const std::vector<TypedRange> kMetreRanges = {
    {1, 0, "1"},     {2, 0, ""},      {3, 1, "3"},     {5, 2, "5"},     {10, 3, "10"},   {20, 4, "20"},
    {30, 5, "30"},   {40, 6, "40"},   {50, 7, "50"},   {60, 8, "60"},   {80, 9, "80"},   {100, 10, "100"},
    {150, 11, "150"}, {200, 12, "200"}, {250, 13, "250"}, {300, 14, "300"}, {400, 15, "400"}, {500, 16, "500"},
};
// From index 1 on, the feet values are three times the metre values (3 m and 9 ft both select
// index 1). Both 4 and 5 select index 0, and only 4 is listed.
const std::vector<TypedRange> kFeetRanges = {
    {4, 0, "4"},       {5, 0, ""},        {9, 1, "9"},       {15, 2, "15"},     {30, 3, "30"},
    {60, 4, "60"},     {90, 5, "90"},     {120, 6, "120"},   {150, 7, "150"},   {180, 8, "180"},
    {240, 9, "240"},   {300, 10, "300"},  {450, 11, "450"},  {600, 12, "600"},  {750, 13, "750"},
    {900, 14, "900"},  {1200, 15, "1200"}, {1500, 16, "1500"},
};
// With fine resolution in metres the list starts at index 2, so a typed value cannot select index
// 0 or 1 here; 0.5 selects index 2.
const std::vector<TypedRange> kFineMetreRanges = {
    {0.5, 2, "0.5"}, {1, 3, "1"},   {2, 4, "2"},   {3, 5, "3"},   {4, 6, "4"},   {5, 7, "5"},   {6, 8, "6"},
    {8, 9, "8"},     {10, 10, "10"}, {15, 11, "15"}, {20, 12, "20"}, {25, 13, "25"}, {30, 14, "30"},
};

// Units 1 always use the feet table, and only units 0 with SampleResolution 1 use the fine table.
// Everything else, yards included, uses the metre table; for example units 2 with resolution 1
// gets kMetreRanges.
const std::vector<TypedRange>& RangeList(int units, int sampleResolution) {
    if (units == 1) return kFeetRanges;
    if (units == 0 && sampleResolution == 1) return kFineMetreRanges;
    return kMetreRanges;
}

// The word follows the last listed number, so it begins with a space; units other than 1 and 2
// read as Meters.
const char* RangeUnitWord(int units) { return units == 1 ? " Feet" : units == 2 ? " Yards" : " Meters"; }

// File playback is not live, so the range and gain keys and typed range or gain are refused during
// it.
bool Live(const SonarState& state) { return state.settings.RunMode == kHeadRunMode; }

void Warn(SonarState& state, const char* caption, const std::string& text) { ShowWarning(state.host, caption, text); }

}  // namespace

// Returns the factor before it grows, truncated, so successive key-downs give 1, 1, 2, 2, 3, ...
// The factor reaches 16 after 30 key-downs and stays there until Release.
int KeyAcceleration::Step() {
    const int step = int(factor_);
    factor_ = std::min(factor_ + 0.5, kMaxAcceleration);
    return step;
}

// Range and gain always move one step whatever `step` is. F5 and F6 test for 1 and 100 first, so a
// key at the limit reports no change. StepKnob clamps the rest: F6 with step 5 at 98 ends at 100.
bool ApplyFunctionKey(SonarState& state, FunctionKey key, int step) {
    const Settings& s = state.settings;
    switch (key) {
        case FunctionKey::F1: return Live(state) && StepKnob(state, Knob::Range, -1);
        case FunctionKey::F2: return Live(state) && StepKnob(state, Knob::Range, +1);
        case FunctionKey::F3: return Live(state) && StepKnob(state, Knob::Gain, -1);
        case FunctionKey::F4: return Live(state) && StepKnob(state, Knob::Gain, +1);
        case FunctionKey::F5: return s.DisplayGain > 1 && StepKnob(state, Knob::Display, -step);
        case FunctionKey::F6: return s.DisplayGain < 100 && StepKnob(state, Knob::Display, +step);
    }
    // Reached only for a key value outside F1..F6.
    return false;
}

// The typed number comes from atof, so it is compared within 1e-6 rather than exactly. A value in
// no list, such as 2.5 in metres, gives -1.
int RangeIndexForTypedValue(double value, int units, int sampleResolution) {
    for (const TypedRange& r : RangeList(units, sampleResolution))
        if (std::fabs(r.value - value) < 1e-6) return r.index;
    return -1;
}

// Only entries with text are listed, so aliases such as 2 m appear once, and only indexes within
// the head's MinRangeIndex..MaxRangeIndex are kept. Three listed values 5, 10 and 20 read "5, 10
// or 20" followed by the unit word.
std::string RangeListText(const SonarState& state) {
    const Settings& s = state.settings;
    std::vector<std::string> listed;
    for (const TypedRange& r : RangeList(s.Units, s.SampleResolution))
        if (*r.text && r.index >= state.head.MinRangeIndex && r.index <= state.head.MaxRangeIndex)
            listed.emplace_back(r.text);
    std::string text = "Please use one of the following ranges:\n ";
    for (size_t i = 0; i < listed.size(); ++i) {
        // A single entry gets no separator; from the second entry on, the last one is joined with
        // " or " and every other with ", ".
        if (i > 0) text += i + 1 == listed.size() ? " or " : ", ";
        text += listed[i];
    }
    return text + RangeUnitWord(s.Units);
}

// Range and gain start only live, persistence only outside Profile mode, and display gain always.
// A successful start drops any text typed so far. A refused character returns false and leaves a
// running entry as it is.
bool TypedEntry::Start(const SonarState& state, char c) {
    Knob quantity = Knob::None;
    switch (c) {
        case 'R': case 'r': if (Live(state)) quantity = Knob::Range; break;
        case 'G': case 'g': if (Live(state)) quantity = Knob::Gain; break;
        case 'D': case 'd': quantity = Knob::Display; break;
        case 'P': case 'p':
            if (state.settings.DisplayType != kProfileMode) quantity = Knob::Persistence;
            break;
        default: break;
    }
    if (quantity == Knob::None) return false;
    quantity_ = quantity;
    text_.clear();
    return true;
}

bool TypedEntry::Add(char c) {
    // At most three characters, so "150" fits but "1500" cannot be typed; nothing is added while
    // no entry runs.
    if (!Active() || text_.size() >= 3) return false;
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
    text_ += c;
    return true;
}

void TypedEntry::Cancel() {
    quantity_ = Knob::None;
    text_.clear();
}

// Quantity and number are taken before Cancel clears them. atof turns empty text into 0 and reads
// "1.2.3" as 1.2.
void TypedEntry::Finish(SonarState& state) {
    const Knob quantity = quantity_;
    const double value = std::atof(text_.c_str());
    Cancel();
    Settings& s = state.settings;
    switch (quantity) {
        case Knob::Range: {
            const int index = RangeIndexForTypedValue(value, s.Units, s.SampleResolution);
            // A value equal to the current range also brings up the list, as does an index outside
            // the head's limits.
            if (index < 0 || index == s.Range || index < state.head.MinRangeIndex || index > state.head.MaxRangeIndex) {
                Warn(state, kRangeCaption, RangeListText(state));
                break;
            }
            ApplyOperatorCommand(state, {OperatorSetting::Range, index});
            break;
        }
        case Knob::Gain: {
            // Truncates, so "12.7" applies 12 dB.
            const int gain = int(value);
            if (value < 0 || gain > state.head.MaxGain) {
                Warn(state, kGainCaption,
                     "Entered Gain is out of range!\nUse 0 to " + std::to_string(state.head.MaxGain) + " dB");
                break;
            }
            ApplyOperatorCommand(state, {OperatorSetting::Gain, gain});
            break;
        }
        case Knob::Display: {
            const int gain = int(value);
            if (gain < 1 || gain > 100) {
                Warn(state, kDisplayGainCaption, kDisplayGainWarning);
                break;
            }
            ApplyOperatorCommand(state, {OperatorSetting::DisplayGain, gain});
            break;
        }
        case Knob::Persistence: {
            const int seconds = int(value);
            // Three typed characters allow up to 999, so the 600 limit is what rejects "700".
            if (value < 0 || seconds > 600) {
                Warn(state, kPersistenceCaption, kPersistenceWarning);
                break;
            }
            ApplyOperatorCommand(state, {OperatorSetting::Persistence, seconds});
            break;
        }
        default: break;
    }
    // Repaints in every case, so the caption box drops the typed text once the entry has ended.
    RequestRepaint(state.host, RepaintArea::Panel);
}

}  // namespace varnok
