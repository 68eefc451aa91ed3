/*
 * Turns each ping's beam samples into palette indices of `MainImage`. `RenderPing` picks the path
 * by display mode. Beam Test copies `BeamRows` through the tables. Linear writes one column per
 * beam. The table modes convert beams into `BeamRows`, interpolate them into `CleanImage` and
 * `MainImage`, then apply persistence, profile points, waterfall, background removal and the
 * signal panel, in that order. Every intensity writer leaves `kOverlayIndex` pixels alone, so
 * overlay pixels survive each ping. `DecayStep` is shared: persistence stores a per-ping
 * subtraction in it, background removal a multiplying factor, and each recomputes it only from a
 * usable ping period.
 */
#include "imaging/render_ping.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only compiles the AVX2 gather path; `RenderTables` still checks at run time whether the CPU
// supports it.
#define VARNOK_GATHER_RENDER 1
#endif

#include "core/host.h"
#include "state/sonar_state.h"
#include "core/vector_clones.h"
#include "imaging/color_tables.h"
#include "imaging/grid.h"
#include "imaging/profile_drawing.h"
#include "imaging/waterfall.h"
#include "imaging/display_tables.h"

namespace varnok {
namespace {

// Cap used by the table sampler, the Linear and Beam Test writers and the signal panel; `ToByte`
// alone can still give 255.
constexpr uint8_t kMaxIntensity = 254;
// `RenderTables` loops while r < kTableRows, so the last image row is never written by
// interpolation.
constexpr int kTableRows = kImageHeight - 1;  // the table renderer stops at row 540
constexpr int kSignalGroups = 167;            // rows 541 up to 375
// The panel spans rows kSignalTopRow..kApexRow inclusive, one row per group of three samples, so
// at most 501 samples are shown.
constexpr int kSignalTopRow = kApexRow - kSignalGroups + 1;
// A rebuild holds the state lock, so a wait here is only ever short.
constexpr auto kRebuildWaitLimit = std::chrono::seconds(5);

// Display byte from a sample value: negative and NaN give 0, large values 255.
// Written as selects, so that a row of them is converted in vectors.
inline uint8_t ToByte(float v) {
    // A NaN fails the comparison and becomes 0 here, before the upper limit is applied.
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return uint8_t(int(v));
}

// Adding 0.5 before truncation rounds to nearest, e.g. a = 3.4, b = 3.6 gives max(3.9, 4.1) = 4.1,
// stored as 4.
inline uint8_t RoundedPairMax(float a, float b) {
    // Each sum is single precision before the comparison.
    const float ra = a + 0.5f, rb = b + 0.5f;
    return ToByte(std::max(ra, rb));
}

inline uint8_t Limit254(int v) { return uint8_t(std::clamp(v, 0, int(kMaxIntensity))); }

// `FillBeamRows` puts beam b in row beams - b, so rows 1..beams hold data and row 0 is not written
// there; the sampler reads three consecutive rows per pixel.
uint8_t* BeamRow(SonarState& state, int row) { return state.display.BeamRows.data() + size_t(row) * kBeamRowLength; }

int DisplayedBeams(const SonarState& state) { return std::clamp(state.geometry.BeamCount, 0, kMaxBeams); }

int SamplesPerBeam(const SonarState& state) { return std::clamp(state.settings.DataPoints, 0, kMaxDataPoints); }

// Modes drawn through the display tables; they also need `tables.BuiltFor` to match before
// `RenderPing` renders them.
bool TableMode(int mode) { return mode == kSectorMode || mode == kPerspectiveMode || mode == kProfileMode; }

// With points only, `RenderPing` skips the echo conversion and the table render.
bool PointsOnly(const Settings& s) { return s.ProfilePointDetection == 1 && s.ProfileDisplayType == kPointsOnly; }

// Row spans limited to the image.
struct Span {
    int start, end;
};
Span RowSpan(const DisplayTables& t, int row) {
    const int start = std::clamp(int(t.RowStart[size_t(row)]), 0, kImageWidth);
    // The end is clamped to at least start, so a table entry with end before start gives an empty
    // span instead of a negative count.
    const int end = std::clamp(int(t.RowEnd[size_t(row)]), start, kImageWidth);
    return {start, end};
}

// Calls f(flat index, column, row) for each pixel inside the clamped spans of rows
// firstRow..lastRow inclusive.
template <typename PerPixel>
void ForEachSpanPixel(const DisplayTables& t, int firstRow, int lastRow, PerPixel&& f) {
    for (int r = firstRow; r <= lastRow; ++r) {
        const Span span = RowSpan(t, r);
        const size_t base = size_t(r) * kImageWidth;
        for (int c = span.start; c < span.end; ++c) f(base + size_t(c), c, r);
    }
}

// Out-of-image coordinates are ignored, and an overlay pixel keeps its index.
void PutIntensity(ZeroedBuffer<uint8_t>& image, int column, int row, uint8_t value) {
    if (column < 0 || column >= kImageWidth || row < 0 || row >= kImageHeight) return;
    uint8_t& pixel = image[PixelIndex(column, row)];
    if (pixel != kOverlayIndex) pixel = value;
}

void PutOverlay(ZeroedBuffer<uint8_t>& image, int column, int row) {
    if (column < 0 || column >= kImageWidth || row < 0 || row >= kImageHeight) return;
    image[PixelIndex(column, row)] = kOverlayIndex;
}

// Periods outside 1..999 leave the stored `DecayStep` as it was.
bool PingPeriodUsable(int period) { return period > 0 && period < 1000; }

}  // namespace

// 'M' depends on the head format and, otherwise, on 8 or 16 data bits; the other letters map
// directly. None makes `RenderPing` drop the ping in every mode but Beam Test.
ConversionFamily ConversionFamilyFor(char returnType, int headDataFormat, int dataBits) {
    switch (returnType) {
        case 'M':
            if (headDataFormat == kHeadFormedBeamsFormat) return ConversionFamily::A;
            return dataBits == 8 || dataBits == 16 ? ConversionFamily::C : ConversionFamily::None;
        case 'U':
        case 'Z': return ConversionFamily::A;
        case 'V': return ConversionFamily::B;
        case 'W':
        case 'Y': return ConversionFamily::C;
        default: return ConversionFamily::None;
    }
}

// Beam b goes to row beams - b, reversing the beam order. Family A halves only when n exceeds the
// row length (1000 samples give 500 pair maxima). B always pairs without rounding (500 samples
// fill columns 0..249). C handles only exactly 500 or 1000 samples and leaves the row untouched
// for any other count.
VARNOK_VECTOR_CLONES
void FillBeamRows(SonarState& state, ConversionFamily family) {
    const int beams = DisplayedBeams(state);
    const int n = SamplesPerBeam(state);
    for (int b = 0; b < beams; ++b) {
        const float* x = BeamImageRow(state.beams, b);
        uint8_t* row = BeamRow(state, beams - b);
        switch (family) {
            case ConversionFamily::A:
                // With 1000 samples each column keeps the larger of its pair, so
                // the whole range fits the 500-column row.
                if (n > kBeamRowLength) {
                    for (int k = 0; k < n / 2 && k < kBeamRowLength; ++k) row[k] = RoundedPairMax(x[2 * k], x[2 * k + 1]);
                } else {
                    for (int j = 0; j < n; ++j) row[j] = ToByte(x[j] + 0.5f);
                }
                break;
            case ConversionFamily::B:
                for (int k = 0; k < n / 2 && k < kBeamRowLength; ++k) row[k] = ToByte(std::max(x[2 * k], x[2 * k + 1]));
                break;
            case ConversionFamily::C:
                if (n == 500) {
                    for (int j = 0; j < n; ++j) row[j] = ToByte(x[j] + 0.5f);
                } else if (n == 1000) {
                    for (int k = 0; k < kBeamRowLength; ++k) row[k] = RoundedPairMax(x[2 * k], x[2 * k + 1]);
                }
                break;
            case ConversionFamily::None: break;
        }
    }
}

// Stretches the first half of each row over the whole row: column k takes column k / 2, e.g.
// column 7 takes column 3. Row 0 is skipped.
void ApplyHalfRange(SonarState& state) {
    for (int r = 1; r < kBeamRowCount; ++r) {
        uint8_t* row = BeamRow(state, r);
        // Back to front, so that every sample is read before it is overwritten.
        for (int k = kBeamRowLength - 1; k >= 0; --k) row[k] = row[k / 2];
    }
}

namespace {

// Interpolated value of one table pixel from its three neighbouring beam slots.
struct TableSampler {
    // Each cell packs a byte offset into the previous-beam row (low bits) and, above
    // `kRenderOffsetBits`, an index into `weights`.
    const uint8_t* rows;
    const uint32_t* cells;
    const BeamWeights* weights;

