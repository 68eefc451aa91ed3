// XTF files: the file header with its channel descriptions, then one object
// per packet; sonar pings with their channels.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "formats/xtf_writer.h"
#include "engine/playback.h"
#include "tools/dump/dump_formats.h"
#include "tools/dump/json_line.h"

namespace varnok::dump {
namespace {

// No packet of any XTF writer comes near this; a larger length is damage.
constexpr uint32_t kMaxPacketBytes = 64u * 1024 * 1024;
constexpr size_t kPacketLead = 14;  // magic through NumBytesThisRecord

JsonObject FileHeaderObject(const DumpContext& c, const XtfFileHeader& h) {
    JsonArray channels;
    // A damaged channel count is held between 0 and kXtfChanInfoCount, so it never indexes past
    // the channel table.
    const int count = std::clamp(h.NumberOfSonarChannels, 0, kXtfChanInfoCount);
    for (int i = 0; i < count; ++i) {
        const XtfChannelInfo& ch = h.Channels[size_t(i)];
        JsonObject o;
        o.Add("type_of_channel", ch.TypeOfChannel)
            .Add("sub_channel_number", ch.SubChannelNumber)
            .Add("correction_flags", ch.CorrectionFlags)
            .Add("uni_polar", ch.UniPolar)
            .Add("bytes_per_sample", ch.BytesPerSample)
            .Add("samples_per_channel", ch.SamplesPerChannel)
            .Add("channel_name", ch.ChannelName);
        channels.Add(o);
    }
    JsonObject o;
    o.Add("type", "xtf_file_header")
        .Add("file", c.Path)
        .Add("file_format", h.FileFormat)
        .Add("system_type", h.SystemType)
        .Add("recording_program_name", h.RecordingProgramName)
        .Add("recording_program_version", h.RecordingProgramVersion)
        .Add("sonar_name", h.SonarName)
        .Add("sonar_type", h.SonarType)
        .Add("note_string", h.NoteString)
        .Add("this_file_name", h.ThisFileName)
        .Add("nav_units", h.NavUnits)
        .Add("number_of_sonar_channels", h.NumberOfSonarChannels)
        .Add("channels", channels);
    return o;
}

JsonObject ChannelObject(const XtfChannel& ch, bool samples) {
    JsonObject o;
    o.Add("channel_number", ch.ChannelNumber)
        .Add("downsample_method", ch.DownsampleMethod)
        .Add("slant_range", ch.SlantRange)
        .Add("ground_range", ch.GroundRange)
        .Add("time_delay", ch.TimeDelay)
        .Add("time_duration", ch.TimeDuration)
        .Add("num_samples", ch.NumSamples);
    // Min, max and mean are given only for channels that have samples, and the sum is 64-bit.
    if (!ch.Samples.empty()) {
        const auto [lo, hi] = std::minmax_element(ch.Samples.begin(), ch.Samples.end());
        uint64_t sum = 0;
        for (uint8_t v : ch.Samples) sum += v;
        o.Add("sample_min", *lo).Add("sample_max", *hi).Add("sample_mean", double(sum) / double(ch.Samples.size()));
    }
    // Raw sample values are printed only when the Samples option is set.
    if (samples) {
        JsonArray values;
        for (uint8_t v : ch.Samples) values.Add(v);
        o.Add("samples", values);
    }
    return o;
}

JsonObject PacketObject(const DumpContext& c, const XtfPacket& p, int index, int64_t offset) {
    JsonObject o;
    // Only kXtfHeaderSonar packets are typed xtf_ping, and every other packet is typed xtf_packet.
    // All packets get the common lead fields.
    o.Add("type", p.HeaderType == kXtfHeaderSonar ? "xtf_ping" : "xtf_packet")
        .Add("file", c.Path)
        .Add("index", index)
        .Add("offset", offset)
        .Add("header_type", p.HeaderType)
        .Add("sub_channel_number", p.SubChannelNumber)
        .Add("num_chans_to_follow", p.NumChansToFollow)
        .Add("num_bytes_this_record", p.NumBytesThisRecord);
    // Any packet other than a sonar packet ends here with only the common fields.
    if (p.HeaderType != kXtfHeaderSonar) return o;
    JsonArray channels;
    for (const XtfChannel& ch : p.Channels) channels.Add(ChannelObject(ch, c.Options.Samples));
    o.Add("year", p.Year)
        .Add("month", p.Month)
        .Add("day", p.Day)
        .Add("hour", p.Hour)
        .Add("minute", p.Minute)
        .Add("second", p.Second)
        .Add("hseconds", p.HSeconds)
        .Add("julian_day", p.JulianDay)
        .Add("event_number", p.EventNumber)
        .Add("ping_number", p.PingNumber)
        .Add("sound_velocity", p.SoundVelocity)
        .Add("ship_speed", p.ShipSpeed)
        .Add("ship_gyro", p.ShipGyro)
        .Add("ship_y", p.ShipYcoordinate)
        .Add("ship_x", p.ShipXcoordinate)
        .Add("sensor_speed", p.SensorSpeed)
        .Add("sensor_y", p.SensorYcoordinate)
        .Add("sensor_x", p.SensorXcoordinate)
        .Add("sensor_pitch", p.SensorPitch)
        .Add("sensor_roll", p.SensorRoll)
        .Add("sensor_heading", p.SensorHeading)
        .Add("heave", p.Heave)
        .Add("yaw", p.Yaw)
        .Add("channels", channels);
    return o;
}

// Offset of the next magic number at or after `from`, or the file size.
int64_t NextMagic(const DumpContext& c, int64_t from) {
    // No larger than what is left to search.
    std::vector<uint8_t> chunk(size_t(std::clamp<int64_t>(c.FileSize - from, 0, 64 * 1024)));
    // The loop runs only while two bytes are left, enough for a whole pair.
    for (int64_t pos = from; pos + 1 < c.FileSize;) {
        const size_t n = ReadAt(c.Fd, pos, chunk.data(), chunk.size());
        if (n < 2) break;
        for (size_t i = 0; i + 1 < n; ++i)
            if (chunk[i] == 0xCE && chunk[i + 1] == 0xFA) return pos + int64_t(i);
        // Each step goes back one byte so that a pair split across two chunks is still found.
        pos += int64_t(n) - 1;
    }
    return c.FileSize;
}

}  // namespace

void DumpXtf(DumpContext& c) {
    std::vector<uint8_t> bytes(kXtfFileHeaderSize);
    // The buffer is shrunk to what was actually read, so the parser sees only bytes that exist in
    // the file.
    bytes.resize(ReadAt(c.Fd, 0, bytes.data(), bytes.size()));
    XtfFileHeader header;
    std::string error;
    if (!ParseXtfFileHeader(bytes, header, error)) {
        c.Problem(0, error);
        return;
    }
    c.Emit(FileHeaderObject(c, header).Text());

    int index = 0;
    // Packets start right after the fixed-size file header.
    int64_t at = kXtfFileHeaderSize;
    while (at < c.FileSize) {
        std::array<uint8_t, kPacketLead> lead{};
        const size_t got = ReadAt(c.Fd, at, lead.data(), lead.size());
        if (got < lead.size()) {
            c.Problem(at, "packet header cut off: " + std::to_string(got) + " bytes left");
            return;
        }
        // The magic is the little-endian 16-bit word at byte 0, and the record length is the
        // little-endian 32-bit word at byte 10.
        const uint16_t magic = bytes::GetU16LE(lead, 0);
        const uint32_t length = bytes::GetU32LE(lead, 10);
        // A length below the lead size could never move the walk forward, and a length above the
        // cap is taken as damage. In either case, as with a wrong magic, the walk searches from at
        // + 1 for the next magic.
        if (magic != kXtfMagic || length < kPacketLead || length > kMaxPacketBytes) {
            const int64_t next = NextMagic(c, at + 1);
            c.Problem(at, (magic != kXtfMagic ? std::string("no packet starts here")
                                              : "packet claims an impossible length of " + std::to_string(length)) +
                              "; " + std::to_string(next - at) + " bytes skipped");
            at = next;
            continue;
        }
        // Unlike the S7 readers, this reader ends the walk whenever a packet runs past the end,
        // with no search for later packets.
        if (int64_t(length) > c.FileSize - at) {
            c.Problem(at, "packet cut off: " + std::to_string(c.FileSize - at) + " of " + std::to_string(length) +
                              " bytes");
            return;
        }
        // The file header buffer is reused for each packet.
        bytes.resize(length);
        if (ReadAt(c.Fd, at, bytes.data(), length) < length) {
            c.Problem(at, "packet could not be read");
            return;
        }
        XtfPacket packet;
        // A packet that fails to parse is reported but still counted and passed over by its
        // length, so indexes number every framed packet.
        if (ParseXtfPacket(bytes, header, packet, error))
            c.Emit(PacketObject(c, packet, index, at).Text());
        else
            c.Problem(at, error);
        ++index;
        at += length;
    }
}

}  // namespace varnok::dump
