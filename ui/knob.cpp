/*
 * Derives everything about the four panel knobs from the settings and head limits in SonarState:
 * layout position, hit testing, pointer angle and end point, value, unit and caption texts,
 * tooltips, click direction and step sizes. The painter reads these through the panel snapshot,
 * and the mouse and keyboard handlers reach them through KnobAt, KnobClickDirection and StepKnob.
 * StepKnob is the one path here that changes a value: it clamps the new value and issues an
 * operator command. Range is held as an index into the range table; its text is rebuilt from the
 * table entry, scaled for units and sample resolution.
 */
#include "ui/knob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/range_table.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "engine/commands.h"
#include "state/sonar_state.h"
#include "core/units.h"
#include "ui/key_bindings.h"

namespace varnok {
namespace {

// Upper limits shared by the pointer fraction, the tooltip text and the clamping in StepKnob.
constexpr int kMaxDisplayGain = 100;
constexpr int kMaxPersistence = 600;

// snprintf truncates any output longer than 31 characters.
std::string Format(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormatInt(int value) { return std::to_string(value); }

bool Live(const SonarState& state) { return state.settings.RunMode == kHeadRunMode; }

// At the minimum index with half range on, fixed texts are shown: index 0 gives 2.25 ft or 0.75 m,
// and index 2 gives 7.5 ft, 0.25 fine or 2.5. Otherwise the table entry is scaled: 0.1 for fine
// resolution and 3 for feet.
std::string RangeValueText(const SonarState& state) {
    const Settings& s = state.settings;
    const bool feet = s.Units == kFeet;
    const bool fine = s.SampleResolution == 1;
    const int index = s.Range;
    if (s.HalfRange == 1 && index == state.head.MinRangeIndex) {
        if (index == 0) return feet ? "2.25" : "0.75";
        if (index == 2) return feet ? "7.5" : fine ? "0.25" : "2.5";
    }
    const RangeEntry& entry = RangeTableEntry(index);
    const double meters = (fine ? entry.meters * 0.1 : entry.meters) * (feet ? 3.0 : 1.0);
    // Small ranges show decimals: fine indexes up to 2 and index 0 or 1 otherwise. Larger ones
    // show the entry's integer code.
    if (fine && index <= 2) return Format("%3.1f", meters);
    if (index == 0) return Format("%4.2f", meters);
    if (index == 1) return Format("%3.1f", meters);
    // Integer division truncates, so a code of 25 at fine resolution shows 2.
    int code = entry.code * (feet ? 3 : 1);
    if (fine) code /= 10;
    return FormatInt(code);
}

// Units other than 1 and 2 show M.
const char* UnitName(int units) { return units == 1 ? "FT" : units == 2 ? "YDS" : "M"; }

}  // namespace

// Profile mode moves Range, Gain and Display 35 pixels right. Persistence keeps 612 because it is
// not shown in Profile mode. Knob::None gets the origin.
KnobCentre KnobPosition(Knob knob, int displayType) {
    const bool profile = displayType == kProfileMode;
    switch (knob) {
        case Knob::Range: return {profile ? 437 : 402, kKnobRow};
        case Knob::Gain: return {profile ? 507 : 472, kKnobRow};
        case Knob::Display: return {profile ? 577 : 542, kKnobRow};
        case Knob::Persistence: return {612, kKnobRow};
        default: return {};
    }
}

bool KnobShown(Knob knob, int displayType) {
    if (knob == Knob::None) return false;
    return !(knob == Knob::Persistence && displayType == kProfileMode);
}

// Square test with corners included, checked in enum order. Centres are 70 apart and the radius is
// 27, so squares never overlap and at most one knob matches.
Knob KnobAt(int x, int y, int displayType) {
    for (int k = 0; k < kKnobCount; ++k) {
        const Knob knob = Knob(k);
        if (!KnobShown(knob, displayType)) continue;
        const KnobCentre c = KnobPosition(knob, displayType);
        if (x >= c.x - kKnobRadius && x <= c.x + kKnobRadius && y >= c.y - kKnobRadius && y <= c.y + kKnobRadius)
            return knob;
    }
    return Knob::None;
}

int KnobValue(const SonarState& state, Knob knob) {
    const Settings& s = state.settings;
    switch (knob) {
        case Knob::Range: return s.Range;
        case Knob::Gain: return s.Gain;
        case Knob::Display: return s.DisplayGain;
        case Knob::Persistence: return s.Persistence;
        default: return 0;
    }
}

// Range is measured from index 0, not from MinRangeIndex. A zero limit gives fraction 0 instead of
// a division by zero, and the clamp pins the pointer for values beyond the limits.
double KnobFraction(const SonarState& state, Knob knob) {
    double f = 0.0;
    switch (knob) {
        case Knob::Range:
            f = state.head.MaxRangeIndex > 0 ? double(state.settings.Range) / state.head.MaxRangeIndex : 0.0;
            break;
        case Knob::Gain: f = state.head.MaxGain > 0 ? double(state.settings.Gain) / state.head.MaxGain : 0.0; break;
        case Knob::Display: f = state.settings.DisplayGain / double(kMaxDisplayGain); break;
        case Knob::Persistence: f = state.settings.Persistence / double(kMaxPersistence); break;
        default: break;
    }
    return std::clamp(f, 0.0, 1.0);
}

// Fraction 0 gives -150 degrees, 0.5 points straight up, and 1 gives +150, a travel of 300
// degrees.
double KnobAngle(double fraction) { return 300.0 * fraction - 150.0; }

std::string KnobValueText(const SonarState& state, Knob knob) {
    switch (knob) {
        case Knob::Range: return RangeValueText(state);
        case Knob::Gain: return FormatInt(state.settings.Gain);
        case Knob::Display: return FormatInt(state.settings.DisplayGain);
        case Knob::Persistence: return FormatInt(state.settings.Persistence);
        default: return {};
    }
}

std::string KnobUnitText(const SonarState& state, Knob knob) {
    switch (knob) {
        case Knob::Range: return UnitName(state.settings.Units);
        case Knob::Gain: return "dB";
        case Knob::Display: return "%";
        case Knob::Persistence: return "sec";
        default: return {};
    }
}

const char* KnobCaption(Knob knob) {
    switch (knob) {
        case Knob::Range: return "Range";
        case Knob::Gain: return "Gain";
        case Knob::Display: return "Display";
        case Knob::Persistence: return "Persistence";
        default: return "";
    }
}

// A non-null `typed` means an entry is running, and empty text shows "?": "Gain: ? dB".
std::string KnobCaptionBoxText(const SonarState& state, Knob knob, const std::string* typed) {
    if (knob == Knob::None) return {};
    std::string value = typed ? (typed->empty() ? "?" : *typed) : KnobValueText(state, knob);
    return std::string(KnobCaption(knob)) + ": " + value + " " + KnobUnitText(state, knob);
}

// The key texts come from the key binding table, so the tooltip names the same keys the keyboard
// handler uses.
std::string KnobToolTip(const SonarState& state, Knob knob) {
    using A = KeyAction;
    const Settings& s = state.settings;
    const std::string value = std::string(KnobCaption(knob)) + ": " + KnobValueText(state, knob) + " " +
                              KnobUnitText(state, knob);
    const std::string turning = "Click the left or right half of the knob, or turn the mouse wheel over it.";
    auto keys = [](A down, A up, A typed) {
        return std::string("Keys: ") + KeyLabel(down) + " / " + KeyLabel(up) + ", or type " + KeyLabel(typed) +
               ", the value, Enter.";
    };
    switch (knob) {
        case Knob::Range: {
            // Range labels may end in padding spaces, which are trimmed before the labels are
            // joined.
            auto label = [&](int index) {
                std::string text(RangeLabel(index, s.Units, s.SampleResolution));
                while (!text.empty() && text.back() == ' ') text.pop_back();
                return text;
            };
            return value + " (" + label(state.head.MinRangeIndex) + " to " + label(state.head.MaxRangeIndex) +
                   "; live only)\n" + turning +
                   "\n" + keys(A::RangeDown, A::RangeUp, A::TypeRange);
        }
        case Knob::Gain:
            // A negative MaxGain reads as 0, matching the clamp in StepKnob.
            return value + " (0 to " + FormatInt(std::max(state.head.MaxGain, 0)) + " dB; live only)\n" + turning +
                   "\n" + keys(A::GainDown, A::GainUp, A::TypeGain);
        case Knob::Display:
            return value + " (1 to " + FormatInt(kMaxDisplayGain) + " %)\n" + turning + "\n" +
                   keys(A::DisplayGainDown, A::DisplayGainUp, A::TypeDisplayGain);
        case Knob::Persistence:
            return value + " (0 to " + FormatInt(kMaxPersistence) + " s; not in Profile mode)\n" + turning +
                   "\nKeys: type " + KeyLabel(A::TypePersistence) + ", the value, Enter.";
        default: return {};
    }
}

// Angles run clockwise from the top. Screen y grows downward, so the cosine is subtracted:
// fraction 0.5 puts the end at (c.x, c.y - 15).
KnobPoint KnobPointerEnd(const SonarState& state, Knob knob, int displayType) {
    const KnobCentre c = KnobPosition(knob, displayType);
    const double a = KnobAngle(KnobFraction(state, knob)) * kPi / 180.0;
    return {c.x + kKnobValueRadius * std::sin(a), c.y - kKnobValueRadius * std::cos(a)};
}

// A click on the pointer's side of the knob turns it toward the click, up or down along the
// pointer. With the pointer straight up, a click in the left half gives -1, and a click in the
// right half below the pointer end gives +1.
int KnobClickDirection(KnobPoint pointerEnd, KnobCentre centre, int x, int y) {
    const bool pointsLeft = pointerEnd.x < centre.x;
    if (x < centre.x) {
        if (!pointsLeft) return -1;
        return y < pointerEnd.y ? +1 : -1;
    }
    if (pointsLeft) return +1;
    return y > pointerEnd.y ? +1 : -1;
}

// Steps 1 to 5 move by 1. Step 6 moves 3, step 8 moves 4, and step 10 and every later one move 5.
int KnobRepeatStep(int stepNumber) {
    if (stepNumber <= 5) return 1;
    return std::clamp(stepNumber / 2, 2, 5);
}

// Mirrors the rules of typed entry: Display always reacts and None never does.
bool KnobReacts(const SonarState& state, Knob knob) {
    switch (knob) {
        case Knob::Range:
        case Knob::Gain: return Live(state);
        case Knob::Persistence: return state.settings.DisplayType != kProfileMode;
        case Knob::Display: return true;
        default: return false;
    }
}

// A zero delta or a knob that does not react returns false without a command. Range passes the raw
// step count and leaves the limits to the command. The others clamp first and skip the command
// when nothing changes: gain 58 with max 60 and +5 sets 60, and at 60 it returns false.
bool StepKnob(SonarState& state, Knob knob, int delta) {
    if (!KnobReacts(state, knob) || delta == 0) return false;
    const Settings& s = state.settings;
    using S = OperatorSetting;
    switch (knob) {
        case Knob::Range: return ApplyOperatorCommand(state, {S::RangeStep, delta});
        case Knob::Gain: {
            const int v = std::clamp(s.Gain + delta, 0, std::max(state.head.MaxGain, 0));
            return v != s.Gain && ApplyOperatorCommand(state, {S::Gain, v});
        }
        case Knob::Display: {
            const int v = std::clamp(s.DisplayGain + delta, 1, kMaxDisplayGain);
            return v != s.DisplayGain && ApplyOperatorCommand(state, {S::DisplayGain, v});
        }
        case Knob::Persistence: {
            const int v = std::clamp(s.Persistence + delta, 0, kMaxPersistence);
            return v != s.Persistence && ApplyOperatorCommand(state, {S::Persistence, v});
        }
        default: return false;
    }
}

}  // namespace varnok