    uint8_t operator()(size_t at) const {
        const uint32_t cell = cells[at];
        const uint8_t* s = rows + (cell & DisplayTables::kRenderOffsetMask);
        const BeamWeights& w = weights[cell >> DisplayTables::kRenderOffsetBits];
        // Weights are in 256ths, e.g. centre 128, next 128 over samples 100 and 200 gives 38400 >>
        // 8 = 150; results above 254 are capped.
        const unsigned sum = w.prev * s[0] + w.centre * s[kBeamRowLength] + w.next * s[2 * kBeamRowLength];
        return uint8_t(std::min(sum >> 8, unsigned(kMaxIntensity)));
    }
};

#ifdef VARNOK_GATHER_RENDER
// Eight table pixels at a time: each cell's three beam samples and its weight
// triple are gathered as 32-bit words of which the low byte counts (the beam
// rows carry spare bytes at their end for this, and the last weight triple is
// never in use). Returns where it stopped.
__attribute__((target("avx2"))) size_t RenderGathered(const TableSampler& t, size_t at, size_t end, uint8_t* clean,
                                                      uint8_t* image) {
    const __m256i offsetMask = _mm256_set1_epi32(int(DisplayTables::kRenderOffsetMask));
    const __m256i lowByte = _mm256_set1_epi32(0xff);
    const __m256i top = _mm256_set1_epi32(kMaxIntensity);
    const __m128i overlay = _mm_set1_epi8(char(kOverlayIndex));
    const int* row0 = reinterpret_cast<const int*>(t.rows);
    const int* row1 = reinterpret_cast<const int*>(t.rows + kBeamRowLength);
    const int* row2 = reinterpret_cast<const int*>(t.rows + 2 * kBeamRowLength);
    const int* weights = reinterpret_cast<const int*>(t.weights);
    for (; at + 8 <= end; at += 8) {
        const __m256i cell = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.cells + at));
        const __m256i offset = _mm256_and_si256(cell, offsetMask);
        const __m256i index = _mm256_srli_epi32(cell, DisplayTables::kRenderOffsetBits);
        // With scale 1 and index × 3, this reads the weight triple as a byte address; bytes 0, 1
        // and 2 of the word are prev, centre and next, as in the scalar sampler.
        const __m256i w = _mm256_i32gather_epi32(weights, _mm256_add_epi32(index, _mm256_add_epi32(index, index)), 1);
        // Offsets are byte offsets (scale 1), and masking keeps the one sample byte of each
        // gathered word.
        const __m256i s0 = _mm256_and_si256(_mm256_i32gather_epi32(row0, offset, 1), lowByte);
        const __m256i s1 = _mm256_and_si256(_mm256_i32gather_epi32(row1, offset, 1), lowByte);
        const __m256i s2 = _mm256_and_si256(_mm256_i32gather_epi32(row2, offset, 1), lowByte);
        const __m256i prev = _mm256_and_si256(w, lowByte);
        const __m256i centre = _mm256_and_si256(_mm256_srli_epi32(w, 8), lowByte);
        const __m256i next = _mm256_and_si256(_mm256_srli_epi32(w, 16), lowByte);
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(prev, s0), _mm256_mullo_epi32(centre, s1)),
                                             _mm256_mullo_epi32(next, s2));
        const __m256i value = _mm256_min_epu32(_mm256_srli_epi32(sum, 8), top);
        // Eight words to eight bytes: each 128-bit half packs its four.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(value, value), _mm256_setzero_si256());
        // Joins the two lane dwords so that the low 8 bytes hold pixels 0..7 in order.
        const __m128i v = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(clean + at), v);
        const __m128i shown = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(image + at));
        // Keeps the shown byte where it equals the overlay index, the same rule as the scalar
        // loop.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(image + at), _mm_blendv_epi8(v, shown, _mm_cmpeq_epi8(shown, overlay)));
    }
    // Fewer than eight pixels of the span remain from here, and the scalar loop finishes them.
    return at;
}
#endif

