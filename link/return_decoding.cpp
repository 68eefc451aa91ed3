/*
 * Turns one ping's raw record into the head report, a return frame and decoded samples, and
 * converts the ping's attitude record. BuildReturnFrame runs first. It checks that every packet
 * header sits where the layout from SampleLayoutFor puts it, reads the ping header into
 * `head.Reported`, adapts settings to the head, and assembles the frame header and sample area in
 * `ReturnFrame`. DecodeReturn relies on that frame, on `exchange.ReturnType` and on the report. It
 * sets range limits and resolution, then decodes the sample area into channel I/Q, Beam Test rows
 * or head-formed beams. ResetSampleData blanks the sample area, and TakeAttitude works only from
 * the attitude record and settings.
 */
#include "link/return_decoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "core/head_serials.h"
#include "core/range_table.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "core/truncation.h"

namespace varnok {
namespace {

constexpr int kOlderFormatSampleStart = 2048;
constexpr int kOlderFormatLastBytes = 1492;
constexpr int kResetFillBytes = 1100;
constexpr int kResetFillStart = 12;
constexpr uint8_t kBlankSample = 127;
constexpr int kBeamTestColumns = kBeamRowLength;
// An angle counts 65536 steps per full turn, so a raw value of 16384 is 90 degrees.
constexpr double kAngleUnit = 360.0 / 65536.0;

// Conversions of head-reported floats that may be NaN or far out of range.
int RoundToInt(double v) { return TruncateFiniteOrZero(v + 0.5); }

// Into the existing text, so a ping's header reuses its storage.
void ReadText(std::string& text, std::span<const uint8_t> b, size_t at, size_t width) {
    const uint8_t* first = b.data() + at;
    // A text with no NUL inside `width` bytes takes the full width.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(first, 0, width));
    text.assign(reinterpret_cast<const char*>(first), end ? size_t(end - first) : width);
}

// The head's packet header: 'Q', return type, 'K', 'U', then the packet number.
// Only its low byte is compared: byte 9 of packet 0 carries a value of its own
// (frame byte 9), and no ping has 256 packets.
bool IsPacketHeader(std::span<const uint8_t> rec, size_t at, int number) {
    // Byte 1, the return type, is not tested here; DecodeReturn checks it against the recorded
    // type.
    return rec[at] == 'Q' && rec[at + 2] == 'K' && rec[at + 3] == 'U' && rec[at + 8] == uint8_t(number);
}

void InvalidateFrame(ReturnData& r) {
    // Zeroing the first three bytes makes DecodeReturn's 'Q', type and 'K' check fail until a new
    // frame is built.
    r.ReturnFrame[0] = 0;
    r.ReturnFrame[1] = 0;
    r.ReturnFrame[2] = 0;
}

// Pulse-length band served by a filter code the head supports, or -1.
int BandOfFilterCode(int code) {
    // Each band has two accepted codes; AdaptToHead keeps whichever of them appears last in the
    // supported list.
    switch (code) {
        case 1: case 36: return 0;   // 30 µs
        case 2: case 37: return 1;   // 60 µs
        case 10: case 35: return 2;  // 200 µs
        case 9: case 38: return 3;   // 300 µs
        case 4: case 34: return 4;   // 600 µs
        case 12: case 33: return 5;  // 1200 µs
        default: return -1;
    }
}

// Copies every field of the ping header (packet 0 starts at `p0`).
void ReadPingHeader(SonarState& state, std::span<const uint8_t> rec, size_t p0) {
    using namespace bytes;
    HeadReport& h = state.head.Reported;
    for (size_t i = 0; i < 4; ++i) h.StatusBytes[i] = rec[p0 + i];
    h.CommandTypeMajor = GetI16LE(rec, p0 + 4);
    h.CommandTypeMinor = GetI16LE(rec, p0 + 6);
    h.HeadId = GetU8(rec, p0 + 10);
    h.DataFormatUsed = GetI16LE(rec, p0 + 16);
    h.RangeUsed = GetF32LE(rec, p0 + 136);
    h.FrequencyUsed = GetF32LE(rec, p0 + 144);
    h.AbsorptionUsed = GetF32LE(rec, p0 + 148);
    h.PulseLengthUsed = GetF32LE(rec, p0 + 152);
    h.TransmitDelay = GetF32LE(rec, p0 + 156);
    // Counts below 500 points or 8 bits are raised to those minimums, so a zero field reads as 500
    // points and 8 bits.
    h.DataPointsUsed = std::max<int>(GetI16LE(rec, p0 + 160), 500);
    h.DataBitsUsed = std::max<int>(GetU8(rec, p0 + 162), 8);
    h.FilterUsed = GetI32LE(rec, p0 + 164);
    ReadText(h.ModelName, rec, p0 + 1152, 64);
    state.head.SerialNumber = GetI16LE(rec, p0 + 1216);
    h.ReceiverSerialNumber = GetI16LE(rec, p0 + 1218);
    h.TransmitterSerialNumber = GetI16LE(rec, p0 + 1220);
    h.CapabilityBits = GetI16LE(rec, p0 + 1222);
    for (size_t i = 0; i < 4; ++i) h.IPAddress[i] = rec[p0 + 1224 + i];
    ReadText(h.HardwareVersion, rec, p0 + 1240, 64);
    ReadText(h.HardwareVersionDate, rec, p0 + 1304, 20);
    ReadText(h.SoftwareVersion, rec, p0 + 1324, 64);
    ReadText(h.SoftwareVersionDate, rec, p0 + 1388, 20);
    ReadText(h.MicroSoftwareVersion, rec, p0 + 1408, 64);
    h.SonarCode = GetI32LE(rec, p0 + 1472);
    h.NominalFrequencyHz = GetF32LE(rec, p0 + 1476);
    h.MinFrequencyHz = GetF32LE(rec, p0 + 1480);
    h.MaxFrequencyHz = GetF32LE(rec, p0 + 1484);
    h.MinRangeMeters = GetF32LE(rec, p0 + 1488);
    h.MaxRangeMeters = GetF32LE(rec, p0 + 1492);
    h.ReceiverXdcrType = GetI32LE(rec, p0 + 1496);
    h.TransmitterXdcrType = GetI32LE(rec, p0 + 1500);
    h.NativeResolution = GetF32LE(rec, p0 + 1504);
    for (size_t i = 0; i < 8; ++i) h.StatusWords[i] = rec[p0 + 1512 + i];
    // The external trigger state is bit 3 of status word 4.
    h.ExternalTriggerState = (h.StatusWords[4] >> 3) & 1;
    for (size_t i = 0; i < 16; ++i) h.FiltersSupported[i] = GetI16LE(rec, p0 + 1520 + 2 * i);
    for (size_t i = 0; i < 5; ++i) h.SampleResolutionsSupported[i] = GetF32LE(rec, p0 + 1552 + 4 * i);
    for (size_t i = 0; i < 6; ++i) h.DataPointsSupported[i] = GetI16LE(rec, p0 + 1572 + 2 * i);
    for (size_t i = 0; i < 4; ++i) h.DataBitsSupported[i] = rec[p0 + 1584 + i];
    for (size_t i = 0; i < 6; ++i) h.DataFormatsSupported[i] = GetI16LE(rec, p0 + 1588 + 2 * i);
    h.Reserved1600 = GetF32LE(rec, p0 + 1600);
    const float temperature = GetF32LE(rec, p0 + 1604);
    // `!(t > 0)` is also true for NaN, so NaN, zero and negative temperatures read as 0; higher
    // values are capped at 200.
    h.ProcessorTemperature = !(temperature > 0.0f) ? 0.0f : std::min(temperature, 200.0f);
    for (size_t i = 0; i < 6; ++i) h.SupplyVoltages[i] = GetF32LE(rec, p0 + 1608 + 4 * i);

    state.head.EchoedDataFormat = h.DataFormatUsed;
}

// Everything the head reports that adapts the system to it.
void AdaptToHead(SonarState& state, bool playback) {
    HeadInfo& head = state.head;
    const HeadReport& h = head.Reported;
    Settings& s = state.settings;

    // The filter code is reported counting from 1 and stored counting from 0, and only during
    // playback.
    if (playback && h.FilterUsed > 0) s.FIRFilter = h.FilterUsed - 1;
    // The transducer type is also reported counting from 1; 0 or below leaves type 0.
    head.XdcrType = h.ReceiverXdcrType > 0 ? h.ReceiverXdcrType - 1 : 0;

    if (!playback) {
        // Live only: the reported Hz become whole kHz, so 200000 Hz gives 200.
        head.MinFrequency = RoundToInt(h.MinFrequencyHz * 0.001);
        head.MaxFrequency = RoundToInt(h.MaxFrequencyHz * 0.001);
        head.MinFrequencyF = float(h.MinFrequencyHz * 0.001);
        head.MaxFrequencyF = float(h.MaxFrequencyHz * 0.001);
    }

    for (int16_t code : h.FiltersSupported) {
        const int band = BandOfFilterCode(code);
        // Bands whose codes the head does not list keep their earlier filter.
        if (band >= 0) head.FilterPerBand[size_t(band)] = code - 1;
    }
}

struct RangeLimits {
    int minIndex, maxIndex;
    bool shortPulseOnly;  // `MaxPulseLength` becomes 30 µs
};

// The minimum index is 2 in every case; only the maximum and the pulse cap depend on sonar code
// and transmitter type.
RangeLimits RangeLimitsFor(int sonarCode, int transmitterType) {
    if (sonarCode == 3) {
        switch (transmitterType) {
            case 10: return {2, 14, false};
            case 15: return {2, 10, true};
            case 21: case 22: return {2, 10, false};
            default: return {2, 11, false};
        }
    }
    if (sonarCode == 6) {
        switch (transmitterType) {
            case 13: return {2, 11, false};
            case 14: return {2, 14, false};
            case 15: return {2, 10, false};
            case 16: return {2, 12, false};
            default: return {2, 14, false};
        }
    }
    return {2, 11, false};
}

// Data formats whose samples are I/Q per channel, and how many bytes each takes.
bool IsExtraByteFormat(int format) { return format == 2 || format == 3; }
bool IsCurrentFormat(int format) { return format == 10 || format == 11 || IsExtraByteFormat(format); }

// Beam Test row of channel index c among n.
int BeamTestRow(int format, int xdcr, int n, int c) {
    const bool current = IsCurrentFormat(format);
    // Transducer 0 numbers the rows downward. With 4 channels in a current format, c 0..3 lands on
    // rows 72..69, and transducer 1 puts them on 69..72.
    if (xdcr == 0) return n + (current ? 68 : 44) - c;
    return (current ? 69 : 45) + c;
}

void DecodeChannelSamples(SonarState& state, int format, bool sixteenBit) {
    ReturnData& r = state.ret;
    const Settings& s = state.settings;
    const int channels = std::clamp(state.geometry.ChannelCount, 1, kMaxChannels);
    const int valueBytes = sixteenBit ? 2 : 1;
    const int channelBytes = 2 * valueBytes + (IsExtraByteFormat(format) ? 1 : 0);
    const int rowBytes = channels * channelBytes;
    // Samples are limited by the requested points, by the whole rows the sample bytes hold, and by
    // kMaxSamples.
    const int samples = std::clamp(std::min(s.DataPoints, r.SampleBytes / rowBytes), 0, kMaxSamples);
    r.DecodedSamples = samples;

    std::span<const uint8_t> area(r.ReturnFrame.data() + kFrameHeaderSize, size_t(r.SampleBytes));
    const bool beamTest = s.DisplayType == kBeamTestMode;
    const bool tenthScale = sixteenBit && (format == 10 || format == 11);
    const bool foldPairs = s.DataPoints > kBeamTestColumns;
    std::vector<uint8_t>& rows = state.display.BeamRows;

    for (int sample = 0; sample < samples; ++sample) {
        size_t at = size_t(sample) * size_t(rowBytes);
        for (int c = 0; c < channels; ++c, at += size_t(channelBytes)) {
            int i, q;
            if (sixteenBit) {
                i = bytes::GetI16LE(area, at);
                q = bytes::GetI16LE(area, at + 2);
            } else {
                i = int8_t(area[at]);
                q = int8_t(area[at + 1]);
            }
            if (!beamTest) {
                // With transducer 0, the channel order is reversed into the I/Q arrays.
                const int index = s.Xdcr == 0 ? channels - 1 - c : c;
                r.ChannelI[size_t(index)][size_t(sample)] = float(i);
                r.ChannelQ[size_t(index)][size_t(sample)] = float(q);
                continue;
            }
            const int magnitude = int(std::sqrt(double(i) * i + double(q) * q));
            // I 3 and Q 4 give magnitude 5, stored as 10, or as 0 in 16-bit formats 10 and 11
            // where it is scaled by 0.1.
            const int scaled = tenthScale ? int(magnitude * 0.1) : magnitude * 2;
            const uint8_t value = uint8_t(std::clamp(scaled, 0, 255));
            const int row = BeamTestRow(format, s.Xdcr, channels, c);
            const int column = foldPairs ? sample / 2 : sample;
            // Rows or columns outside the Beam Test area are dropped.
            if (row < 0 || row >= kBeamRowCount || column >= kBeamTestColumns) continue;
            uint8_t& cell = rows[size_t(row) * kBeamRowLength + size_t(column)];
            // With 1000 points a column shows the larger of its two samples.
            cell = (foldPairs && (sample & 1)) ? std::max(cell, value) : value;
        }
    }
}

// Data format 4: 256 beams per sample, unsigned, beam after beam (little-endian words).
void DecodeHeadBeams(SonarState& state, bool sixteenBit) {
    ReturnData& r = state.ret;
    const int valueBytes = sixteenBit ? 2 : 1;
    const int sampleBytes = kHeadFormedBeams * valueBytes;
    const int samples = std::clamp(std::min(state.settings.DataPoints, r.SampleBytes / sampleBytes), 0, kMaxSamples);
    r.DecodedSamples = samples;
    std::span<const uint8_t> area(r.ReturnFrame.data() + kFrameHeaderSize, size_t(r.SampleBytes));
    for (int sample = 0; sample < samples; ++sample) {
        const size_t at = size_t(sample) * size_t(sampleBytes);
        for (int b = 0; b < kHeadFormedBeams; ++b) {
            // 16-bit beam values are unsigned little-endian; 8-bit ones are single bytes.
            const float v = sixteenBit ? float(bytes::GetU16LE(area, at + size_t(2 * b))) : float(area[at + size_t(b)]);
            r.HeadBeamImage[size_t(b)][size_t(sample)] = v;
        }
    }
}

float Clamp90(double degrees) { return float(std::clamp(degrees, -90.0, 90.0)); }

}  // namespace

int SampleLayout::TotalBytes() const {
    // Packet 0 gives its bytes after the sample start, each full later packet its payload after
    // the 128-byte header, and the last packet a fixed count.
    return firstPacketBytes + fullLaterPackets * (packetSize - kPacketHeaderSize) + lastPacketBytes;
}

bool SampleLayoutFor(int dataFormat, int dataBits, int dataPoints, int packetSize, SampleLayout& layout) {
    const bool reduced = packetSize == kPacketSizeReduced;
    int full = 0, last = 0, start = kPingHeaderEnd;
    const bool eightBit10 = dataFormat == 10 && dataBits == 8;
    // Format 11 is laid out as 16-bit data whatever bits it echoes, as its packet count is.
    if (eightBit10 && dataPoints == 500) {
        full = reduced ? 5 : 1;
        last = reduced ? 1464 : 952;
    } else if ((eightBit10 && dataPoints == 1000) || (dataFormat == 11 && dataPoints == 500)) {
        full = reduced ? 11 : 2;
        last = reduced ? 1420 : 8404;
    } else if (dataFormat == 11 && dataPoints == 1000) {
        full = reduced ? 23 : 6;
        last = reduced ? 252 : 6752;
    } else {
        // Older formats: the samples of packet 0 start right after a shorter header.
        start = kOlderFormatSampleStart;
        full = 0;
        last = kOlderFormatLastBytes;
    }
    // A packet too small to reach the sample start, or to carry the last payload after its header,
    // makes the layout fail.
    if (packetSize < start || packetSize - kPacketHeaderSize < last) return false;
    layout.packetSize = packetSize;
    layout.firstPacketStart = start;
    layout.firstPacketBytes = packetSize - start;
    layout.fullLaterPackets = full;
    layout.lastPacketBytes = last;
    return true;
}

bool BuildReturnFrame(SonarState& state) {
    ReturnData& r = state.ret;
    Settings& s = state.settings;
    PingExchange& x = state.exchange;
    const bool playback = s.RunMode == kFileRunMode;

    // Live, the pending request uses up this record: it turns on overlapped exchange and reports
    // no frame.
    if (!playback && r.OverlapRequested) {
        // The record was collected in normal mode; the next ping is exchanged overlapped.
        r.OverlapRequested = false;
        s.OverlappedIO = 1;
        InvalidateFrame(r);
        return false;
    }

    // The length is clamped to the record buffer, and negative lengths count as 0, so later bounds
    // checks compare against real bytes.
    const size_t length = size_t(std::clamp<int64_t>(x.PingRecordLength, 0, int64_t(x.PingRecord.size())));
    const std::span<const uint8_t> rec(x.PingRecord.data(), length);
    if (playback && length >= 16) {
        const int32_t recorded = bytes::GetI32LE(rec, 12);
        // A playback record carries its packet size at byte 12; only 1..9999 replaces the current
        // size.
        if (recorded > 0 && recorded < 10000) x.PingPacketSize = recorded;
    }
    const bool overlapped = playback ? state.playback.RecordedOverlapped : s.OverlappedIO == 1;
    const int64_t p0 = overlapped ? kPacket0OffsetOverlapped : kPacket0OffsetNormal;
    const int64_t packetSize = x.PingPacketSize;

    // Packet 0 must be whole, hold the ping header and be a return.
    if (packetSize < kOlderFormatSampleStart || p0 + packetSize > int64_t(length) ||
        !IsPacketHeader(rec, size_t(p0), 0)) {
        InvalidateFrame(r);
        return false;
    }

    // These are read straight from the record so that nothing in the state changes before the
    // layout has been checked.
    const int format = bytes::GetI16LE(rec, size_t(p0) + 16);
    const int points = std::max<int>(bytes::GetI16LE(rec, size_t(p0) + 160), 500);
    const int bits = std::max<int>(bytes::GetU8(rec, size_t(p0) + 162), 8);
    SampleLayout layout;
    if (!SampleLayoutFor(format, bits, points, int(packetSize), layout)) {
        InvalidateFrame(r);
        return false;
    }
    // Later packet k sits behind packet 0 and k 128-byte command headers.
    auto packetStart = [&](int64_t k) { return p0 + k * (packetSize + kPacketHeaderSize); };
    // The partial last packet follows the full ones; with no full packets, as in the older
    // formats, it is packet 1.
    const int64_t lastIndex = layout.fullLaterPackets + 1;
    const int64_t lastEnd = packetStart(lastIndex) + kPacketHeaderSize + layout.lastPacketBytes;
    const int64_t total = layout.TotalBytes();
    // A record too short for the last payload, or samples larger than the sample area, are
    // rejected.
    if (lastEnd > int64_t(length) || total > kSampleAreaCapacity) {
        InvalidateFrame(r);
        return false;
    }
    // Every packet must sit where the layout puts it; a record cut or shifted
    // anywhere shows here rather than as samples read from the wrong bytes.
    for (int64_t k = 1; k <= lastIndex; ++k) {
        if (!IsPacketHeader(rec, size_t(packetStart(k)), int(k))) {
            InvalidateFrame(r);
            return false;
        }
    }

    // The head report is written only after every check has passed, so a rejected record leaves it
    // unchanged.
    ReadPingHeader(state, rec, size_t(p0));
    AdaptToHead(state, playback);

    // Frame header.
    std::vector<uint8_t>& frame = r.ReturnFrame;
    // The frame header starts as a copy of packet 0's header, including byte 9; some bytes are
    // then overwritten.
    std::copy_n(rec.begin() + p0, kFrameHeaderSize, frame.begin());
    // DecodeReturn later requires frame byte 1 to match this type.
    x.ReturnType = char(frame[1]);
    frame[3] = 16;
    frame[4] = 64;
    // The low byte at offset 8 of the last packet is its packet number, so byte 5 holds the index
    // of the last packet.
    frame[5] = uint8_t(bytes::GetU16LE(rec, size_t(packetStart(lastIndex)) + 8));
    frame[6] = 4;
    frame[7] = uint8_t(TruncateFiniteOrZero(state.head.Reported.RangeUsed));  // whole metres, low byte
    frame[8] = uint8_t(state.head.XdcrType);
    frame[10] = 0;
    frame[11] = 0;

    // The range state is refreshed from the newly read report before the samples are copied.
    RefreshRangeState(state);

    // Sample data: the payloads of the packets, in order.
    uint8_t* area = frame.data() + kFrameHeaderSize;
    auto copy = [&](int64_t from, int64_t count) {
        std::copy_n(rec.begin() + from, count, area);
        area += count;
    };
    // The sample area is packed as packet 0's samples, then every full packet's payload, then the
    // last payload, matching TotalBytes.
    copy(p0 + layout.firstPacketStart, layout.firstPacketBytes);
    for (int64_t k = 1; k <= layout.fullLaterPackets; ++k)
        copy(packetStart(k) + kPacketHeaderSize, packetSize - kPacketHeaderSize);
    copy(packetStart(lastIndex) + kPacketHeaderSize, layout.lastPacketBytes);
    r.SampleBytes = int(total);
    r.FramePresent = true;
    return true;
}

int RangeIndexFromMeters(int wholeMeters) {
    // Whole metres 3, 4 and 5 share index 2; any other value not listed gives −1.
    switch (wholeMeters) {
        case 1: return 0;
        case 2: return 1;
        case 3: case 4: case 5: return 2;
        case 10: return 3;
        case 20: return 4;
        case 30: return 5;
        case 40: return 6;
        case 50: return 7;
        case 60: return 8;
        case 80: return 9;
        case 100: return 10;
        case 150: return 11;
        case 200: return 12;
        case 250: return 13;
        case 300: return 14;
        case 400: return 15;
        case 500: return 16;
        default: return -1;
    }
}

int DecodeReturn(SonarState& state) {
    ReturnData& r = state.ret;
    Settings& s = state.settings;
    HeadInfo& head = state.head;
    const HeadReport& h = head.Reported;
    std::vector<uint8_t>& frame = r.ReturnFrame;
    const bool playback = s.RunMode == kFileRunMode;

    // A frame invalidated by BuildReturnFrame, or of another return type, is not decoded and
    // returns 0.
    if (frame[0] != 'Q' || frame[1] != uint8_t(state.exchange.ReturnType) || frame[2] != 'K') return 0;
    r.PingReceived = true;

    // A head with this serial quirk reports type 0 in playback, which is then read as 17.
    if (playback && HeadHasQuirk(head.SerialNumber, HeadQuirk::PlaybackType17WhenUnset) && frame[8] == 0) frame[8] = 17;
    head.XdcrType = frame[8];

    const RangeLimits limits = RangeLimitsFor(h.SonarCode, h.TransmitterXdcrType);
    head.MinRangeIndex = limits.minIndex;
    head.MaxRangeIndex = limits.maxIndex;
    // Heads without the short-pulse limit keep their previous MaxPulseLength.
    if (limits.shortPulseOnly) head.MaxPulseLength = 30;

    const float native = h.NativeResolution;
    int resolution = s.SampleResolution;
    // A native resolution near 0.01 selects resolution 0 and one near 0.001 selects 1; any other
    // value keeps the setting.
    if (native > 0.009f && native < 0.011f) resolution = 0;
    else if (native > 0.0009f && native < 0.0011f) resolution = 1;
    if (resolution != s.SampleResolution) {
        // The range sent and the range labels follow the new resolution at once.
        s.SampleResolution = resolution;
        RefreshRangeState(state);
        RequestRepaint(state.host, RepaintArea::Panel);
    }

    UpdatePingLag(state);
    UpdatePingPeriod(state);

    const int format = h.DataFormatUsed;
    // The data bits follow the head only for 'M' returns; otherwise the setting decides the sample
    // width.
    if (frame[1] == 'M') s.DataBits = h.DataBitsUsed;
    if (playback)
        state.geometry.ChannelCount = (format == 2 || format == 3 || format == kIq8Format || format == kIq16Format) ? kLiveChannels : kMaxChannels;
    else
        state.geometry.ChannelCount = kLiveChannels;

    const bool sixteenBit = s.DataBits > 8;
    if (format == kHeadFormedBeamsFormat)
        DecodeHeadBeams(state, sixteenBit);
    else
        DecodeChannelSamples(state, format, sixteenBit);

    if (playback) {
        // In resolution 1 the reported range is multiplied by 10, so 5.0 becomes 50 and index 7.
        const double meters = s.SampleResolution == 1 ? double(h.RangeUsed) * 10.0 : double(h.RangeUsed);
        // A hair above the float's value so that 2.9999998 counts as 3.
        const int index = RangeIndexFromMeters(TruncateFiniteOrZero(meters + 0.001));
        // A range missing from the table leaves the Range setting unchanged.
        if (index >= 0) s.Range = index;
    }
    return 1;
}

void ResetSampleData(SonarState& state) {
    ReturnData& r = state.ret;
    // Negative counts are treated as 0, and the product is formed in 64 bits and then capped at
    // the sample area capacity.
    const int64_t wanted = int64_t(std::max(state.geometry.ChannelCount, 0)) * std::max(state.settings.DataPoints, 0);
    const int64_t count = std::min<int64_t>(wanted, kSampleAreaCapacity);
    std::fill_n(r.ReturnFrame.begin() + kFrameHeaderSize, count, kBlankSample);

    std::vector<uint8_t>& packet = state.exchange.PacketBuffer;
    // The fill covers bytes 12..1111 of PacketBuffer, cut short at the buffer's end.
    const int64_t end = std::min<int64_t>(kResetFillStart + kResetFillBytes, int64_t(packet.size()));
    if (end > kResetFillStart) std::fill(packet.begin() + kResetFillStart, packet.begin() + end, kBlankSample);
}

void TakeAttitude(SonarState& state) {
    ReturnData& r = state.ret;
    const Settings& s = state.settings;
    AttitudeOutputs& a = r.attitude;
    const AttitudeBytes& rec = state.navigation.attitude.TakeAttitudeRecord;
    const bool playback = s.RunMode == kFileRunMode;
    GpsState& gps = state.sensors.gps;

    const int type = rec[0];
    // Record types outside 1..10 give zero pitch and roll, no heading and no counter update.
    const bool valid = type >= 1 && type <= 10;
    const bool negate = type == 2 || type == 7;
    const bool orientationRule = type == 1 || type == 2 || type == 5 || type == 7 || type == 9;
    const bool headingUsed = valid && (type != 4 || gps.GPSHeadingValid);

    uint8_t flags = state.navigation.attitude.AttitudeFlags;
    // Types 3 and 6 set bits 0–2 and type 4 sets bits 1–2; any other type clears everything except
    // bit 3.
    if (type == 3 || type == 6) flags |= 0x07;
    else if (type == 4) flags |= 0x06;
    else flags &= 0x08;
    // Bit 3 is set only in playback of types 4 and 6, and bit 0 whenever the GPS heading is valid.
    if (playback && (type == 4 || type == 6)) flags |= 0x08;
    if (gps.GPSHeadingValid) flags |= 0x01;
    state.navigation.attitude.AttitudeFlags = flags;

    // The values are signed, so −16384 gives −90 degrees before clamping.
    const double recordPitch = bytes::GetI16LE(rec, 1) * kAngleUnit;
    const double recordRoll = bytes::GetI16LE(rec, 3) * kAngleUnit;
    const double recordHeading = bytes::GetI16LE(rec, 5) * kAngleUnit;

    double pitch = 0.0, roll = 0.0;
    if (valid) {
        pitch = Clamp90(recordPitch);
        roll = Clamp90(recordRoll);
        if (negate) {
            pitch = -pitch;
            roll = -roll;
        }
        // For types 2 and 7 with transducer 0, this second flip undoes the first.
        if (orientationRule && s.Xdcr == 0) {
            pitch = -pitch;
            roll = -roll;
        }
    }
    a.Valid = valid;
    a.RawPitch = float(pitch);
    a.RawRoll = float(roll);
    // The user offsets are added after the flips and clamped again; RawPitch and RawRoll keep the
    // values before the offsets.
    a.Pitch = Clamp90(pitch + s.PitchOffset);
    a.Roll = Clamp90(roll + s.RollOffset);
    // Integrated roll adds the profile tilt both to this ping's roll and to the motion sensor's
    // newest roll.
    if (valid && s.IntegratedRoll == 1) {
        a.Roll = Clamp90(double(a.Roll) + s.ProfileTiltAngle);
        state.sensors.motion.NewestRoll = Clamp90(double(state.sensors.motion.NewestRoll) + s.ProfileTiltAngle);
    }
    // The display roll, and so the roll correction, is limited to ±15 degrees even though Roll may
    // reach ±90.
    a.RollDisplay = std::clamp(a.Roll, -15.0f, 15.0f);
    // The beam former steers the fan against this roll when roll correction is on.
    state.beams.RollCorrectionAngle = a.RollDisplay;

    double heading = 0.0;
    if (headingUsed) {
        heading = recordHeading;
        // Declination is added only when the heading does not come from GPS.
        if (!gps.GPSHeadingValid) heading += s.CompassDeclination;
        // Under the orientation rule, a half turn is added for transducer 0, or for transducer 1
        // in the negated types 2 and 7.
        if (orientationRule && s.Xdcr == (negate ? 1 : 0)) heading += 180.0;
        heading = std::fmod(heading, 360.0);
        // After fmod, −10 becomes 350 and 370 becomes 10.
        if (heading < 0.0) heading += 360.0;
        // Only 360 itself (or a value that becomes 360 in single precision) is brought round to 0.
        if (heading >= 360.0 || float(heading) >= 360.0f) heading = 0.0;
    }
    a.Heading = float(heading);
    a.HeadingTenths = int(heading * 10.0);
    if (playback && gps.GPSHeadingValid) gps.GPSTrueHeading = a.Heading;

    if (valid) {
        const int counter = bytes::GetU16LE(rec, 7);
        // The difference wraps in 16 bits: a previous count of 65535 and a new count of 2 give 3.
        a.CounterDifference = int(uint16_t(counter - a.Counter));
        a.Counter = counter;
        // Only types 1, 2, 3 and 5 update the output roll, and the ping period is scaled by 0.001
        // into its seconds field.
        if (type == 1 || type == 2 || type == 3 || type == 5) {
            a.OutputRoll = a.Roll;
            a.OutputPingPeriodSeconds = state.timing.PingPeriod * 0.001;
        }
    }
}

}  // namespace varnok
