// .QGK files: one object per record and per video frame, walked exactly as
// playback reads them, so the damage reported is the damage playback skips.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "engine/batch_conversion.h"
#include "formats/qgk_record.h"
#include "engine/playback.h"
#include "tools/dump/dump_formats.h"
#include "tools/dump/json_line.h"

namespace varnok::dump {
namespace {

// "ddmmyyyyhhmmssmmm0" as "yyyy-mm-ddThh:mm:ss.mmm".
std::string IsoTime(const std::array<char, 18>& t) {
    // Takes fixed positions: day 0–1, month 2–3, year 4–7, hour 8–9, minute 10–11, second 12–13,
    // milliseconds 14–16. The 18th character is dropped. The array always holds 18 characters, so
    // every substr is in range.
    const std::string s(t.begin(), t.end());
    return s.substr(4, 4) + "-" + s.substr(2, 2) + "-" + s.substr(0, 2) + "T" + s.substr(8, 2) + ":" +
           s.substr(10, 2) + ":" + s.substr(12, 2) + "." + s.substr(14, 3);
}

JsonObject MotionObject(const MotionBlockValues& m) {
    JsonObject o;
    o.Add("baud_index", m.BaudIndex)
        .Add("interval_s", m.Interval)
        .Add("heave", m.Heave)
        .Add("pitch", m.Pitch)
        .Add("roll", m.Roll)
        .Add("heading", m.Heading)
        .Add("last_entry", m.Table.LastEntry);
    return o;
}

void EmitRecord(DumpContext& c, const QgkItem& item, int index) {
    std::array<uint8_t, kHeaderBlockLength> block{};
    // On a short header read a problem is reported and no object is emitted, but the caller has
    // already used this index, so the next record still gets the next one.
    if (ReadAt(c.Fd, item.Offset, block.data(), block.size()) < block.size()) {
        c.Problem(item.Offset, "record header could not be read");
        return;
    }
    const RecordHeader h = ParseRecordHeader(block);
    JsonObject o;
    o.Add("type", "qgk_record")
        .Add("file", c.Path)
        .Add("index", index)
        .Add("offset", item.Offset)
        .Add("length", item.Length)
        .Add("format_code", h.FormatCode)
        .Add("record_length", h.RecordLength)
        .Add("version", h.Version)
        .Add("time", IsoTime(h.TimeStamp))
        .Add("version_text", h.VersionText())
        .Add("previous_length", h.PreviousRecordLength)
        .Add("record_flags", h.RecordFlags)
        .Add("video_frame_follows", (h.RecordFlags & kRecordFlagVideoFrame) != 0)
        .Add("video_frame_length", h.VideoFrameLength)
        .Add("sensor_flags", h.SensorFlags)
        .Add("gps_position", (h.SensorFlags & kSensorGpsPosition) != 0)
        .Add("motion_active", (h.SensorFlags & kSensorMotionActive) != 0)
        .Add("heave_valid", (h.SensorFlags & kSensorHeaveValid) != 0)
        .Add("gps_heading_valid", (h.SensorFlags & kSensorGpsHeadingValid) != 0)
        .Add("return_length", h.ReturnLength)
        .Add("spare_length", h.SpareLength)
        .Add("motion_length", h.MotionLength)
        .Add("xdcr_up", (h.Orientation & 0x80) != 0)
        .Add("overlapped", (h.Orientation & 0x40) != 0)
        .Add("gain", h.Gain)
        .Add("tilt", h.ProfileTiltAngle)
        .Add("range_offset", h.RangeOffset)
        .Add("absorption_one_way", h.AbsorptionOneWay)
        .Add("averaging_depth", h.AveragingDepth)
        .Add("pulse_length_us", h.PulseLength)
        .Add("sound_velocity", h.SoundVelocity)
        .Add("frequency_hz", h.FrequencyHz)
        .Add("ping_period_s", h.PingPeriodSeconds)
        .Add("display_gain", h.DisplayGain)
        .Add("beam_count", h.BeamCount)
        .Add("data_points", h.DataPoints)
        .Add("sector_width", h.SectorWidth)
        .Add("beam_spacing", h.BeamSpacing)
        .Add("range_m", h.RangeMeters)
        .Add("sample_spacing", h.SampleSpacing)
        .Add("ping_number", h.PingNumber)
        .Add("latitude", h.Latitude)
        .Add("longitude", h.Longitude)
        .Add("speed_knots", h.Speed)
        .Add("course", h.Course)
        .Add("heading", h.Heading)
        .Add("pitch", h.Pitch)
        .Add("roll", h.Roll)
        .Add("heave", h.Heave)
        .Add("x_offset", h.XOffset)
        .Add("y_offset", h.YOffset)
        .Add("sonar_depth", h.SonarDepth)
        .Add("attitude", Hex(h.Attitude.data(), h.Attitude.size()))
        .Add("lna_switch", h.LNASwitch)
        .Add("pga_switch", h.PGASwitch);

    // The return block starts with the command that asked for the ping.
    std::array<uint8_t, 4> lead{};
    // Reads at most 4 bytes, fewer when the return block is shorter. Bytes not read stay zero, and
    // only leadBytes of them are emitted.
    const size_t leadBytes = std::min<size_t>(lead.size(), h.ReturnLength);
    ReadAt(c.Fd, item.Offset + kReturnBlockOffset, lead.data(), leadBytes);
    o.Add("return_lead", std::string_view(reinterpret_cast<const char*>(lead.data()), leadBytes));

    if ((h.SensorFlags & kSensorMotionActive) && h.MotionLength > 0) {
        std::vector<uint8_t> motion(std::min<size_t>(h.MotionLength, kMotionBlockLength));
        // The motion block follows the return and spare blocks. Example: with a return block of
        // 200 bytes and a spare block of 16, it starts at Offset + kReturnBlockOffset + 216.
        const int64_t at = item.Offset + kReturnBlockOffset + int64_t(h.ReturnLength) + int64_t(h.SpareLength);
        // Shrunk to the bytes actually read, so ParseMotionBlock sees only real data near the end
        // of the file.
        motion.resize(ReadAt(c.Fd, at, motion.data(), motion.size()));
        o.Add("motion", MotionObject(ParseMotionBlock(motion)));
    }
    c.Emit(o.Text());
}

void EmitFrame(DumpContext& c, const QgkItem& item) {
    std::array<uint8_t, kBmpHeaderLength> h{};
    // The buffer is zero-initialised; width, height and bit count are the little-endian BMP header
    // fields at offsets 18, 22 and 28.
    ReadAt(c.Fd, item.Offset, h.data(), h.size());
    JsonObject o;
    o.Add("type", "qgk_video_frame")
        .Add("file", c.Path)
        .Add("offset", item.Offset)
        .Add("length", item.Length)
        .Add("width", bytes::GetI32LE(h, 18))
        .Add("height", bytes::GetI32LE(h, 22))
        .Add("bits_per_pixel", bytes::GetU16LE(h, 28));
    c.Emit(o.Text());
}

}  // namespace

void DumpQgk(DumpContext& c) {
    // Uses the same walk as playback, so items come in file order with damaged and truncated spans
    // marked rather than read.
    QgkWalk walk{c.Fd, c.FileSize};
    QgkItem item;
    int index = 0;
    while (NextQgkItem(walk, item)) {
        switch (item.kind) {
            // Only records are numbered, from 0; video frames do not advance the index.
            case QgkItem::Kind::Record: EmitRecord(c, item, index++); break;
            case QgkItem::Kind::VideoFrame: EmitFrame(c, item); break;
            case QgkItem::Kind::Damaged:
                // Example: damage at offset 5000 with length 3000 in a file of 8000 bytes reads
                // "...; 3000 bytes skipped to the end of the file".
                c.Problem(item.Offset, item.Problem + "; " + std::to_string(item.Length) + " bytes skipped" +
                                           (item.Offset + item.Length >= c.FileSize ? " to the end of the file"
                                                                                      : ""));
                break;
            // A truncated item reports only the walk's own problem text, without a skipped length.
            case QgkItem::Kind::Truncated: c.Problem(item.Offset, item.Problem); break;
        }
    }
}

}  // namespace varnok::dump
