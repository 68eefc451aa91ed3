#pragma once
// The range table: range index 0..16 to metres, labels, automatic pulse length
// and filter band.

#include <string_view>

namespace varnok {

struct SonarState;

inline constexpr int kRangeCount = 17;
inline constexpr int kDefaultRangeIndex = 5;

struct RangeEntry {
    float meters;  // 10 mm resolution; one tenth in 1 mm resolution
    int code;
    int offsetMax;
    int autoPulse10mm;  // µs
    int autoPulse1mm;
    int filterBand;  // 0..5: the 30, 60, 200, 300, 600, 1200 µs bands
};

const RangeEntry& RangeTableEntry(int rangeIndex);  // out-of-table indexes are clamped

// Label of a range in the given units (0 m, 1 ft, 2 yd) and resolution, padded as shown.
std::string_view RangeLabel(int rangeIndex, int units, int sampleResolution);

// Automatic pulse length (µs) for a range; sets `FIRFilter` for the range's band.
int PulseLengthByRange(SonarState& state, int rangeIndex);

// Derives range metres, code, offset limit, sample spacing and round-trip time
// from `Range`; live it also settles data points, offset cap and automatic pulse.
void RefreshRangeState(SonarState& state);

// Run by every range change just before the new index is stored in `Range`.
void ApplyHalfRangeRule(SonarState& state, int requestedRange);

}  // namespace varnok
