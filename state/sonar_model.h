#pragma once
// The sonar model: factory values, transducer types and the beam geometry that
// follows from the settings.

#include <string_view>

namespace varnok {

struct SonarState;

// Factory values, set before the settings file is read.
void LoadFactoryValues(SonarState& state);

// Descriptive name of a transducer type for the information windows.
std::string_view TransducerTypeName(int xdcrType);

// Takes the transducer type table's values when `XdcrType` changed since the
// last time; true when it did (range and frequency must then be applied again).
bool TakeTransducerType(SonarState& state);

// Frequency entered in kHz, rounded to the nearest multiple of 5 kHz.
int RoundFrequencyTo5kHz(double kHz);

// Element spacing, sector, beam count and head-beam angles; refreshes the range state first.
void RebuildBeamGeometry(SonarState& state);

// The frequency the geometry uses now: `Frequency` live, the recorded one in playback.
float CurrentFrequencyKHz(const SonarState& state);

}  // namespace varnok
