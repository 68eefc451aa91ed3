/*
 * Rebuilds beam geometry, beam rows, fan and display tables for a frequency and the current range
 * offset. The rebuild is skipped when both match the values remembered from the last apply, unless
 * the forced form is used. The fixed-frequency and transducer-type entry points always go through
 * the forced form, so their change reaches the geometry even when the frequency number is
 * unchanged.
 */
#include "beamforming/profile_state.h"
#include "core/range_table.h"
#include "engine/apply_range_frequency.h"
#include "state/sonar_model.h"
#include "link/switch_command.h"
#include "state/sonar_state.h"
#include "imaging/display_tables.h"

namespace varnok {

namespace {

void Apply(SonarState& state, float frequencyKHz, bool always) {
    // Geometry is never computed with a frequency of 0.
    if (!(frequencyKHz > 0.0f)) frequencyKHz = state.geometry.FrequencyHz * 0.001f;
    // When the stored geometry holds no frequency either, the head's nominal frequency is used;
    // the negated comparison also sends NaN down this path.
    if (!(frequencyKHz > 0.0f)) frequencyKHz = float(state.head.NominalFrequency);

    ApplyState& applied = state.applied;
    // Exact float comparison: a value that differs only by rounding counts as new and triggers the
    // rebuild.
    if (!always && applied.RememberedFrequency == frequencyKHz &&
        applied.RememberedRangeOffset == state.settings.RangeOffset)
        return;
    // Remembered before rebuilding, so a repeat call with the same values returns early.
    applied.RememberedFrequency = frequencyKHz;
    applied.RememberedRangeOffset = state.settings.RangeOffset;

    // Geometry keeps hertz: 2300 kHz is stored as 2300000.
    state.geometry.FrequencyHz = frequencyKHz * 1000.0f;
    RebuildBeamGeometry(state);
    ClearBeamRows(state);
    ReinitialiseBeamFan(state);
    RebuildDisplayTables(state);
}

}  // namespace

void ApplyRangeAndFrequency(SonarState& state, float frequencyKHz) { Apply(state, frequencyKHz, false); }

void ForceApplyRangeAndFrequency(SonarState& state, float frequencyKHz) { Apply(state, frequencyKHz, true); }

// The sentinel makes the next ping find no type applied, so the table is applied again then.
void ApplyTransducerTypeAtNextPing(SonarState& state) { state.applied.AppliedXdcrType = kNoTransducerTypeApplied; }

void ApplyFixedFrequencyHead(SonarState& state) {
    Settings& s = state.settings;
    // Nothing happens for other heads, or when the settings already hold the fixed frequency.
    if (!IsFixedFrequencyHead(state.head.SerialNumber) || s.Frequency == kFixedHeadFrequencyKHz) return;
    s.Frequency = kFixedHeadFrequencyKHz;
    s.FrequencyF = float(kFixedHeadFrequencyKHz);
    ForceApplyRangeAndFrequency(state, float(kFixedHeadFrequencyKHz));
}

void ApplyTransducerType(SonarState& state) {
    if (TakeTransducerType(state)) ForceApplyRangeAndFrequency(state, CurrentFrequencyKHz(state));
}

}  // namespace varnok
