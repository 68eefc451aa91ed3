/*
 * Holds the one table of keyboard shortcuts and the list of mouse gestures. The keyboard handler
 * uses it to turn a key press into an action, and the help window uses it for the labels and texts
 * it lists. Because both sides read the same tables, the help always shows the bindings in force.
 * The tables are static arrays, so the spans handed out remain valid for the life of the program.
 */
#include "ui/key_bindings.h"

#include <algorithm>

namespace varnok {
namespace {

using A = KeyAction;

// Each entry holds the label shown in help, its description, the action, whether Ctrl must be
// held, and every key code that triggers it. The order of the entries is the order of the help
// table and also the order in which KeyActionFor searches.
const KeyBinding kKeyBindings[] = {
    {"Ctrl+S", "Start recording (live)", A::RecordStart, true, {Qt::Key_S}},
    {"Ctrl+E", "Stop recording", A::RecordStop, true, {Qt::Key_E}},
    {"Ctrl+N", "Close the recording and go on in a new file", A::RecordNew, true, {Qt::Key_N}},
    {"Ctrl+M", "Show or hide the Coverage window (the survey's depth map)", A::ToggleCoverage, true, {Qt::Key_M}},
    {"F1", "Range down (live)", A::RangeDown, false, {Qt::Key_F1}},
    {"F2", "Range up (live)", A::RangeUp, false, {Qt::Key_F2}},
    {"F3", "Gain down (live)", A::GainDown, false, {Qt::Key_F3}},
    {"F4", "Gain up (live)", A::GainUp, false, {Qt::Key_F4}},
    {"F5", "Display gain down; held, the steps grow", A::DisplayGainDown, false, {Qt::Key_F5}},
    {"F6", "Display gain up; held, the steps grow", A::DisplayGainUp, false, {Qt::Key_F6}},
    {"Up", "Turn the knob under the pointer up, or move the pointer up", A::ArrowUp, false,
     {Qt::Key_Up}},
    {"Down", "Turn the knob under the pointer down, or move the pointer", A::ArrowDown, false, {Qt::Key_Down}},
    {"Left", "Move the pointer left; held, the steps grow", A::ArrowLeft, false, {Qt::Key_Left}},
    {"Right", "Move the pointer right; held, the steps grow", A::ArrowRight, false, {Qt::Key_Right}},
    {"R", "Type a range: R, the number, Enter (live)", A::TypeRange, false, {Qt::Key_R}},
    {"G", "Type a gain: G, the number, Enter (live)", A::TypeGain, false, {Qt::Key_G}},
    {"D", "Type a display gain, 1 to 100 %: D, the number, Enter", A::TypeDisplayGain, false, {Qt::Key_D}},
    {"P", "Type a persistence, 0 to 600 s: P, the number, Enter (not in Profile mode)", A::TypePersistence,
     false, {Qt::Key_P}},
    {"0-9 .", "The digits of a typed value (three at most)", A::EntryCharacter, false,
     {Qt::Key_0, Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8,
      Qt::Key_9, Qt::Key_Period}},
    {"Enter", "Apply the typed value", A::FinishEntry, false, {Qt::Key_Return, Qt::Key_Enter}},
    {"Esc", "Cancel the typed value", A::CancelEntry, false, {Qt::Key_Escape}},
    {"H", "Hold: freeze the image (live: stop asking the head for pings)", A::Hold, false, {Qt::Key_H}},
    {"C", "Clear the image", A::ClearImage, false, {Qt::Key_C}},
};

// Used only as help text; nothing here maps these gestures to actions.
const MouseHelp kMouseActions[] = {
    {"Left click on a knob half", "Turn the knob one step that way; held, it repeats and speeds up"},
    {"Mouse wheel over a knob", "Turn the knob one step per notch"},
    {"Pointer over the image", "Range and bearing (or horizontal and vertical distance) of the point, bottom left"},
    {"Right click in the image", "Start a measurement from that point; right click again to end it"},
    {"Left drag of a detection line (Profile)", "Move the top or bottom of the detection window"},
    {"Left / right click in the half-size image (Profile waterfall)", "Set the top / the span of the depth window"},
    {"Left click on Hold", "Freeze or release the image"},
    {"Left click on the arrow beside Range (playback)", "Half range on or off at the smallest range"},
    {"Drag a window's caption", "Move a child window out of the way of the image"},
};

}  // namespace

std::span<const KeyBinding> KeyBindings() { return kKeyBindings; }

// Returns the label of the first entry for the action, or "" when no entry has it.
const char* KeyLabel(KeyAction action) {
    for (const KeyBinding& b : kKeyBindings)
        if (b.action == action) return b.keys;
    return "";
}

std::span<const MouseHelp> MouseActions() { return kMouseActions; }

// The control flag must match exactly, so S alone finds nothing while Ctrl+S starts recording.
// Key_5 without Ctrl gives EntryCharacter, and both Return and the keypad Enter give FinishEntry.
// The first matching entry wins. Key code 0 never matches.
std::optional<KeyAction> KeyActionFor(int key, bool control) {
    if (key == 0) return std::nullopt;
    for (const KeyBinding& b : kKeyBindings)
        if (b.control == control && std::find(b.codes.begin(), b.codes.end(), key) != b.codes.end()) return b.action;
    return std::nullopt;
}

}  // namespace varnok
