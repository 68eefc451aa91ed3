#pragma once
// Every key the main window reacts to, in one table: the keyboard handler looks
// keys up here, and the "Keyboard and Mouse" help lists the same rows, so the
// two cannot drift apart. The mouse actions of the panel have a table of their own.

#include <Qt>
#include <array>
#include <optional>
#include <span>

namespace varnok {

enum class KeyAction {
    RecordStart,
    RecordStop,
    RecordNew,
    RangeDown,
    RangeUp,
    GainDown,
    GainUp,
    DisplayGainDown,
    DisplayGainUp,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    TypeRange,
    TypeGain,
    TypeDisplayGain,
    TypePersistence,
    EntryCharacter,
    FinishEntry,
    CancelEntry,
    Hold,
    ClearImage,
    ToggleCoverage,
};

struct KeyBinding {
    const char* keys;  // as the help shows them
    const char* does;
    KeyAction action;
    bool control = false;
    std::array<int, 12> codes{};  // Qt key codes; unused entries 0
};

std::span<const KeyBinding> KeyBindings();

// The keys of an action as the help shows them ("F1").
const char* KeyLabel(KeyAction action);

// The action of a key press: its Qt key code and whether Ctrl is held. None for
// keys the window leaves alone.
std::optional<KeyAction> KeyActionFor(int key, bool control);

struct MouseHelp {
    const char* gesture;
    const char* does;
};

std::span<const MouseHelp> MouseActions();

}  // namespace varnok
