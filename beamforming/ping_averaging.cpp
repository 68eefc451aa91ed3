/*
 * Averages each beam-image row over successive pings through a ring of stored frames, in two
 * layouts that share one buffer. In the working-beam path, the fan kernel averages each piece of a
 * row as soon as it is formed, between BeginPingAveraging and EndPingAveraging. The head-beam path
 * instead keeps a running sum per row. A change from one layout to the other zeroes the ring
 * before it is reused. ProfileEpochLagPings reports, in pings, how far the averaged image trails
 * the newest ping.
 */
#include "beamforming/ping_averaging.h"

#include <algorithm>

#include "beamforming/along_track.h"

#include "state/beam_forming_state.h"
#include "core/vector_clones.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

constexpr size_t kRowFloats = kSampleStride;
// One buffer serves both layouts: 9 frames of working beams, or 29 frames of head beams.
constexpr size_t kFrameRows = std::max(size_t(kMaxAveragedPings) * kMaxWorkingBeams,
                                       size_t(kMaxHeadAveragedPings) * kHeadFormedBeams);

// Buffers only grow; ones already large enough keep their contents, so the ring survives repeated
// calls.
void EnsureFrames(PingAveraging& avg) {
    if (avg.Frames.size() < kFrameRows * kRowFloats) avg.Frames = ZeroedBuffer<float>(kFrameRows * kRowFloats);
    if (avg.RunningSum.size() < size_t(kMaxWorkingBeams) * kRowFloats)
        avg.RunningSum = ZeroedBuffer<float>(size_t(kMaxWorkingBeams) * kRowFloats);
}

// One beam: the earlier frames summed in ring order in one pass (the oldest
// frame is read before it is replaced), then the current value added and
// divided, and the oldest frame replaced.
template <int Pings>
[[gnu::always_inline]] inline void AverageRowOf(const float* const* frames, float* __restrict earlier,
                                                float* __restrict image, float* oldest, int samples, float divisor) {
    // Copying the frame pointers into a fixed-size local array lets the inner loop over frames
    // unroll for each Pings.
    const float* f[Pings];
    for (int r = 0; r < Pings; ++r) f[r] = frames[r];
    for (int s = 0; s < samples; ++s) {
        float e = f[0][s];
        for (int r = 1; r < Pings; ++r) e += f[r][s];
        earlier[s] = e;
    }
    // This second pass runs after the sum, so the oldest frame (one of f) is read before it is
    // overwritten below. Example: Pings 3, stored 2, 4, 6 and current 3 give image (3 + 12) / 3 =
    // 5, and the oldest slot becomes 3.
    for (int s = 0; s < samples; ++s) {
        const float current = image[s];
        image[s] = (current + earlier[s]) / divisor;
        oldest[s] = current;
    }
}

// Frames are stored frame-major: frame r of beam b starts at row r × kMaxWorkingBeams + b.
float* FrameRow(PingAveraging& avg, int frame, int beam) {
    return avg.Frames.data() + (size_t(frame) * kMaxWorkingBeams + size_t(beam)) * kRowFloats;
}
const float* FrameRow(const PingAveraging& avg, int frame, int beam) {
    return avg.Frames.data() + (size_t(frame) * kMaxWorkingBeams + size_t(beam)) * kRowFloats;
}

VARNOK_VECTOR_CLONES
void AverageRow(int pings, const float* const* frames, float* earlier, float* image, float* oldest, int samples,
                float divisor) {
    // AveragedPingCount never yields fewer than 3; any count outside 3..8 takes the 9-frame
    // version.
    switch (pings) {
        case 3: AverageRowOf<3>(frames, earlier, image, oldest, samples, divisor); break;
        case 4: AverageRowOf<4>(frames, earlier, image, oldest, samples, divisor); break;
        case 5: AverageRowOf<5>(frames, earlier, image, oldest, samples, divisor); break;
        case 6: AverageRowOf<6>(frames, earlier, image, oldest, samples, divisor); break;
        case 7: AverageRowOf<7>(frames, earlier, image, oldest, samples, divisor); break;
        case 8: AverageRowOf<8>(frames, earlier, image, oldest, samples, divisor); break;
        default: AverageRowOf<9>(frames, earlier, image, oldest, samples, divisor); break;
    }
}

}  // namespace

// Example: index 1 gives 3 pings, 5 gives 5, and anything above kMaxAveragedPings gives that
// maximum.
int AveragedPingCount(int avgFilterIndex) { return std::clamp(avgFilterIndex, 3, kMaxAveragedPings); }

void ResetPingAveraging(BeamFormingState& bf) {
    PingAveraging& avg = bf.AveragingFrames;
    // Fresh buffers rather than writing zeros over all of them.
    if (!avg.Frames.empty()) avg.Frames = ZeroedBuffer<float>(avg.Frames.size());
    if (!avg.RunningSum.empty()) avg.RunningSum = ZeroedBuffer<float>(avg.RunningSum.size());
    avg.FrameCounter = 0;
    avg.Holds = PingAveraging::Layout::Empty;
}

namespace {

// Starts the ring again when it holds the other kind of beams.
void HoldLayout(BeamFormingState& bf, PingAveraging::Layout layout) {
    PingAveraging& avg = bf.AveragingFrames;
    // Empty means nothing is stored yet, so the first layout taken after a reset costs no second
    // reset.
    if (avg.Holds != layout && avg.Holds != PingAveraging::Layout::Empty) ResetPingAveraging(bf);
    avg.Holds = layout;
}

}  // namespace

