/*
 * Reads and writes the switch command's 128-byte header and 1024-byte settings block at fixed
 * little-endian offsets, and turns a parsed header and block into the settings a ping runs with.
 * Parse and Write use the same offsets, so a written header or block reads back with the same
 * values. SettleSettings checks each field on its own and falls back to a default, or to the
 * identity's nominal frequency, where the value is unusable; UsablePacketSize does the same for
 * the packet size.
 */
#include "tools/headsim/command.h"

#include <algorithm>
#include <cmath>

#include "core/byte_order.h"

namespace varnok::headsim {
namespace {

// NaN and infinities count as out of range, so a garbled float always falls back to its default.
bool InRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

bool LooksLikeCommandHeader(std::span<const uint8_t> bytes) {
    // Byte 1, the return type, may hold any value; only the three fixed letters are checked.
    return bytes.size() >= 4 && bytes[0] == 'Q' && bytes[2] == 'K' && bytes[3] == 'D';
}

bool ParseCommandHeader(std::span<const uint8_t> bytes, CommandHeader& out) {
    // A span shorter than the header fails here, before any offset is read.
    if (bytes.size() < size_t(kHeaderSize) || !LooksLikeCommandHeader(bytes)) return false;
    out.returnType = char(bytes[1]);
    out.commandMajor = bytes::GetU16LE(bytes, 4);
    out.commandMinor = bytes::GetU16LE(bytes, 6);
    out.packetNumber = bytes::GetU16LE(bytes, 8);
    out.packetSize = bytes::GetI32LE(bytes, 12);
    out.dataFormat = bytes::GetI16LE(bytes, 16);
    return true;
}

CommandBlock ParseCommandBlock(std::span<const uint8_t> bytes) {
    CommandBlock b;
    b.flags = bytes::GetU32LE(bytes, 0);
    b.rangeMeters = bytes::GetF32LE(bytes, 8);
    b.rangeOffset = bytes::GetF32LE(bytes, 12);
    b.frequencyHz = bytes::GetF32LE(bytes, 16);
    b.absorptionOneWay = bytes::GetF32LE(bytes, 20);
    b.pulseLengthSeconds = bytes::GetF32LE(bytes, 24);
    b.dataPoints = bytes::GetI16LE(bytes, 32);
    b.dataBits = bytes::GetU8(bytes, 34);
    b.filterNumber = bytes::GetI32LE(bytes, 36);
    b.sampleResolution = bytes::GetF32LE(bytes, 40);
    b.gainDb = bytes::GetI16LE(bytes, 44);
    b.triggerDelaySeconds = bytes::GetF32LE(bytes, 48);
    b.lnaDb = bytes::GetU8(bytes, 54);
    b.pgaDb = bytes::GetU8(bytes, 55);
    return b;
}

void WriteCommandHeader(const CommandHeader& h, std::span<uint8_t> out) {
    // `out` must hold at least 128 bytes; zeroing first leaves the bytes no field writes, 10–11
    // and 18–127, at zero.
    std::fill(out.begin(), out.begin() + kHeaderSize, uint8_t(0));
    out[0] = 'Q';
    out[1] = uint8_t(h.returnType);
    out[2] = 'K';
    out[3] = 'D';
    bytes::PutU16LE(out, 4, h.commandMajor);
    bytes::PutU16LE(out, 6, h.commandMinor);
    bytes::PutU16LE(out, 8, h.packetNumber);
    bytes::PutI32LE(out, 12, h.packetSize);
    bytes::PutI16LE(out, 16, h.dataFormat);
}

void WriteCommandBlock(const CommandBlock& b, std::span<uint8_t> out) {
    // `out` must hold at least 1024 bytes; the gaps between fields, such as 4–7, 28–31 and 56
    // onward, stay zero.
    std::fill(out.begin(), out.begin() + kBlockSize, uint8_t(0));
    bytes::PutU32LE(out, 0, b.flags);
    bytes::PutF32LE(out, 8, b.rangeMeters);
    bytes::PutF32LE(out, 12, b.rangeOffset);
    bytes::PutF32LE(out, 16, b.frequencyHz);
    bytes::PutF32LE(out, 20, b.absorptionOneWay);
    bytes::PutF32LE(out, 24, b.pulseLengthSeconds);
    bytes::PutI16LE(out, 32, b.dataPoints);
    out[34] = b.dataBits;
    bytes::PutI32LE(out, 36, b.filterNumber);
    bytes::PutF32LE(out, 40, b.sampleResolution);
    bytes::PutI16LE(out, 44, b.gainDb);
    bytes::PutF32LE(out, 48, b.triggerDelaySeconds);
    out[54] = b.lnaDb;
    out[55] = b.pgaDb;
}

PingSettings SettleSettings(const CommandHeader& h, const CommandBlock& b, const HeadIdentity& identity) {
    PingSettings s;
    s.returnType = h.returnType;
    s.commandMajor = h.commandMajor;
    s.commandMinor = h.commandMinor;

    // Only the sample-major I/Q formats are produced; a request for any other
    // format gets the one of the same sample width.
    s.dataBits = (b.dataBits == 8 || b.dataBits == 16) ? b.dataBits : (h.dataFormat == 10 ? 8 : 16);
    // A requested format of 10 or 11 is kept as asked; any other follows the settled width, so
    // format 12 with 16 bits becomes 11, and 12 bits with format 10 becomes 8 bits, format 10.
    if (h.dataFormat == 10 || h.dataFormat == 11) s.dataFormat = h.dataFormat;
    else s.dataFormat = s.dataBits == 8 ? 10 : 11;

    // Outside 500–1000 the count falls back to 500; a request for 2000 samples gives 500.
    s.dataPoints = (b.dataPoints >= 500 && b.dataPoints <= 1000) ? b.dataPoints : 500;
    s.rangeMeters = InRange(b.rangeMeters, 0.05, 2000.0) ? double(b.rangeMeters) : 30.0;
    s.rangeOffset = InRange(b.rangeOffset, 0.0, 2000.0) ? double(b.rangeOffset) : 0.0;
    // An unusable frequency takes the head's nominal one rather than the block default: 0 Hz on a
    // type-5 head gives 2250000 Hz.
    s.frequencyHz = InRange(b.frequencyHz, 1000.0, 1.0e7) ? double(b.frequencyHz) : double(identity.nominalFrequencyHz);
    s.absorptionOneWay = InRange(b.absorptionOneWay, 0.0, 20.0) ? double(b.absorptionOneWay) : 0.0;
    s.pulseLengthSeconds = InRange(b.pulseLengthSeconds, 1e-6, 0.01) ? double(b.pulseLengthSeconds) : 200e-6;
    s.triggerDelaySeconds = InRange(b.triggerDelaySeconds, 0.0, 10.0) ? double(b.triggerDelaySeconds) : 0.0;
    s.filterNumber = b.filterNumber;
    // The resolution is only checked for being finite, not for a range.
    s.sampleResolution = std::isfinite(b.sampleResolution) ? b.sampleResolution : 0.0f;
    s.gainDb = b.gainDb;
    // A block without amplifier settings runs the amplifiers at their defaults.
    s.lnaDb = b.lnaDb != 0 ? b.lnaDb : 24;
    // Zero means unset for both gains, so a commanded gain of exactly 0 dB is replaced by the
    // default.
    s.pgaDb = b.pgaDb != 0 ? b.pgaDb : 30;
    s.transmitDisabled = b.TransmitDisabled();
    s.externalTrigger = b.ExternalTrigger();
    s.overlapped = b.Overlapped();
    return s;
}

int UsablePacketSize(int32_t requested) {
    // A request of 1000 bytes is below kMinPacketSize (2176) and gets 8676; so does 70000, above
    // 65536.
    return (requested >= kMinPacketSize && requested <= kMaxPacketSize) ? int(requested) : kDefaultPacketSize;
}

}  // namespace varnok::headsim