TableSampler Sampler(const SonarState& state) {
    const DisplayTables& t = state.imaging.tables;
    return {state.display.BeamRows.data(), t.Render.data(), t.RenderWeights.data()};
}

// What persistence subtracts per ping; recomputed only from a usable ping period.
float PersistenceDecay(SonarState& state) {
    ImagingState& im = state.imaging;
    const int period = state.timing.PingPeriod;
    const int seconds = state.settings.Persistence;
    // An echo of strength 80 fades in `Persistence` seconds.
    if (PingPeriodUsable(period) && seconds > 0) im.DecayStep = 80.0f / (float(seconds) * 1000.0f / float(period));
    return im.DecayStep;
}

// P = max(P, clean) shown unless overlay, then P fades by `decay`, over rows first..last.
void PersistRows(SonarState& state, int firstRow, int lastRow, float decay) {
    ImagingState& im = state.imaging;
    float* p = im.PersistenceBuffer.data();
    const uint8_t* clean = im.CleanImage.data();
    uint8_t* image = im.MainImage.data();
    for (int r = firstRow; r <= lastRow; ++r) {
        const Span span = RowSpan(im.tables, r);
        const size_t base = size_t(r) * kImageWidth;
        for (size_t at = base + size_t(span.start), end = base + size_t(span.end); at < end; ++at) {
            const float v = std::max(p[at], float(clean[at]));
            const uint8_t shown = uint8_t(int(v));
            image[at] = image[at] == kOverlayIndex ? kOverlayIndex : shown;
            p[at] = std::max(v - decay, 0.0f);
        }
    }
}

}  // namespace

