#pragma once
// Applying range, frequency and transducer type: the geometry is derived again,
// the beam rows cleared, the profile state reset and the display tables rebuilt.

namespace varnok {

struct SonarState;

// Re-derives geometry, clears the beam rows, resets the profile state and rebuilds
// the display tables, unless the frequency and range offset are those applied last.
void ApplyRangeAndFrequency(SonarState& state, float frequencyKHz);

// The same whatever was applied last.
void ForceApplyRangeAndFrequency(SonarState& state, float frequencyKHz);

// The transducer type table is applied again with the next ping.
void ApplyTransducerTypeAtNextPing(SonarState& state);

// The transducer type table when `XdcrType` changed, then range and frequency in full.
void ApplyTransducerType(SonarState& state);

// Heads built for one frequency run at 2300 kHz whatever the settings say.
void ApplyFixedFrequencyHead(SonarState& state);

}  // namespace varnok
