/*
 * Builds the command sent to the head for each packet request and keeps a per-ping record of the
 * commands sent. BuildCommand first settles the packet geometry from the settings, then fills the
 * header and the settings block, joins them in SwitchCommandBuffer, and appends to the ping record
 * held in PingExchange. One test, StartsPing, decides both how much of the buffer is sent and
 * whether a new record begins. In overlapped mode the command sent a ping earlier is kept in
 * SwitchCommand so that each record leads with the command that produced its data.
 */
#include "link/switch_command.h"

#include <algorithm>

#include "core/byte_order.h"
#include "core/head_serials.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"

namespace varnok {

bool IsFixedFrequencyHead(int serialNumber) {
    return HeadHasQuirk(serialNumber, HeadQuirk::FixedFrequency);
}

namespace {

// Only packet 0 can start a ping; with OverlappedIO == 1 it must also be overlap phase 1, so
// packet 0 of any other phase sends only the header.
bool StartsPing(const SonarState& state) {
    const PingExchange& x = state.exchange;
    if (x.PacketNumber != 0) return false;
    return state.settings.OverlappedIO != 1 || x.OverlapPhase == 1;
}

// The header is rebuilt from zero on every call, so bytes 10-11 and 18 onward stay zero.
// Multi-byte fields are little-endian, and the packet number is cut to 16 bits.
void FillHeader(SonarState& state) {
    auto& h = state.command.SwitchCommandHeader;
    h.fill(0);
    h[0] = 'Q';
    h[1] = uint8_t(state.exchange.ReturnType);
    h[2] = 'K';
    h[3] = 'D';
    bytes::PutU16LE(h, 4, 1);
    bytes::PutU16LE(h, 6, 0);
    bytes::PutU16LE(h, 8, uint16_t(state.exchange.PacketNumber));
    bytes::PutI32LE(h, 12, state.exchange.PacketSize);
    bytes::PutI16LE(h, 16, int16_t(state.settings.DataFormat));
}

// Flag bits: bit 0 is overlapped I/O, bit 2 the low bit of Transmit, bits 4-5 the low two bits of
// ExternalTriggerControl. The floats are settings scaled for the head, e.g. Absorption 20 goes out
// as 0.1 and PulseLength 100 as 0.0001.
void FillBlock(SonarState& state) {
    const Settings& s = state.settings;
    auto& b = state.command.SwitchCommandBlock;
    b.fill(0);
    uint32_t flags = 0;
    if (s.OverlappedIO == 1) flags |= 1u;
    flags |= uint32_t(s.Transmit & 1) << 2;
    flags |= uint32_t(s.ExternalTriggerControl & 3) << 4;
    bytes::PutU32LE(b, 0, flags);
    bytes::PutF32LE(b, 8, state.range.RangeMeters);
    bytes::PutF32LE(b, 12, float(s.RangeOffset));
    bytes::PutF32LE(b, 16, float(double(s.Frequency) * 1000.0));
    bytes::PutF32LE(b, 20, float(s.Absorption * 0.01 * 0.5));
    bytes::PutF32LE(b, 24, float(s.PulseLength * 0.000001));
    bytes::PutI16LE(b, 32, int16_t(s.DataPoints));
    // The data-bits byte is written only for the two IQ formats; otherwise it stays zero from the
    // fill.
    if (s.DataFormat == kIq8Format || s.DataFormat == kIq16Format) b[34] = uint8_t(s.DataBits);
    bytes::PutI32LE(b, 36, s.FIRFilter + 1);
    bytes::PutF32LE(b, 40, s.SampleResolution == 0 ? 0.01f : 0.001f);
    bytes::PutI16LE(b, 44, int16_t(s.Gain));
    bytes::PutF32LE(b, 48, float(s.ExternalTriggerXmitDelay * 0.0001));
    // LNASwitch 0 gives 12, 1 gives 18 and any other value 24; PGASwitch 0 gives 24 and any other
    // value 30.
    b[54] = s.LNASwitch == 0 ? 12 : s.LNASwitch == 1 ? 18 : 24;
    b[55] = s.PGASwitch == 0 ? 24 : 30;
}

void AppendHeaderAndBlock(PingExchange& x, const uint8_t* header, const uint8_t* block) {
    x.AppendToRecord(header, kCommandHeaderSize);
    x.AppendToRecord(block, kCommandBlockSize);
}

// PendingLead must hold exactly one full command, header then block, as the two copies below fill
// it.
static_assert(sizeof(PingExchange::PendingLead) == size_t(kCommandSize));

void CopyIntoPingRecord(SonarState& state) {
    SwitchCommand& c = state.command;
    PingExchange& x = state.exchange;
    // A request that starts no ping adds only its header to the record already open.
    if (!StartsPing(state)) {
        x.AppendToRecord(c.SwitchCommandHeader.data(), kCommandHeaderSize);
        return;
    }
    const uint64_t start = state.timing.PingStartCount;
    x.RetiredRecordPingStart = x.RecordPingStart;
    x.LeadPending = false;
    // Without overlap the record is emptied and starts with this full command.
    if (state.settings.OverlappedIO != 1) {
        x.RecordFill = 0;
        AppendHeaderAndBlock(x, c.SwitchCommandHeader.data(), c.SwitchCommandBlock.data());
        x.RecordPingStart = start;
        return;
    }
    // Overlapped: the record starts with the command whose ping data follows it,
    // which is the one sent a ping earlier. The completed record is still to be
    // processed and written, so the new one begins with the next append.
    if (c.PreviousHeader[0] != 0) {
        x.RecordPingStart = c.PreviousPingStart;
    } else {
        c.PreviousHeader = c.SwitchCommandHeader;
        c.PreviousBlock = c.SwitchCommandBlock;
        x.RecordPingStart = start;
    }
    std::copy(c.PreviousHeader.begin(), c.PreviousHeader.end(), x.PendingLead.begin());
    std::copy(c.PreviousBlock.begin(), c.PreviousBlock.end(), x.PendingLead.begin() + kCommandHeaderSize);
    x.LeadPending = true;
    // The current command becomes the lead of the next record.
    c.PreviousHeader = c.SwitchCommandHeader;
    c.PreviousBlock = c.SwitchCommandBlock;
    c.PreviousPingStart = start;
}

}  // namespace

// Packet counts: IQ8 with 8 bits gives 3 packets for 500 points and 4 for 1000; IQ16 gives 4 and
// 8. With reduced throughput, e.g. IQ16 with 1000 points becomes 25 packets, so LastPacketIndex is
// 24.
void SettlePacketGeometry(SonarState& state) {
    const Settings& s = state.settings;
    int packets = 0;
    if (s.DataFormat == kIq8Format && s.DataBits == 8) {
        if (s.DataPoints == 500) packets = 3;
        else if (s.DataPoints == 1000) packets = 4;
    } else if (s.DataFormat == kIq16Format) {
        if (s.DataPoints == 500) packets = 4;
        else if (s.DataPoints == 1000) packets = 8;
    }
    if (packets == 0) return;
    const bool reduced = s.ReducedEthernetThroughputEnable == 1;
    if (reduced) {
        // Smaller packets carry the same sample data in more of them.
        switch (packets) {
            case 3: packets = 7; break;
            case 4: packets = 13; break;
            case 8: packets = 25; break;
        }
    }
    PingExchange& x = state.exchange;
    x.PacketSize = reduced ? kPacketSizeReduced : kPacketSizeNormal;
    x.LastPacketIndex = packets - 1;
    x.ReturnType = 'M';
    x.PingPacketSize = x.PacketSize;
    state.geometry.ChannelCount = 16;
}

// The geometry must be settled first, because the header carries PacketSize and ReturnType; the
// record copy comes last because it reads the filled header and block.
void BuildCommand(SonarState& state) {
    SettlePacketGeometry(state);
    state.ret.PingReceived = false;
    FillHeader(state);
    FillBlock(state);
    SwitchCommand& c = state.command;
    std::copy(c.SwitchCommandHeader.begin(), c.SwitchCommandHeader.end(), c.SwitchCommandBuffer.begin());
    std::copy(c.SwitchCommandBlock.begin(), c.SwitchCommandBlock.end(),
              c.SwitchCommandBuffer.begin() + kCommandHeaderSize);
    CopyIntoPingRecord(state);
}

// It uses the same StartsPing test as CopyIntoPingRecord, so a request that sends only the header
// also records only the header.
int CommandSendLength(const SonarState& state) { return StartsPing(state) ? kCommandSize : kCommandHeaderSize; }

}  // namespace varnok
