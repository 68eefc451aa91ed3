#include "beamforming/ping_averaging.h"

#include <algorithm>

#include "beamforming/beam_forming_state.h"
#include "core/sonar_state.h"

namespace varnok {
namespace {

constexpr size_t kRowFloats = kSampleStride;
// One buffer serves both layouts: 9 frames of working beams, or 29 frames of head beams.
constexpr size_t kFrameRows = std::max(size_t(kMaxAveragedPings) * kMaxWorkingBeams,
                                       size_t(kMaxHeadAveragedPings) * kHeadFormedBeams);

void EnsureFrames(PingAveraging& avg) {
    if (avg.Frames.size() < kFrameRows * kRowFloats) avg.Frames.assign(kFrameRows * kRowFloats, 0.0f);
    if (avg.RunningSum.size() < size_t(kMaxWorkingBeams) * kRowFloats)
        avg.RunningSum.assign(size_t(kMaxWorkingBeams) * kRowFloats, 0.0f);
}

}  // namespace

int AveragedPingCount(int avgFilterIndex) { return std::clamp(avgFilterIndex, 3, kMaxAveragedPings); }

void ResetPingAveraging(BeamFormingState& bf) {
    PingAveraging& avg = bf.AveragingFrames;
    std::fill(avg.Frames.begin(), avg.Frames.end(), 0.0f);
    std::fill(avg.RunningSum.begin(), avg.RunningSum.end(), 0.0f);
    avg.FrameCounter = 0;
}

void AveragePings(BeamFormingState& bf, int rows, int samples, int avgFilterIndex) {
    PingAveraging& avg = bf.AveragingFrames;
    EnsureFrames(avg);
    rows = std::clamp(rows, 0, kMaxWorkingBeams);
    samples = std::clamp(samples, 0, kSampleStride);
    const int pings = AveragedPingCount(avgFilterIndex);
    // A counter left by a longer window (or by the head-beam path) restarts the ring.
    if (avg.FrameCounter < 0 || avg.FrameCounter >= pings) avg.FrameCounter = 0;
    const float divisor = float(pings);

    // The ring holds the previous `pings` images; the slot at the counter is the oldest.
    auto frameRow = [&](int frame, int beam) {
        return avg.Frames.data() + (size_t(frame) * kMaxWorkingBeams + size_t(beam)) * kRowFloats;
    };
    float* earlier = bf.Scratch.data();
    for (int b = 0; b < rows; ++b) {
        const float* first = frameRow(0, b);
        std::copy(first, first + samples, earlier);
        for (int r = 1; r < pings; ++r) {
            const float* frame = frameRow(r, b);
            for (int s = 0; s < samples; ++s) earlier[s] += frame[s];
        }
        float* image = BeamImageRow(bf, b);
        float* oldest = frameRow(avg.FrameCounter, b);
        float* sum = avg.RunningSum.data() + size_t(b) * kRowFloats;
        for (int s = 0; s < samples; ++s) {
            const float current = image[s];
            image[s] = (current + earlier[s]) / divisor;
            oldest[s] = current;
            sum[s] += current;
        }
    }
    avg.FrameCounter = (avg.FrameCounter + 1) % pings;
}

void AverageHeadBeams(SonarState& state) {
    BeamFormingState& bf = state.beams;
    PingAveraging& avg = bf.AveragingFrames;
    EnsureFrames(avg);
    const int rows = std::clamp(state.geometry.BeamCount, 0, kHeadFormedBeams);
    const int samples = std::clamp(state.settings.DataPoints, 0, kMaxDataPoints);
    const int pings = std::clamp(state.settings.AvgFilterIndex, 1, kMaxHeadAveragedPings);
    if (avg.FrameCounter < 0 || avg.FrameCounter >= pings) avg.FrameCounter = 0;
    bf.BeamImageRowsUsed = std::max(bf.BeamImageRowsUsed, rows);
    const float gain = float(state.settings.DisplayGain) * 0.02f;
    const float divisor = float(pings);

    for (int b = 0; b < rows; ++b) {
        float* image = BeamImageRow(bf, b);
        float* oldest = avg.Frames.data() + (size_t(avg.FrameCounter) * kHeadFormedBeams + size_t(b)) * kRowFloats;
        float* sum = avg.RunningSum.data() + size_t(b) * kRowFloats;
        for (int s = 0; s < samples; ++s) {
            const float current = image[s] * gain;
            const float kept = std::max(sum[s] - oldest[s], 0.0f);
            oldest[s] = current;
            sum[s] = kept + current;
            image[s] = std::max(sum[s] / divisor, 0.0f);
        }
    }
    avg.FrameCounter = (avg.FrameCounter + 1) % pings;
}

}  // namespace varnok
