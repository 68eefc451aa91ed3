#pragma once
// Working data of beam forming, ping averaging and the side traces: the beam fan,
// the scaled element samples, the per-ping weight tables, the beam image, the
// averaging frames and the two traces. The big buffers are allocated once per
// state and reused every ping.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/return_frame.h"
#include "core/zeroed_buffer.h"

namespace varnok {

inline constexpr int kMaxDataPoints = 1000;     // `DataPoints` at most
inline constexpr int kSampleStride = 1010;      // floats per channel row and per beam row
inline constexpr int kMaxFanBeams = 600;        // displayed beams at most
inline constexpr int kMaxWorkingBeams = kMaxFanBeams + kMaxFanBeams / 20;
inline constexpr int kMaxAveragedPings = 9;      // ping averaging of formed beams
inline constexpr int kMaxHeadAveragedPings = 29;  // averaging of head-formed beams
inline constexpr int kSubApertureElements = 6;

// The fan of working beams: a little wider than the displayed one so that the
// edge beams of the display have neighbours on both sides.
struct BeamFan {
    int ExtBeamCount = 0;  // working beams
    int BeamMargin = 0;    // hidden working beams at each edge
    double HalfExtSector = 0.0;  // radians
    double BeamAngleStep = 0.0;  // radians
    double FirstBeamAngle = 0.0;  // radians, tilt included
    std::array<double, kMaxWorkingBeams> BeamAngle{};  // per working beam, 0 = straight down
    // Their cosines and sines, recomputed only for angles that change.
    std::array<double, kMaxWorkingBeams> BeamCos = [] {
        std::array<double, kMaxWorkingBeams> ones;
        ones.fill(1.0);
        return ones;
    }();
    std::array<double, kMaxWorkingBeams> BeamSin{};
};

struct PingAveraging {
    // Ring of earlier pings' beam images; allocated at the first averaged ping.
    // Only the frames and rows in use are ever written.
    ZeroedBuffer<float> Frames;
    ZeroedBuffer<float> RunningSum;  // kMaxWorkingBeams rows; head-formed beams only
    int FrameCounter = 0;
    // Formed and head-formed beams lay the ring out differently, so a change
    // from one to the other starts it again.
    enum class Layout { Empty, FormedBeams, HeadFormedBeams } Holds = Layout::Empty;
};

struct BeamFormingState {
    BeamFan fan;

    // Size of the element data formed last; the side traces and the point
    // intensities re-form beams from it.
    int ChannelCount = 0;  // M
    int SampleCount = 0;   // N

    // Scaled element samples, kMaxChannels rows of kSampleStride floats.
    std::vector<float> ElementRe = std::vector<float>(size_t(kMaxChannels) * kSampleStride);
    std::vector<float> ElementIm = std::vector<float>(size_t(kMaxChannels) * kSampleStride);

    std::array<float, kSampleStride> TvgTable{};
    // What the table above was computed from; the same inputs give the same table.
    struct TvgInputs {
        int samples = -1;
        int offset = 0, serial = 0;
        double range = 0.0, absorption = 0.0, gain = 0.0;
        bool operator==(const TvgInputs&) const = default;
    } TvgComputedFor;
    std::array<float, kMaxChannels> ApertureWindow{};
    // Weight pairs, kMaxChannels per working beam: beam b, element e at b * kMaxChannels + e.
    std::vector<float> SteeringCos = std::vector<float>(size_t(kMaxWorkingBeams) * kMaxChannels);
    std::vector<float> SteeringSin = std::vector<float>(size_t(kMaxWorkingBeams) * kMaxChannels);
    // What the weights above were computed from; the same inputs give the same
    // weights, so an unchanged fan skips the trigonometry.
    struct SteeringInputs {
        int channels = -1;
        int beams = -1;
        double angleStep = 0.0, halfSector = 0.0, roll = 0.0, phasePerElement = 0.0;
        bool operator==(const SteeringInputs&) const = default;
    } SteeringComputedFor;

    // Formed beams, one row of kSampleStride floats per working beam; after the
    // final shift the first `BeamCount` rows are the displayed beams.
    std::vector<float> BeamImage = std::vector<float>(size_t(kMaxWorkingBeams) * kSampleStride);
    // The rows, and the samples at the start of every row, that may hold values
    // from earlier pings; beyond them the image is 0. FormBeams clears up to
    // here; whoever writes past what it formed (head-formed beams, markers,
    // streaks) raises them with NoteBeamImageWritten.
    int BeamImageRowsUsed = kMaxWorkingBeams;
    int BeamImageSamplesUsed = kSampleStride;

    PingAveraging AveragingFrames;

    // Side traces, values 0..255.
    std::array<int32_t, 2 * kMaxDataPoints> SidescanTrace{};
    std::array<int32_t, kMaxDataPoints> EchoSounderTrace{};
    float SidescanBeamAngle = 22.5f;  // degrees, 15..75 from the Sidescan window

    float RollCorrectionAngle = 0.0f;  // head roll in degrees, limited to ±15

    // Settings of the previous ping; a change restarts averaging and profile history.
    int PreviousAvgFilterIndex = -1;
    int PreviousProfilePointDetection = -1;
    int PreviousProfilePointFilter = -1;

    // Accumulators of one beam: left re, left im, right re, right im.
    std::vector<float> Scratch = std::vector<float>(size_t(4) * kSampleStride);
};

inline float* BeamImageRow(BeamFormingState& bf, int beam) {
    return bf.BeamImage.data() + size_t(beam) * kSampleStride;
}
inline const float* BeamImageRow(const BeamFormingState& bf, int beam) {
    return bf.BeamImage.data() + size_t(beam) * kSampleStride;
}

// For whoever writes into the beam image beyond what FormBeams formed: the
// first `rows` rows and `samples` samples of each may now hold values.
inline void NoteBeamImageWritten(BeamFormingState& bf, int rows, int samples) {
    bf.BeamImageRowsUsed = std::max(bf.BeamImageRowsUsed, rows);
    bf.BeamImageSamplesUsed = std::max(bf.BeamImageSamplesUsed, samples);
}

}  // namespace varnok
