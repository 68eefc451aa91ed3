#pragma once
// Turns a completed per-ping record into the head information, the return frame,
// the decoded channel samples (or Beam Test magnitudes) and the ping's attitude.

#include <cstdint>
#include <span>

namespace varnok {

struct SonarState;

// Offsets of packet 0 in the per-ping record: behind the 1152-byte command, and
// behind one more 128-byte header in overlapped mode.
inline constexpr int kPacket0OffsetNormal = 1152;
inline constexpr int kPacket0OffsetOverlapped = 1280;

// Where the sample data of one ping lies in its packets.
struct SampleLayout {
    int packetSize = 0;
    int firstPacketStart = 0;  // byte of packet 0 where the samples begin
    int firstPacketBytes = 0;
    int fullLaterPackets = 0;  // each contributes packet size − 128 bytes
    int lastPacketBytes = 0;   // from the packet after the full ones
    int TotalBytes() const;
};

// The byte counts for a data format, data bits, data points and packet size.
// Returns false when the packet size cannot hold the layout.
bool SampleLayoutFor(int dataFormat, int dataBits, int dataPoints, int packetSize, SampleLayout& layout);

// Fills the head information, the frame header and the sample data area from
// `PingRecord` (its first `PingRecordLength` bytes). Live, a pending overlap request
// switches to overlapped exchange instead. Returns false, leaving an invalid
// frame, when the record is too short or its packet 0 is not a return.
bool BuildReturnFrame(SonarState& state);

// Validates the frame and runs the sample decoder: 1 when decoded, 0 otherwise.
int DecodeReturn(SonarState& state);

// Fills the first channels × data points bytes of the sample area and 1100 bytes
// of `PacketBuffer` from its byte 12 with 127, so the next display shows a blank ping.
void ResetSampleData(SonarState& state);

// Converts the attitude record into the attitude outputs and `AttitudeFlags`.
void TakeAttitude(SonarState& state);

// Playback: range index for a range in whole metres (tenths of metres counted
// as metres in 1 mm resolution); -1 when the value is none of the table's.
int RangeIndexFromMeters(int wholeMeters);

}  // namespace varnok
