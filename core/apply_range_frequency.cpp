/*
 * Resets a sonar state to factory values, and reapplies frequency and range offset to the beam
 * geometry. The apply step does nothing when neither value has changed since the last call;
 * otherwise it rebuilds geometry, beam rows, the beam fan and display tables. The forced variant
 * clears the remembered frequency first, so the rebuild always runs.
 */
#include "beamforming/profile_state.h"
#include "core/range_table.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "imaging/display_tables.h"

namespace varnok {

void LoadFactoryValues(SonarState& state) {
    state.settings = Settings{};
    state.head = HeadInfo{};
    state.range = RangeState{};
    state.applied = ApplyState{};
    state.settings.SectorSize = 3;
    state.settings.SoundVelocityMeters = 1500.0f;
    state.AppliedSoundVelocity = 1500.0f;
    // One-way absorption is half the setting times 0.01: an Absorption of 60 gives 0.3.
    state.settings.AbsorptionOneWay = float(state.settings.Absorption * 0.5 * 0.01);
}

// Rounds to the nearest multiple of 5: 97.4 gives int(19.98)=19, so 95; 98 gives int(20.1)=20, so
// 100.
int RoundFrequencyTo5kHz(double kHz) { return int(kHz * 0.2 + 0.5) * 5; }

float CurrentFrequencyKHz(const SonarState& state) {
    // In run mode 1, a positive frequency from the played-back record overrides the setting.
    if (state.settings.RunMode == 1 && state.playback.RecordFrequencyKHz > 0.0f)
        return state.playback.RecordFrequencyKHz;
    return float(state.settings.Frequency);
}

void ApplyRangeAndFrequency(SonarState& state, float frequencyKHz) {
    // Geometry is never computed with a frequency of 0.
    if (!(frequencyKHz > 0.0f)) frequencyKHz = state.geometry.FrequencyHz * 0.001f;
    if (!(frequencyKHz > 0.0f)) frequencyKHz = float(state.head.NominalFrequency);

    ApplyState& applied = state.applied;
    // Exact float comparison: skips all rebuilding only when both frequency and range offset match
    // the last applied values.
    if (applied.RememberedFrequency == frequencyKHz &&
        applied.RememberedRangeOffset == state.settings.RangeOffset)
        return;
    applied.RememberedFrequency = frequencyKHz;
    applied.RememberedRangeOffset = state.settings.RangeOffset;

    state.geometry.FrequencyHz = frequencyKHz * 1000.0f;
    // Geometry comes first, because the beam rows, fan and display tables are rebuilt after it.
    RebuildBeamGeometry(state);
    ClearBeamRows(state);
    ReinitialiseBeamFan(state);
    RebuildDisplayTables(state);
}

void ForceApplyRangeAndFrequency(SonarState& state, float frequencyKHz) {
    // -1 cannot equal a positive frequency, so the early return above is skipped and everything is
    // rebuilt.
    state.applied.RememberedFrequency = -1.0f;
    ApplyRangeAndFrequency(state, frequencyKHz);
}

}  // namespace varnok