// `CleanImage` receives every interpolated value, `MainImage` only its non-overlay pixels. The CPU
// check is done once, on the first call.
void RenderTables(SonarState& state) {
    ImagingState& im = state.imaging;
    const TableSampler sample = Sampler(state);
    uint8_t* clean = im.CleanImage.data();
    uint8_t* image = im.MainImage.data();
#ifdef VARNOK_GATHER_RENDER
    static const bool gathered = __builtin_cpu_supports("avx2");
#else
    constexpr bool gathered = false;
#endif
    for (int r = 0; r < kTableRows; ++r) {
        const Span span = RowSpan(im.tables, r);
        const size_t base = size_t(r) * kImageWidth;
        size_t at = base + size_t(span.start);
        const size_t end = base + size_t(span.end);
#ifdef VARNOK_GATHER_RENDER
        if (gathered) at = RenderGathered(sample, at, end, clean, image);
#endif
        for (; at < end; ++at) {
            const uint8_t v = sample(at);
            clean[at] = v;
            if (image[at] != kOverlayIndex) image[at] = v;
        }
    }
}

// Covers every row, including the last one, which `RenderTables` does not write.
void ApplyPersistence(SonarState& state) { PersistRows(state, 0, kImageHeight - 1, PersistenceDecay(state)); }

// While building, the reference grows as a running maximum. Otherwise, only the part of the clean
// image above the reference is shown, with a multiplying fade.
void ApplyBackgroundRemoval(SonarState& state) {
    ImagingState& im = state.imaging;
    const DisplayTables& t = im.tables;
    const uint8_t* clean = im.CleanImage.data();
    uint8_t* reference = im.ReferenceImage.data();
    uint8_t* image = im.MainImage.data();

    if (im.BackgroundBuilding == 1) {
        // The reference is the running maximum of the 3 x 3 dilated clean image.
        ForEachSpanPixel(t, 0, kImageHeight - 1, [&](size_t at, int, int) {
            reference[at] = std::max(reference[at], clean[at]);
            if (image[at] != kOverlayIndex) image[at] = reference[at];
        });
        static constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
        // Rows 1..H-2 only, so r + dr stays inside the image. Neighbours are read from `clean` and
        // never from `reference`, so this pass does not depend on the order in which pixels are
        // visited.
        ForEachSpanPixel(t, 1, kImageHeight - 2, [&](size_t at, int c, int r) {
            uint8_t v = reference[at];
            for (const auto& [dc, dr] : kNeighbours) {
                const int nc = c + dc;
                if (nc < 0 || nc >= kImageWidth) continue;
                v = std::max(v, clean[PixelIndex(nc, r + dr)]);
            }
            reference[at] = v;
            if (image[at] != kOverlayIndex) image[at] = v;
        });
        return;
    }

    const int period = state.timing.PingPeriod;
    const float t_seconds = state.settings.Persistence != 0 ? float(state.settings.Persistence) : 1.0f;
    // Example: period 100 and Persistence 2 give 1 - 300 / 2000 = 0.85. Persistence 0 counts as 1
    // s, so a period of 200 gives 0.4, raised to the floor of 0.5.
    if (PingPeriodUsable(period)) im.DecayStep = std::max(1.0f - 3.0f * float(period) / (1000.0f * t_seconds), 0.5f);
    const float factor = im.DecayStep;
    uint8_t* difference = im.DifferenceImage.data();
    float* p = im.PersistenceBuffer.data();
    ForEachSpanPixel(t, 0, kImageHeight - 1, [&](size_t at, int, int) {
        // Clamps at zero, so only echoes brighter than the reference remain.
        difference[at] = clean[at] > reference[at] ? uint8_t(clean[at] - reference[at]) : uint8_t(0);
        const float v = std::max(p[at], float(difference[at]));
        if (image[at] != kOverlayIndex) image[at] = uint8_t(int(v));
        p[at] = v * factor;
    });
}

