#pragma once
// Heads treated apart by the serial number they report: one row per head and
// what it changes. A new exception is one row here and one test.

#include <algorithm>
#include <array>

namespace varnok {

enum class HeadQuirk {
    // The base of the TVG table is a fixed 26 dB instead of the start gain + 6:
    // the head carries its own gain stage.
    OwnGainStage,
    // Built for a single frequency: range and frequency changes keep it.
    FixedFrequency,
    // Its recordings carry transducer type 0: played back as type 17.
    PlaybackType17WhenUnset,
    // Type 15 with a measured receive element spacing factor of 1.1012145
    // instead of 1.065.
    Type15WideSpacing,
};

struct HeadSerialRow {
    int Serial = 0;
    HeadQuirk Quirk = HeadQuirk::OwnGainStage;
};

inline constexpr std::array<HeadSerialRow, 8> kHeadSerials{{
    {8897, HeadQuirk::OwnGainStage},
    {8930, HeadQuirk::OwnGainStage},
    {8957, HeadQuirk::OwnGainStage},
    {9761, HeadQuirk::PlaybackType17WhenUnset},
    {9903, HeadQuirk::FixedFrequency},
    {9904, HeadQuirk::FixedFrequency},
    {10093, HeadQuirk::FixedFrequency},
    {10526, HeadQuirk::Type15WideSpacing},
}};

constexpr bool HeadHasQuirk(int serialNumber, HeadQuirk quirk) {
    return std::any_of(kHeadSerials.begin(), kHeadSerials.end(),
                       [&](const HeadSerialRow& r) { return r.Serial == serialNumber && r.Quirk == quirk; });
}

}  // namespace varnok
