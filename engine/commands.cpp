/*
 * Turns an operator command into a settings change and its side effects. ApplyOperatorCommand
 * writes one setting and records deferred work in CommandEffects, so a datagram carrying many
 * changes relays out once; FinishOperatorCommand then carries that work out. MenuOperatorCommand
 * converts a menu id into the same command, reading current values to flip toggles. Settings
 * marked live-only are refused while RunMode is not the head.
 */
#include "engine/commands.h"

#include <algorithm>

#include "beamforming/profile_state.h"
#include "core/host.h"
#include "core/range_table.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/apply_range_frequency.h"
#include "imaging/color_tables.h"
#include "imaging/display_tables.h"
#include "imaging/grid.h"
#include "imaging/render_ping.h"
#include "engine/playback.h"
#include "engine/recorder.h"

namespace varnok {
namespace {

bool Live(const SonarState& state) { return state.settings.RunMode == kHeadRunMode; }
// Any value other than 1 becomes 1, so a stored 0 or an unexpected 2 both flip to 1.
int Flip(int setting) { return setting == 1 ? 0 : 1; }

void ClearAndShow(SonarState& state) {
    ClearMainImageAndGrid(state);
    ShowMainImage(state);
}

// The half-range rule for the requested index, the index limited to the head's
// range indices; the geometry follows at the end of the command.
bool ChangeRange(SonarState& state, int requestedIndex, CommandEffects& fx) {
    Settings& s = state.settings;
    const int previousRange = s.Range;
    const int previousHalf = s.HalfRange;
    // Example: Range 5 with HalfRange 1 and a request for 6 ends as Range 5, HalfRange 0; a
    // request for 4 goes to the rule instead.
    if (s.HalfRange == 1 && requestedIndex > s.Range) {
        // One step up from the half range leaves it at the same index.
        s.HalfRange = 0;
        requestedIndex = s.Range;
    } else {
        ApplyHalfRangeRule(state, requestedIndex);
    }
    // The upper bound is never below MinRangeIndex, so std::clamp always gets lo <= hi; with Min 2
    // and Max 0 every request becomes 2.
    s.Range = std::clamp(requestedIndex, state.head.MinRangeIndex,
                         std::max(state.head.MinRangeIndex, state.head.MaxRangeIndex));
    // Unchanged range and half range report no change and leave fx untouched, so no relayout is
    // scheduled.
    if (s.Range == previousRange && s.HalfRange == previousHalf) return false;
    fx.relayout = true;
    RequestRepaint(state.host, RepaintArea::Panel);
    return true;
}

}  // namespace

// Returns false for a live-only setting in playback and, for RangeStep, when the range did not
// move; every other case returns true even if the value was already set.
bool ApplyOperatorCommand(SonarState& state, OperatorCommand command, CommandEffects& fx) {
    Settings& s = state.settings;
    const int v = command.value;
    switch (command.setting) {
        case OperatorSetting::Range:
            if (!Live(state)) return false;
            // Clearing HalfRange first keeps ChangeRange off its step-up branch, so the typed
            // index goes through the rule and the clamp; this case returns true whatever
            // ChangeRange reports.
            s.HalfRange = 0;
            ChangeRange(state, v, fx);
            return true;
        case OperatorSetting::RangeStep:
            // The value is a signed step: Range 4 with value -1 requests index 3.
            return Live(state) && ChangeRange(state, s.Range + v, fx);
        case OperatorSetting::Gain:
            if (!Live(state)) return false;
            s.Gain = v;
            RequestRepaint(state.host, RepaintArea::Panel);
            return true;
        case OperatorSetting::DisplayGain:
            s.DisplayGain = v;
            RequestRepaint(state.host, RepaintArea::Panel);
            return true;
        case OperatorSetting::Persistence: {
            const int previous = s.Persistence;
            s.Persistence = v;
            state.display.PersistenceOn = v != 0;
            // The image is cleared only on the switch from on to off; setting 0 when already off
            // clears nothing.
            if (v == 0 && previous != 0) ClearAndShow(state);
            RequestRepaint(state.host, RepaintArea::Panel);
            return true;
        }
        case OperatorSetting::GainEqualization: s.GainEqualization = v; return true;
        case OperatorSetting::SectorSize:
            s.SectorSize = v;
            fx.reapplyHead = true;
            return true;
        case OperatorSetting::ProcessingMode: s.ProcessingMode = v; return true;
        case OperatorSetting::StepSize:
            s.StepSize = v;
            fx.reapplyHead = true;
            return true;
        case OperatorSetting::Averaging:
            // Off keeps the number of pings for the next time it is switched on.
            s.AvgFilter = v == 0 ? 0 : 1;
            if (v != 0) s.AvgFilterIndex = v;
            fx.resetProfile = true;
            return true;
        case OperatorSetting::DisplayMode:
            s.DisplayType = v;
            // Live, the acquisition thread takes the new mode at its next exchange.
            if (!Live(state)) {
                RebuildDisplayTables(state);
                ShowMainImage(state);
            }
            RequestRepaint(state.host, RepaintArea::Everything);
            return true;
        case OperatorSetting::Xdcr:
            s.Xdcr = v;
            ClearAndShow(state);
            RequestRepaint(state.host, RepaintArea::MainImage);
            return true;
        case OperatorSetting::RollCorrection:
            s.RollCorrection = v;
            RequestRepaint(state.host, RepaintArea::Panel);
            return true;
        case OperatorSetting::Units:
            s.Units = v;
            ClearAndShow(state);
            RequestRepaint(state.host, RepaintArea::Everything);
            return true;
        case OperatorSetting::Grid:
            s.Grid = v;
            DrawGrid(state);
            ShowMainImage(state);
            return true;
        case OperatorSetting::ProfileGrid:
            s.ProfileGrid = v;
            if (s.DisplayType == kProfileMode)
                state.imaging.Grid = s.ProfileGrid == 1 ? GridStyle::Rectangular : GridStyle::Circular;
            ClearAndShow(state);
            RequestRepaint(state.host, RepaintArea::Everything);
            return true;
        case OperatorSetting::Colors: {
            const int previous = s.Colors;
            s.Colors = v;
            ApplyColorTable(state, s.Colors);
            // The grid labels take their colour from the table.
            if (previous == kRevGreyTable || s.Colors == kRevGreyTable) {
                // Switching between two other tables, say 2 to 5, leaves the grid as drawn.
                DrawGrid(state);
                ShowMainImage(state);
            }
            return true;
        }
        case OperatorSetting::SwathCoverage: s.DisplaySwathCoverage = v; return true;
        case OperatorSetting::SignalLevel:
            s.SignalLevel = v;
            // Both display flags follow the setting together and are true only for value 1.
            state.display.SignalLevelShown = state.display.SignalLevelPanel = v == 1;
            ClearAndShow(state);
            return true;
        case OperatorSetting::RemoveBackground: SetRemoveBackground(state, v != 0); return true;
        case OperatorSetting::RealtimePlayback:
            if (Live(state)) return false;
            // The toggle runs only when the value differs, so repeating the current value changes
            // nothing but still returns true.
            if (v != s.RealtimePlayback) ToggleRealtimePlayback(state);
            return true;
        case OperatorSetting::AutoFilename: s.AutoFilename = v; return true;
        case OperatorSetting::AutoFilenameType: SetAutoFilenameType(state, v); return true;
        case OperatorSetting::RecordVideo:
            if (!Live(state)) return false;
            s.RecordVideo = v;
            return true;
        case OperatorSetting::Overlap:
            // Refused in playback and while the menu item is disabled.
            if (!Live(state) || !state.menus.OverlapItemEnabled) return false;
            if (v == 1) {
                state.ret.OverlapRequested = true;  // taken up by the next connection
            } else {
                // Turning off clears the active flag and any pending request, so an earlier 1 is
                // not taken up later.
                s.OverlappedIO = 0;
                state.ret.OverlapRequested = false;
            }
            return true;
        case OperatorSetting::Hold: state.Hold = v; return true;
        case OperatorSetting::ClearImage: ClearAndShow(state); return true;
    }
    return false;
}

// Head settings are queued first so the range-and-frequency apply that follows sees them; the
// profile reset runs only when no relayout is done.
void FinishOperatorCommand(SonarState& state, const CommandEffects& fx) {
    if (fx.reapplyHead) ApplyTransducerTypeAtNextPing(state);
    if (fx.relayout || fx.reapplyHead) {
        ForceApplyRangeAndFrequency(state, CurrentFrequencyKHz(state));
    } else if (fx.resetProfile) {
        ResetProfileState(state);
    }
}

bool ApplyOperatorCommand(SonarState& state, OperatorCommand command) {
    CommandEffects fx;
    const bool applied = ApplyOperatorCommand(state, command, fx);
    FinishOperatorCommand(state, fx);
    return applied;
}

// Ranged ids subtract their first id: Meters 210 gives 0, Yards 212 gives 2.
std::optional<OperatorCommand> MenuOperatorCommand(const SonarState& state, int id) {
    using S = OperatorSetting;
    const Settings& s = state.settings;
    if (id == cmd::Realtime) return OperatorCommand{S::RealtimePlayback, Flip(s.RealtimePlayback)};
    if (id >= cmd::ColorFirst && id <= cmd::ColorLast) return OperatorCommand{S::Colors, id - cmd::ColorFirst};
    if (id == cmd::RecordVideo) return OperatorCommand{S::RecordVideo, Flip(s.RecordVideo)};
    // Both transducer items set a fixed value rather than toggling: up is 1, down 0.
    if (id == cmd::XdcrUp || id == cmd::XdcrDown) return OperatorCommand{S::Xdcr, id == cmd::XdcrUp ? 1 : 0};
    if (id == cmd::Grid) return OperatorCommand{S::Grid, Flip(s.Grid)};
    if (id == cmd::AutoFilename) return OperatorCommand{S::AutoFilename, Flip(s.AutoFilename)};
    if (id >= cmd::Meters && id <= cmd::Yards) return OperatorCommand{S::Units, id - cmd::Meters};
    if (id == cmd::DateNumber || id == cmd::DateTime) return OperatorCommand{S::AutoFilenameType, id - cmd::DateNumber};
    if (id >= cmd::ModeFirst && id <= cmd::ModeLast) return OperatorCommand{S::DisplayMode, id - cmd::ModeFirst};
    if (id == cmd::AveragingOff) return OperatorCommand{S::Averaging, 0};
    // Averaging3 512 minus 509 gives 3 pings, Averaging25 534 gives 25.
    if (id >= cmd::Averaging3 && id <= cmd::Averaging25) return OperatorCommand{S::Averaging, id - cmd::AveragingIdBase};
    // The bool converts to 1 when background removal is currently off, else 0.
    if (id == cmd::RemoveBackground) return OperatorCommand{S::RemoveBackground, state.imaging.RemoveBackground == 0};
    if (id == cmd::GridCircular || id == cmd::GridRectangular)
        return OperatorCommand{S::ProfileGrid, id - cmd::GridCircular};
    if (id == cmd::SwathCoverage) return OperatorCommand{S::SwathCoverage, Flip(s.DisplaySwathCoverage)};
    if (id == cmd::GainEqualization) return OperatorCommand{S::GainEqualization, Flip(s.GainEqualization)};
    if (id == cmd::RollCorrection) return OperatorCommand{S::RollCorrection, Flip(s.RollCorrection)};
    if (id == cmd::SignalLevel) return OperatorCommand{S::SignalLevel, Flip(s.SignalLevel)};
    if (id == cmd::Overlap)
        return OperatorCommand{S::Overlap, s.OverlappedIO == 0 && !state.ret.OverlapRequested ? 1 : 0};
    // Beamwidth ids 751 to 753 give processing modes 1 to 3, while beams and sector ids count from
    // 0.
    if (id >= cmd::BeamwidthFirst && id <= cmd::BeamwidthLast) return OperatorCommand{S::ProcessingMode, id - cmd::BeamwidthIdBase};
    if (id >= cmd::BeamsFirst && id <= cmd::BeamsLast) return OperatorCommand{S::StepSize, id - cmd::BeamsFirst};
    if (id >= cmd::SectorFirst && id <= cmd::SectorLast) return OperatorCommand{S::SectorSize, id - cmd::SectorFirst};
    return std::nullopt;
}

}  // namespace varnok