// Draws one vertical strip per channel, mirrored when `Xdcr` is 0, rising from the apex row, and
// framed in overlay. Example: 64 channels without waterfall use 2-column strips from column 51 to
// 178, with the right frame at column 179.
void DrawSignalLevelPanel(SonarState& state) {
    const Settings& s = state.settings;
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const int channels = std::clamp(state.geometry.ChannelCount, 1, kMaxChannels);
    const bool profile = s.DisplayType == kProfileMode;
    const bool waterfall = profile && s.ProfileWaterfall == 1;
    const int width = waterfall ? (channels == 32 ? 2 : channels == 64 ? 1 : 3) : (channels == 32 ? 3 : channels == 64 ? 2 : 5);
    const int x0 = waterfall ? 116 : 51;
    // Example for 8 bits: I = 3, Q = 4 gives m = 5, then 100, then 10.
    const int gain = s.DataBits == 8 ? 20 : 1;
    const int points = std::clamp(std::min(s.DataPoints, state.ret.DecodedSamples), 0, kMaxSamples);
    // More than 500 points are sampled every second value, so `taken` is at most 500.
    const int stride = points > kBeamRowLength ? 2 : 1;
    const int taken = points / stride;

    for (int n = 0; n < channels; ++n) {
        const int h = s.Xdcr == 0 ? channels - 1 - n : n;
        const auto& I = state.ret.ChannelI[size_t(n)];
        const auto& Q = state.ret.ChannelQ[size_t(n)];
        auto magnitude = [&](int j) {
            // Profile mode starts at the far end, so that the nearest samples are at the top.
            const int sample = (profile ? taken - 1 - j : j) * stride;
            const double i = I[size_t(sample)], q = Q[size_t(sample)];
            const int m = int(std::sqrt(i * i + q * q));
            return Limit254(int(int(gain * double(m)) * 0.1));
        };
        for (int k = 0; k < kSignalGroups; ++k) {
            uint8_t v = 0;
            // Each row shows the maximum of three consecutive taken samples. The last group is cut
            // short by `taken`.
            for (int j = 3 * k; j < 3 * k + 3 && j < taken; ++j) v = std::max(v, magnitude(j));
            const int row = kApexRow - k;
            for (int c = x0 + width * h; c < x0 + width * h + width; ++c) PutIntensity(image, c, row, v);
        }
    }
    const int right = x0 + width * channels;
    for (int c = x0; c < right; ++c) {
        PutOverlay(image, c, kSignalTopRow);
        PutOverlay(image, c, kApexRow);
    }
    for (int r = kSignalTopRow; r <= kApexRow; ++r) {
        PutOverlay(image, x0, r);
        PutOverlay(image, right, r);
    }
}

