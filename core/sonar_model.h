#pragma once
// Operations that keep the derived parts of the sonar state consistent with the
// settings: factory values, transducer type, beam geometry, range and frequency.

#include <string_view>

namespace varnok {

struct SonarState;

// Factory values, set before the settings file is read.
void LoadFactoryValues(SonarState& state);

// Descriptive name of a transducer type for the information windows.
std::string_view TransducerTypeName(int xdcrType);

// Applies the transducer type table when `XdcrType` changed since the last
// application, then range and frequency in full.
void ApplyTransducerType(SonarState& state);

// Frequency entered in kHz, rounded to the nearest multiple of 5 kHz.
int RoundFrequencyTo5kHz(double kHz);

// Element spacing, sector, beam count and head-beam angles; refreshes the range state first.
void RebuildBeamGeometry(SonarState& state);

// Re-derives geometry, clears the beam rows, resets the profile state and rebuilds
// the display tables, unless the frequency and range offset are those applied last.
void ApplyRangeAndFrequency(SonarState& state, float frequencyKHz);

// The same with the remembered frequency invalidated first, so it always runs.
void ForceApplyRangeAndFrequency(SonarState& state, float frequencyKHz);

// The frequency the geometry uses now: `Frequency` live, the recorded one in playback.
float CurrentFrequencyKHz(const SonarState& state);

}  // namespace varnok