// Must precede every AverageBeamPiece of a ping. The returned count goes to each piece and to
// EndPingAveraging.
int BeginPingAveraging(BeamFormingState& bf, int avgFilterIndex) {
    PingAveraging& avg = bf.AveragingFrames;
    EnsureFrames(avg);
    HoldLayout(bf, PingAveraging::Layout::FormedBeams);
    const int pings = AveragedPingCount(avgFilterIndex);
    // A counter left by a longer window (or by the head-beam path) restarts the ring.
    if (avg.FrameCounter < 0 || avg.FrameCounter >= pings) avg.FrameCounter = 0;
    return pings;
}

void PrefetchBeamPiece(const BeamFormingState& bf, int pings, int beam, int s0, int s1) {
    const PingAveraging& avg = bf.AveragingFrames;
    // 16 floats make one 64-byte cache line, so each line of the piece is requested once per
    // frame.
    constexpr int kLineFloats = 16;
    for (int r = 0; r < pings; ++r) {
        const float* row = FrameRow(avg, r, beam);
        for (int s = s0; s < s1; s += kLineFloats) __builtin_prefetch(row + s);
    }
}

void AverageBeamPiece(BeamFormingState& bf, int pings, int beam, int s0, int s1) {
    PingAveraging& avg = bf.AveragingFrames;
    // An out-of-range beam or an empty sample range leaves the image row untouched. bf.Scratch
    // receives the per-sample sums of the earlier frames.
    if (beam < 0 || beam >= kMaxWorkingBeams) return;
    s0 = std::max(s0, 0);
    s1 = std::min(s1, kSampleStride);
    if (s1 <= s0) return;
    // The ring holds the previous `pings` images; the slot at the counter is the oldest.
    const float* frames[kMaxAveragedPings];
    for (int r = 0; r < pings; ++r) frames[r] = FrameRow(avg, r, beam) + s0;
    AverageRow(pings, frames, bf.Scratch.data(), BeamImageRow(bf, beam) + s0, FrameRow(avg, avg.FrameCounter, beam) + s0,
               s1 - s0, float(pings));
}

void EndPingAveraging(BeamFormingState& bf, int pings) {
    PingAveraging& avg = bf.AveragingFrames;
    // Advancing once per ping, not once per piece, keeps every piece of the ping writing into the
    // same slot.
    avg.FrameCounter = (avg.FrameCounter + 1) % pings;
}

void AveragePings(BeamFormingState& bf, int rows, int samples, int avgFilterIndex) {
    rows = std::clamp(rows, 0, kMaxWorkingBeams);
    samples = std::clamp(samples, 0, kSampleStride);
    const int pings = BeginPingAveraging(bf, avgFilterIndex);
    for (int b = 0; b < rows; ++b) AverageBeamPiece(bf, pings, b, 0, samples);
    EndPingAveraging(bf, pings);
}

// In this layout each frame holds kHeadFormedBeams rows, and a per-row running sum replaces
// re-reading every frame.
void AverageHeadBeams(SonarState& state) {
    BeamFormingState& bf = state.beams;
    PingAveraging& avg = bf.AveragingFrames;
    EnsureFrames(avg);
    HoldLayout(bf, PingAveraging::Layout::HeadFormedBeams);
    const int rows = std::clamp(state.geometry.BeamCount, 0, kHeadFormedBeams);
    const int samples = std::clamp(state.settings.DataPoints, 0, kMaxDataPoints);
    // Unlike the working-beam path, a single ping is allowed here; with pings 1 the output is just
    // the scaled current sample.
    const int pings = std::clamp(state.settings.AvgFilterIndex, 1, kMaxHeadAveragedPings);
    if (avg.FrameCounter < 0 || avg.FrameCounter >= pings) avg.FrameCounter = 0;
    NoteBeamImageWritten(bf, rows, samples);
    const float gain = float(state.settings.DisplayGain) * 0.02f;
    const float divisor = float(pings);

    for (int b = 0; b < rows; ++b) {
        float* image = BeamImageRow(bf, b);
        float* oldest = avg.Frames.data() + (size_t(avg.FrameCounter) * kHeadFormedBeams + size_t(b)) * kRowFloats;
        float* sum = avg.RunningSum.data() + size_t(b) * kRowFloats;
        for (int s = 0; s < samples; ++s) {
            const float current = image[s] * gain;
            // The oldest frame is dropped from the sum before the current value is added, and the
            // result is clamped at 0. Example: sum 10, oldest 4, current 6 and pings 3 give sum 12
            // and image 4.
            const float kept = std::max(sum[s] - oldest[s], 0.0f);
            oldest[s] = current;
            sum[s] = kept + current;
            image[s] = std::max(sum[s] / divisor, 0.0f);
        }
    }
    avg.FrameCounter = (avg.FrameCounter + 1) % pings;
}

double ProfileEpochLagPings(const SonarState& state) {
    const Settings& s = state.settings;
    // Without averaging the image does not lag.
    if (s.AvgFilter != 1) return 0.0;
    constexpr int kHeadFormed = 4;
    // Example: with head-formed data, index 5 gives a lag of 2.0 pings.
    if (state.head.EchoedDataFormat == kHeadFormed)
        return 0.5 * double(std::clamp(s.AvgFilterIndex, 1, kMaxHeadAveragedPings) - 1);
    // Example: index 5 gives 2.5 pings; along-track averaging adds half of its window less one.
    double lag = 0.5 * double(AveragedPingCount(s.AvgFilterIndex));
    if (s.ProfilePointDetection == 1 && s.ProfilePointFilter_g_along_track_avg_sw == 1)
        lag += 0.5 * double(AlongTrackWindow(s.AvgFilter, s.AvgFilterIndex) - 1);
    return lag;
}

}  // namespace varnok