// Beam b goes to column kApexColumn + beams/2 - b, so beam 0 is rightmost, e.g. 80 beams put it at
// kApexColumn + 40. Families A and B draw upward from the bottom row, starting at sample 1. Family
// C draws downward from row 0 and reads the beams in reverse.
void RenderLinear(SonarState& state, ConversionFamily family) {
    ZeroedBuffer<uint8_t>& image = state.imaging.MainImage;
    const int beams = DisplayedBeams(state);
    const int n = SamplesPerBeam(state);
    const int half = beams / 2;
    auto put = [&](int column, int row, uint8_t v) { PutIntensity(image, column, row, std::min(v, kMaxIntensity)); };
    for (int b = 0; b < beams; ++b) {
        const int column = kApexColumn + half - b;
        if (column < 0 || column >= kImageWidth) continue;
        switch (family) {
            case ConversionFamily::A: {
                const float* x = BeamImageRow(state.beams, b);
                for (int j = 1; j < n && j <= kImageHeight; ++j) put(column, kImageHeight - j, ToByte(x[j]));
                break;
            }
            case ConversionFamily::B: {
                const float* x = BeamImageRow(state.beams, b);
                for (int k = 1; k < n / 2 && k <= kImageHeight; ++k)
                    put(column, kImageHeight - k, ToByte(std::max(x[2 * k], x[2 * k + 1])));
                break;
            }
            case ConversionFamily::C: {
                const float* x = BeamImageRow(state.beams, beams - 1 - b);
                if (n == 500) {
                    for (int j = 0; j < n && j < kImageHeight; ++j) put(column, j, ToByte(x[j]));
                } else if (n == 1000) {
                    for (int k = 0; k < n / 2 && k < kImageHeight; ++k) put(column, k, RoundedPairMax(x[2 * k], x[2 * k + 1]));
                }
                break;
            }
            case ConversionFamily::None: break;
        }
    }
}

// A nearest copy without weights: each pixel takes the one sample its cell offset points to,
// capped at 254. It is skipped during a rebuild, for head-formed data, or when the tables were not
// built for Beam Test.
void RenderBeamTest(SonarState& state) {
    if (state.display.DisplayRebuildBusy || state.settings.DataFormat == kHeadFormedBeamsFormat) return;
    ImagingState& im = state.imaging;
    if (im.tables.BuiltFor != kBeamTestMode) return;
    const uint8_t* rows = state.display.BeamRows.data();
    uint8_t* image = im.MainImage.data();
    const uint32_t* cells = im.tables.Render.data();
    ForEachSpanPixel(im.tables, 0, kImageHeight - 1, [&](size_t at, int, int) {
        const uint8_t v = rows[cells[at] & DisplayTables::kRenderOffsetMask];
        if (image[at] != kOverlayIndex) image[at] = std::min(v, kMaxIntensity);
    });
}

void RenderPing(SonarState& state) {
    if (state.display.DisplayRebuildBusy) return;
    const Settings& s = state.settings;
    const int mode = s.DisplayType;
    const bool noDisplay = state.display.NoDisplay;
    if (mode == kBeamTestMode) {
        if (!noDisplay) RenderBeamTest(state);
        return;
    }
    // Checked before the mode branches, so an unknown return type draws nothing in Linear mode
    // either.
    const ConversionFamily family = ConversionFamilyFor(state.exchange.ReturnType, state.head.EchoedDataFormat, s.DataBits);
    if (family == ConversionFamily::None) return;
    ImagingState& im = state.imaging;
    const bool signalLevel = state.display.SignalLevelPanel && state.exchange.ReturnType == 'M';

    if (mode == kLinearMode) {
        if (noDisplay) return;
        RenderLinear(state, family);
        if (signalLevel) DrawSignalLevelPanel(state);
        return;
    }
    // Skips the ping when the tables are still built for another mode.
    if (!TableMode(mode) || im.tables.BuiltFor != mode) return;

    if (noDisplay) {
        // Without a display only the beam output reads the display samples,
        // also when the points alone would be shown.
        if (state.output.BeamOutputOn) {
            FillBeamRows(state, family);
            if (s.HalfRange == 1) ApplyHalfRange(state);
        }
        return;
    }
    if (!PointsOnly(s)) {
        FillBeamRows(state, family);
        if (s.HalfRange == 1) ApplyHalfRange(state);
        RenderTables(state);
    }
    // Persistence runs before the points are drawn and reads only the clean image and its own
    // buffer, so the points never enter the persistence buffer.
    if (im.RemoveBackground == 0 && state.display.PersistenceOn) ApplyPersistence(state);
    // The point list runs from displayed beam BeamCount - 1 down, the screen order.
    if (s.ProfilePointDetection == 1)
        DrawProfilePointsForMode(state, {state.points.PointTenths.data(), size_t(state.points.PointRecordCount)});
    if (mode == kProfileMode && s.ProfileWaterfall == 1) UpdateWaterfall(state, state.points.ProfileThresholdPercent);
    if (im.RemoveBackground == 1) ApplyBackgroundRemoval(state);
    if (signalLevel) DrawSignalLevelPanel(state);
}

