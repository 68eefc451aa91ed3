/*
 * Builds the S7B beam packet for the current ping: a 256-byte header followed by one block of
 * data-point bytes per beam, copied from the display rows. The beam and data-point counts are
 * clamped first, and the packet length, the 24-bit length field and every block offset come from
 * those two clamped values. PutCommonHeader writes the shared fields, and this file then adds the
 * start angle, range and sample spacing. The returning overload wraps the one that reuses the
 * caller's vector.
 */
#include "formats/s7b_output.h"

#include <algorithm>
#include <span>

#include "core/byte_order.h"
#include "core/point_record_angle.h"
#include "state/sonar_state.h"
#include "formats/s7p_output.h"

namespace varnok {
namespace {

using namespace bytes;


// Capped at kBeamRowCount − 1 because beam i reads row i + 1, so the highest row read must still
// exist.
int BeamsInUse(const SonarState& state) { return std::clamp(state.geometry.BeamCount, 0, kBeamRowCount - 1); }

// Negative counts become 0, which leaves an empty beam section after the header.
int DataPointsInUse(const SonarState& state) { return std::clamp(state.settings.DataPoints, 0, kMaxDataPoints); }

// Half a displayed beam for the beam densities; the 60-beam fan has no table value.
float HalfBeamOffset(const SonarState& state) {
    // Step sizes 0, 1 and 2 give fixed offsets. Any other step size takes half of SectorAngle /
    // BeamCount, e.g. 120° over 60 beams gives 1°, and 0 when there are no beams.
    switch (state.settings.StepSize) {
        case 0: return 0.125f;
        case 1: return 0.25f;
        case 2: return 0.5f;
        default: {
            const int beams = state.geometry.BeamCount;
            return beams > 0 ? state.geometry.SectorAngle / float(beams) / 2.0f : 0.0f;
        }
    }
}

// Outside Profile mode this is the centre of the first displayed beam, e.g. a 120° sector at step
// size 2 gives −60 + 0.5 = −59.5°.
float StartAngle(const SonarState& state) {
    const float sector = state.geometry.SectorAngle;
    if (state.settings.DisplayType == kProfileMode) {
        if (state.points.PointRecordCount > 0) return state.points.PointRecords[0].Angle;
        return FirstPointRecordAngle(state.settings.StepSize, sector, state.geometry.BeamCount) -
               state.settings.ProfileTiltAngle;
    }
    return -sector / 2.0f + HalfBeamOffset(state);
}

// Adds 0.5 and truncates. NaN and non-positive results give 0 because they fail v > 0, and
// anything from 65535 up saturates at 0xFFFF.
uint16_t Rounded(double value) {
    const double v = value + 0.5;
    if (!(v > 0.0)) return 0;
    return v >= 65535.0 ? 0xFFFF : uint16_t(v);
}

}  // namespace

// Negative counts count as zero, and the 64-bit product of two ints cannot overflow.
int64_t S7bPacketLength(int beams, int dataPoints) {
    return kS7bHeaderLength + int64_t(std::max(beams, 0)) * int64_t(std::max(dataPoints, 0));
}

std::vector<uint8_t> BuildS7bPacket(const SonarState& state) {
    std::vector<uint8_t> packet;
    BuildS7bPacket(state, packet);
    return packet;
}

void BuildS7bPacket(const SonarState& state, std::vector<uint8_t>& packet) {
    const int beams = BeamsInUse(state);
    const int points = DataPointsInUse(state);
    const int64_t length = S7bPacketLength(beams, points);
    // assign zero-fills the buffer, which PutCommonHeader requires of the first 256 bytes.
    packet.assign(size_t(length), 0);
    std::span<uint8_t> b(packet);

    b[0] = 'S';
    b[1] = '7';
    b[2] = 'B';
    PutU8(b, 3, 4);
    // The length goes big-endian into 24 bits, e.g. 256 + 100 × 1000 = 100256 = 0x0187A0 gives
    // bytes 0x01, 0x87, 0xA0. Any bits above 24 are dropped.
    b[4] = uint8_t(length >> 16);
    b[5] = uint8_t(length >> 8);
    b[6] = uint8_t(length);
    PutCommonHeader(state, b, OutputHeaderKind::S7B, beams);

    // The angle is shifted by 180° and stored in hundredths, e.g. −59.5° gives 12050.
    PutU16BE(b, s7p::StartAngle, Rounded((double(StartAngle(state)) + 180.0) * 100.0));
    PutU16BE(b, s7p::Range, uint16_t(std::clamp(state.range.RangeCode, 0, 0xFFFF)));
    // Millimetres per sample, truncated, e.g. 50 m over 1000 points gives 50. It saturates at
    // 0xFFFF and is 0 without points.
    const double spacing = points > 0 ? double(state.range.RangeMeters) * 1000.0 / points : 0.0;
    PutU16BE(b, s7p::SampleSpacing, spacing >= 65535.0 ? 0xFFFF : spacing > 0.0 ? uint16_t(spacing) : 0);

    // Beam b sits in row BeamCount − b, so the blocks run from the last beam
    // down to beam 0.
    const uint8_t* rows = state.display.BeamRows.data();
    for (int i = 0; i < beams; ++i) {
        const uint8_t* row = rows + size_t(i + 1) * kBeamRowLength;
        uint8_t* block = packet.data() + kS7bHeaderLength + size_t(i) * size_t(points);
        for (int k = 0; k < points; ++k) {
            // With more points than row samples, sample k reads column k × kBeamRowLength /
            // points, e.g. with 500-sample rows and 1000 points, samples 0 and 1 both read column
            // 0. Otherwise only the first `points` columns are copied, one to one.
            const int column = points > kBeamRowLength ? int(int64_t(k) * kBeamRowLength / points) : k;
            block[k] = row[column];
        }
    }
}

}  // namespace varnok
