#pragma once
// The four knobs of the main panel: where they sit, what they show, which way a
// click turns them and what one step does to the setting behind them.

#include <string>

namespace varnok {

struct SonarState;

enum class Knob { None = -1, Range = 0, Gain = 1, Display = 2, Persistence = 3 };
inline constexpr int kKnobCount = 4;
inline constexpr int kKnobRadius = 27;
inline constexpr int kKnobValueRadius = 15;
inline constexpr int kKnobPointerInner = 7;
inline constexpr int kKnobRow = 658;

struct KnobCentre {
    int x = 0, y = 0;
};

// Centre of a knob in the display mode `displayType` (Profile moves them).
KnobCentre KnobPosition(Knob knob, int displayType);

// Whether the knob is shown and reacts in `displayType` (Persistence is not in Profile mode).
bool KnobShown(Knob knob, int displayType);

// The knob whose square (centre ± radius) holds the point, or None.
Knob KnobAt(int x, int y, int displayType);

// Position of the pointer, 0..1 of its travel.
double KnobFraction(const SonarState& state, Knob knob);

// Pointer angle in degrees clockwise from the top: 300 × fraction − 150.
double KnobAngle(double fraction);

// The value text in the black disc, the unit under it, the caption beside it.
std::string KnobValueText(const SonarState& state, Knob knob);
std::string KnobUnitText(const SonarState& state, Knob knob);
const char* KnobCaption(Knob knob);

// The knob caption box: "Range: 30 M", or the typed characters ("?" for none).
std::string KnobCaptionBoxText(const SonarState& state, Knob knob, const std::string* typed);

// End point of the pointer (radius 15), in window coordinates.
struct KnobPoint {
    double x = 0, y = 0;
};
KnobPoint KnobPointerEnd(const SonarState& state, Knob knob, int displayType);

// +1 or −1: the way a click at (x, y) inside the knob turns it, from the side of
// the knob and the way its pointer points.
int KnobClickDirection(KnobPoint pointerEnd, KnobCentre centre, int x, int y);

// Size of the n-th step (n from 1) of a held button: 1 for the first five, then
// half the step count, 2 to 5.
int KnobRepeatStep(int stepNumber);

// Whether the knob reacts now: Range and Gain only live, Persistence not in Profile mode.
bool KnobReacts(const SonarState& state, Knob knob);

// Turns a knob by `delta` steps within its limits through the operator
// commands; returns whether the value changed. The caller holds the state lock.
bool StepKnob(SonarState& state, Knob knob, int delta);

// The knob's tooltip: its value, the values it can take, and its keys.
std::string KnobToolTip(const SonarState& state, Knob knob);

// The settings value a knob shows, and its limits.
int KnobValue(const SonarState& state, Knob knob);

}  // namespace varnok