void ShowMainImage(SonarState& state) {
    // Waits at most `kRebuildWaitLimit` and then goes on even if a rebuild is still running.
    const auto giveUp = std::chrono::steady_clock::now() + kRebuildWaitLimit;
    while (state.display.DisplayRebuildBusy && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();

    ImagingState& im = state.imaging;
    const Settings& s = state.settings;
    const bool profile = s.DisplayType == kProfileMode;
    im.HalfSizeShown = profile && s.ProfileWaterfall == 1;
    if (im.HalfSizeShown) {
        // Bitwise OR of each 2 x 2 block, so that thin bright echoes survive.
        const uint8_t* src = im.MainImage.data();
        for (int y = 0; y < kHalfImageHeight; ++y) {
            // Output pixel (x, y) combines columns 2x and 2x+1, counted from
            // `kHalfImageFirstColumn`, of rows 2y and 2y+1. The OR acts on palette indices.
            const uint8_t* top = src + PixelIndex(kHalfImageFirstColumn, 2 * y);
            const uint8_t* bottom = top + kImageWidth;
            uint8_t* out = im.HalfImage.data() + size_t(y) * kHalfImageWidth;
            for (int x = 0; x < kHalfImageWidth; ++x)
                out[x] = uint8_t(top[2 * x] | top[2 * x + 1] | bottom[2 * x] | bottom[2 * x + 1]);
        }
    } else if (profile && s.ProfilePointDetection == 1) {
        DrawDetectionWindow(state);
    }
    RequestRepaint(state.host, RepaintArea::MainImage);
}

// Zeroes the clean image, the difference image and the persistence buffer; the reference is zeroed
// only with `All`.
void ClearBackgroundBuffers(SonarState& state, BackgroundBuffers which) {
    ImagingState& im = state.imaging;
    std::fill(im.CleanImage.begin(), im.CleanImage.end(), uint8_t(0));
    std::fill(im.DifferenceImage.begin(), im.DifferenceImage.end(), uint8_t(0));
    std::fill(im.PersistenceBuffer.begin(), im.PersistenceBuffer.end(), 0.0f);
    if (which == BackgroundBuffers::All) std::fill(im.ReferenceImage.begin(), im.ReferenceImage.end(), uint8_t(0));
}

// Switching on zeroes `MainImage`, overlay included. Switching off goes through
// `ClearMainImageAndGrid`. Both paths zero the reference as well.
void SetRemoveBackground(SonarState& state, bool on) {
    ImagingState& im = state.imaging;
    im.RemoveBackground = on ? 1 : 0;
    if (on) {
        // Switching on leaves the image without grid.
        std::fill(im.MainImage.begin(), im.MainImage.end(), uint8_t(0));
    } else {
        ClearMainImageAndGrid(state);
    }
    ClearBackgroundBuffers(state, BackgroundBuffers::All);
    RequestRepaint(state.host, RepaintArea::Everything);
}

void BuildBackgroundReference(SonarState& state) {
    if (state.Hold != 0) return;
    // The reference is cleared here, so the running maximum starts from zero.
    state.imaging.BackgroundBuilding = 1;
    ClearBackgroundBuffers(state, BackgroundBuffers::All);
    RequestRepaint(state.host, RepaintArea::Panel);  // "Building Background Reference...."
}

void StoreBackgroundReference(SonarState& state) {
    if (state.Hold != 0) return;
    // The accumulated reference is kept, and from the next ping on it is subtracted.
    state.imaging.BackgroundBuilding = 0;
    RequestRepaint(state.host, RepaintArea::Panel);
}

void ClearBackgroundImage(SonarState& state) {
    if (state.Hold != 0) return;
    // Keeps the reference, so subtraction goes on against it from empty buffers.
    ClearBackgroundBuffers(state, BackgroundBuffers::Image);
}

}  // namespace varnok
