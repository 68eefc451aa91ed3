#pragma once
// Per-ping exchange state: packet geometry and the per-ping record, the exact
// byte sequence of one ping's commands and packets.

#include <array>
#include <cstdint>
#include <vector>

namespace varnok {

// Room for the largest combination: 16-bit, 1000 points, reduced throughput.
inline constexpr int kPingRecordCapacity = 76524;
inline constexpr int kMaxPacketSize = 8676;
inline constexpr int kPacketSizeNormal = 8676;
inline constexpr int kPacketSizeReduced = 2892;

struct PingExchange {
    int PacketNumber = 0;  // next packet to request; 0 = start of a ping
    int ReceivedPacketNumber = 0;
    int LastPacketIndex = 3;
    int PacketSize = kPacketSizeNormal;
    char ReturnType = 'M';
    int PingPacketSize = kPacketSizeNormal;  // geometry of the ping being built
    int OverlapPhase = 1;  // overlapped mode: 1 start a ping, 2 collect its packets
    int PacketSequenceErrors = 0;

    std::vector<uint8_t> PacketBuffer = std::vector<uint8_t>(kMaxPacketSize);  // the packet being received
    std::vector<uint8_t> PingRecord = std::vector<uint8_t>(kPingRecordCapacity);
    int RecordFill = 0;
    int PingRecordLength = 0;
    // The ping start (Timing::PingStartCount) that sent the command heading the
    // record being collected, and that of the record before it, which the
    // overlapped pipeline processes after the next ping has started. 0: unknown.
    uint64_t RecordPingStart = 0;
    uint64_t RetiredRecordPingStart = 0;
    // Overlapped exchange: the command that heads the next record. The record
    // before it is processed after the starting command went out, so the new
    // record is begun only by the first append after that.
    std::array<uint8_t, 1152> PendingLead{};
    bool LeadPending = false;

    // Appends bytes, holding the write position at the capacity.
    void AppendToRecord(const uint8_t* data, int length) {
        if (LeadPending) {
            LeadPending = false;
            RecordFill = 0;
            for (uint8_t b : PendingLead) PingRecord[RecordFill++] = b;
        }
        for (int i = 0; i < length && RecordFill < kPingRecordCapacity; ++i) PingRecord[RecordFill++] = data[i];
    }
};

}  // namespace varnok
