#pragma once
// Profile points: the bottom found in every beam of a ping, the values the
// filters work on, the histories that carry from ping to ping (tracking gate,
// along-track averaging) and the point records handed to the outputs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/beam_forming_state.h"

namespace varnok {

inline constexpr int kEchoRunsPerBeam = 41;
inline constexpr int kGateHistorySlots = 5;
inline constexpr int kAlongTrackRows = 30;
inline constexpr int kProfileSectors = 9;
inline constexpr int kDepthBins = 10;

// One echo of a beam: consecutive samples at or above the threshold.
struct EchoRun {
    float Sum = 0.0f;
    float Count = 1.0f;
    float Peak = 0.0f;
    float Centre = 0.0f;
};

// Statistics of one of the nine across-track sectors, rebuilt every ping.
struct ProfileSector {
    int LastBeam = 0;         // last working beam of the sector
    float ModeCentre = 0.0f;  // centre depth of the most populated depth bin, samples
    int Flat = 0;             // read by the flat bottom filter
    int PointCount = 0;
    float Minimum = 1000.0f;
    float Maximum = 0.0f;
    // Depths by position 1 .. PointCount; a sector may run a few beams past the fan.
    std::array<int, kMaxWorkingBeams + kProfileSectors + 1> Values{};
};

struct PointRecord {
    float Range = 0.0f;
    float Angle = 0.0f;  // degrees
    int32_t Intensity = 0;
};

struct ProfilePoints {
    // Echo threshold in percent of full scale; set by external control only.
    int ProfileThresholdPercent = 25;

    // Filter values that the settings file does not keep.
    int MaxPoints = 10;
    int SegmentCount = 7;
    int DepthBinCount = 10;
    int DeepOutlierSwitch = 1;

    // Per beam; indexed by working beam while a method runs, by displayed beam
    // after the shift (entries from `BeamCount` on keep working-beam values).
    std::array<float, kMaxWorkingBeams> ProfileSample{};
    std::array<int, kMaxWorkingBeams> ProfileIntensity{};
    std::array<float, kMaxWorkingBeams> ProfileAcross{};
    std::array<float, kMaxWorkingBeams> ProfileDown{};
    std::array<int, kMaxWorkingBeams> RemovedSample{};  // working beams
    std::array<float, kMaxWorkingBeams> EchoCentre{};   // chosen echo of each working beam
    std::array<float, kMaxWorkingBeams> TrackGate{};    // farthest sample Bottom Following searches
    std::array<int, kMaxWorkingBeams> PointIntensity{};  // output intensity, displayed beams

    // Sectors 1..9; entry 0 is unused.
    std::array<ProfileSector, kProfileSectors + 1> Sectors{};

    // Recent points of every beam, from which the tracking gate follows.
    std::array<std::array<float, kMaxWorkingBeams>, kGateHistorySlots> GateHistory{};
    int GateSlot = 0;

    // Row r holds each displayed beam's raw point of r pings earlier.
    std::vector<float> AlongTrackHistory = std::vector<float>(size_t(kAlongTrackRows) * kMaxFanBeams);

    // One record per displayed beam, record 0 describing the last displayed beam,
    // and beside them the rounded tenths of a sample in the same order.
    std::array<PointRecord, kMaxFanBeams> PointRecords{};
    std::array<int32_t, kMaxFanBeams> PointTenths{};
    int PointRecordCount = 0;
    // Pings by which these records lie behind the newest return (averaging).
    double EpochLagPings = 0;
};

}  // namespace varnok
