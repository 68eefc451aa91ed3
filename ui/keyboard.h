#pragma once
// Keyboard rules of the main window that do not depend on the toolkit: the key
// acceleration, the function keys, and typed entry of range, gain, display gain
// and persistence with its range lists and warnings.

#include <string>

#include "ui/knob.h"

namespace varnok {

struct SonarState;

// Grows by 0.5 with every key-down (auto-repeat included) up to 16; a key
// release starts it again at 1.
class KeyAcceleration {
public:
    // The step of this key-down: the factor before it grows, truncated.
    int Step();
    void Release() { factor_ = 1.0; }
    double Factor() const { return factor_; }

private:
    double factor_ = 1.0;
};

enum class FunctionKey { F1 = 1, F2, F3, F4, F5, F6 };

// F1/F2 range down/up and F3/F4 gain down/up (live only), F5/F6 display gain by
// `step` (any data source). The caller holds the state lock. True when a value changed.
bool ApplyFunctionKey(SonarState& state, FunctionKey key, int step);

// Typed range values: the index a typed number selects in the list of the
// current unit and resolution, or -1 when it is none of them.
int RangeIndexForTypedValue(double value, int units, int sampleResolution);

// "Please use one of the following ranges:\n 5, 10, 20 or 30 Meters" for the
// head's selectable ranges.
std::string RangeListText(const SonarState& state);

inline constexpr const char* kRangeCaption = "Range";
inline constexpr const char* kGainCaption = "Gain";
inline constexpr const char* kDisplayGainCaption = "Display Gain";
inline constexpr const char* kPersistenceCaption = "Persistenece";
inline constexpr const char* kDisplayGainWarning = "Entered Display Gain is out of range!\nUse 1 to 100 percent";
inline constexpr const char* kPersistenceWarning = "Entered Persistence is out of range!\nUse 0 to 600 seconds";

// Typed entry: a letter starts it, digits and '.' are collected (three at most),
// Enter applies, Escape cancels.
class TypedEntry {
public:
    bool Active() const { return quantity_ != Knob::None; }
    Knob Quantity() const { return quantity_; }
    const std::string& Text() const { return text_; }

    // "R"/"r" and "G"/"g" live, "D"/"d", "P"/"p" outside Profile mode; true when
    // the character started an entry.
    bool Start(const SonarState& state, char c);
    // A digit or '.', while an entry runs and fewer than three are typed.
    bool Add(char c);
    void Cancel();
    // Converts and applies the text, or warns through the host and keeps the
    // value. Ends the entry either way. The caller holds the state lock.
    void Finish(SonarState& state);

private:
    Knob quantity_ = Knob::None;
    std::string text_;
};

}  // namespace varnok
