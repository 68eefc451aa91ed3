// .S7P and .S7B files: plain sequences of the point and beam packets, one
// object per packet with every header field by name. After a damaged packet
// the reading goes on at the next packet tag; a cut last packet ends the file.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "state/output_state.h"
#include "engine/playback.h"
#include "formats/s7p_output.h"
#include "tools/dump/dump_formats.h"
#include "tools/dump/json_line.h"
#include "core/units.h"

namespace varnok::dump {
namespace {

using bytes::GetF32LE;
using bytes::GetI16BE;
using bytes::GetU16BE;
using bytes::GetU32BE;
using bytes::GetU8;


// Joins three bytes, most significant first, into one value: bytes 0x01 0x02 0x03 give 0x010203,
// which is 66051. The caller must keep at + 2 inside the span.
uint32_t GetU24BE(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]);
}

// A zero-ended text field of at most `width` bytes.
std::string Text(std::span<const uint8_t> b, size_t at, size_t width) {
    std::string text;
    // Stops at the first zero byte or after `width` bytes, whichever comes first. A field that
    // fills its whole width therefore yields exactly `width` characters, with no terminator
    // needed.
    for (size_t i = 0; i < width && b[at + i] != 0; ++i) text += char(b[at + i]);
    return text;
}

// Attitude field: bits 0..14 hold tenths + 900.
double AttitudeDegrees(uint16_t raw) { return (int(raw & 0x7FFF) - 900) / 10.0; }

// The fields the two headers share, at the same offsets.
void AddCommonHeader(JsonObject& o, std::span<const uint8_t> b) {
    // Pitch, roll, heading and sound velocity are each printed twice, as the raw field and as a
    // value, with the top bit masked off before scaling. A pitch field of 0x8000 | 925 gives (925
    // - 900) / 10 = 2.5 degrees, 850 gives -5.0, and a heading field of 1234 gives 123.4.
    const uint16_t pitch = GetU16BE(b, s7p::Pitch), roll = GetU16BE(b, s7p::Roll),
                   heading = GetU16BE(b, s7p::Heading), sv = GetU16BE(b, s7p::SoundVelocity);
    // The start angle is hundredths offset by 180 degrees, so a field of 18000 gives 0.0 and 13500
    // gives -45.0. Tilt is whole degrees offset by 180, so 170 gives -10. Each text field ends at
    // its first zero byte.
    o.Add("version", GetU8(b, s7p::Version))
        .Add("date", Text(b, s7p::DateText, 12))
        .Add("time", Text(b, s7p::TimeText, 9))
        .Add("hundredths", Text(b, s7p::Hundredths, 3))
        .Add("latitude", Text(b, s7p::Latitude, 14))
        .Add("longitude", Text(b, s7p::Longitude, 14))
        .Add("speed_tenths_knot", GetU8(b, s7p::Speed))
        .Add("course_tenths_degree", GetU16BE(b, s7p::Course))
        .Add("pitch_field", pitch)
        .Add("pitch", AttitudeDegrees(pitch))
        .Add("roll_field", roll)
        .Add("roll", AttitudeDegrees(roll))
        .Add("heading_field", heading)
        .Add("heading", (heading & 0x7FFF) / 10.0)
        .Add("beam_count", GetU16BE(b, s7p::BeamCount))
        .Add("data_points", GetU16BE(b, s7p::DataPoints))
        .Add("sector", GetU16BE(b, s7p::Sector))
        .Add("start_angle_field", GetU16BE(b, s7p::StartAngle))
        .Add("start_angle", GetU16BE(b, s7p::StartAngle) / 100.0 - 180.0)
        .Add("beam_spacing_hundredths", GetU8(b, s7p::BeamSpacing))
        .Add("range", GetU16BE(b, s7p::Range))
        .Add("frequency_khz", GetU16BE(b, s7p::Frequency))
        .Add("sound_velocity_field", sv)
        .Add("sound_velocity", (sv & 0x7FFF) / 10.0)
        .Add("sample_spacing", GetU16BE(b, s7p::SampleSpacing))
        .Add("pulse_length_us", GetU16BE(b, s7p::PulseLength))
        .Add("tilt_field", GetU16BE(b, s7p::Tilt))
        .Add("tilt", int(GetU16BE(b, s7p::Tilt)) - 180)
        .Add("ping_period_ms", GetU16BE(b, s7p::PingPeriod))
        .Add("ping_number", GetU32BE(b, s7p::PingNumber))
        .Add("range_offset_mm", GetU24BE(b, s7p::RangeOffset))
        .Add("x_offset", GetF32LE(b, s7p::XOffset))
        .Add("y_offset", GetF32LE(b, s7p::YOffset))
        .Add("depth_offset", GetF32LE(b, s7p::DepthOffset))
        .Add("head_id", GetI16BE(b, s7p::HeadId))
        .Add("head_temperature", GetF32LE(b, s7p::HeadTemperature));
}

// Where the next packet of this kind may start: its three tag bytes at or
// after `from`; the file's size when there is none.
int64_t NextTag(const DumpContext& c, const char* tag, int64_t from) {
    // The buffer holds at most 64 KiB and never more than what remains from `from`. When `from` is
    // at or past the end, the buffer is empty and the loop does not run.
    std::vector<uint8_t> chunk(size_t(std::clamp<int64_t>(c.FileSize - from, 0, 64 * 1024)));
    // The loop runs only while at least three bytes are left, enough for a whole tag.
    for (int64_t pos = from; pos + 2 < c.FileSize;) {
        const size_t n = ReadAt(c.Fd, pos, chunk.data(), chunk.size());
        // A short read, at the end of the file or on a read failure, ends the search with the file
        // size as the answer.
        if (n < 3) break;
        // The check compares 'S', '7' and the third byte of `tag`, and the returned offset is the
        // position of the 'S'.
        for (size_t i = 0; i + 2 < n; ++i)
            if (chunk[i] == 'S' && chunk[i + 1] == '7' && chunk[i + 2] == uint8_t(tag[2])) return pos + int64_t(i);
        // Each step goes back two bytes so that a tag split across two chunks is still found. For
        // example, a full 64 KiB chunk read at 0 moves the next read to 65534.
        pos += int64_t(n) - 2;
    }
    return c.FileSize;
}

// Reads the packets one after the other; `length` frames one from its first
// eight bytes (0 when they are not a packet of this kind), `emit` prints it.
// After a damaged packet the walk goes on at the next tag, as the other
// readers do, and says how many bytes it passed over.
template <typename Length, typename Emit>
void WalkPackets(DumpContext& c, const char* tag, Length length, Emit emit) {
    // Counts only the packets that `emit` accepted, so indexes stay consecutive across skipped
    // stretches.
    int index = 0;
    std::vector<uint8_t> packet;
    // Searches from at + 1 so the same offset is never found again. It reports the problem at `at`
    // with the byte count up to the next tag, and returns where to resume.
    const auto skip = [&](int64_t at, const std::string& problem) {
        const int64_t next = NextTag(c, tag, at + 1);
        c.Problem(at, problem + "; " + std::to_string(next - at) + " bytes skipped");
        return next;
    };
    for (int64_t at = 0; at < c.FileSize;) {
        std::array<uint8_t, 8> lead{};
        const size_t got = ReadAt(c.Fd, at, lead.data(), lead.size());
        // With fewer than eight bytes left, no packet can be framed, so the walk ends here instead
        // of searching further.
        if (got < lead.size()) {
            c.Problem(at, std::string(tag) + " packet header cut off: " + std::to_string(got) + " bytes left");
            return;
        }
        if (lead[0] != 'S' || lead[1] != '7' || lead[2] != uint8_t(tag[2])) {
            at = skip(at, std::string("no ") + tag + " packet starts here");
            continue;
        }
        const int64_t total = length(std::span<const uint8_t>(lead));
        // 256 is the smallest length accepted. Any shorter claimed length, 0 included, is treated
        // as damage and skipped to the next tag.
        if (total < 256) {
            at = skip(at, std::string(tag) + " packet claims an impossible length of " + std::to_string(total));
            continue;
        }
        // A length that runs past the end counts as a cut last packet only when no later tag
        // follows. With 1000 bytes left, a claim of 4000 and a tag further on, the walk resumes at
        // that tag.
        if (total > c.FileSize - at) {
            const std::string cut = std::string(tag) + " packet cut off: " + std::to_string(c.FileSize - at) + " of " +
                                    std::to_string(total) + " bytes";
            // A cut last packet ends the file; a wrong length before later packets is passed over.
            if (NextTag(c, tag, at + 1) >= c.FileSize) {
                c.Problem(at, cut);
                return;
            }
            at = skip(at, cut);
            continue;
        }
        packet.resize(size_t(total));
        // The packet was just checked to fit in the file, so a short read here means the read
        // itself failed, and the walk stops.
        if (ReadAt(c.Fd, at, packet.data(), packet.size()) < packet.size()) {
            c.Problem(at, "packet could not be read");
            return;
        }
        // `emit` has already reported why it rejected the packet, so only the skip is reported
        // here. When no later tag exists, nothing more is reported and the walk ends.
        if (!emit(std::span<const uint8_t>(packet), index, at)) {
            const int64_t next = NextTag(c, tag, at + 1);
            if (next >= c.FileSize) return;
            c.Problem(at, std::to_string(next - at) + " bytes skipped to the next " + tag + " packet");
            at = next;
            continue;
        }
        ++index;
        // The next lead is expected at the byte right after this packet.
        at += total;
    }
}

}  // namespace

void DumpS7p(DumpContext& c) {
    // The packet length is the 16-bit field at s7p::Length within the first eight bytes. It is
    // read only after the tag check has passed.
    WalkPackets(
        c, "S7P", [](std::span<const uint8_t> lead) { return int64_t(GetU16BE(lead, s7p::Length)); },
        [&](std::span<const uint8_t> b, int index, int64_t at) {
            const int beams = GetU16BE(b, s7p::BeamCount);
            const bool intensities = GetU8(b, s7p::IntensitiesFlag) == 1;
            // The framed length must match exactly what the beam count and the intensities flag
            // require. Otherwise header and data disagree, and the packet is rejected before
            // anything is printed.
            if (int64_t(b.size()) != int64_t(S7pPacketLength(beams, intensities))) {
                c.Problem(at, "S7P packet of " + std::to_string(b.size()) + " bytes does not hold " +
                                  std::to_string(beams) + " beams" + (intensities ? " with intensities" : ""));
                return false;
            }
            JsonObject o;
            o.Add("type", "s7p_packet").Add("file", c.Path).Add("index", index).Add("offset", at).Add("length",
                                                                                                       b.size());
            AddCommonHeader(o, b);
            // Bit 0 of the flag byte is reported as roll correction and bit 2 as overlapped.
            const uint16_t flags = GetU8(b, s7p::Flags);
            o.Add("milliseconds", Text(b, s7p::Milliseconds, 4))
                .Add("intensities_follow", intensities)
                .Add("constant_5", GetU16BE(b, s7p::Constant5))
                .Add("latency_tenths_ms", GetU16BE(b, s7p::Latency))
                .Add("constant_1", GetU8(b, s7p::Constant1a))
                .Add("flags", flags)
                .Add("roll_correction", (flags & 1) != 0)
                .Add("overlapped", (flags & 4) != 0)
                .Add("averaging_depth", GetU8(b, s7p::AveragingDepth))
                .Add("lag_span_tenths_ms", GetU16BE(b, s7p::LagSpan))
                .Add("heave", GetF32LE(b, s7p::Heave))
                .Add("altitude", GetF32LE(b, s7p::Altitude))
                .Add("attitude_flags", GetU8(b, s7p::AttitudeFlags))
                .Add("motion_pitch", GetF32LE(b, s7p::MotionPitch))
                .Add("motion_roll", GetF32LE(b, s7p::MotionRoll))
                .Add("gps_heading", GetF32LE(b, s7p::GpsHeading))
                .Add("event_mark", GetU8(b, s7p::EventMark));

            // Range of a point: the value times the sample spacing in
            // millimetres (tenths of 10 mm samples, or whole 1 mm samples),
            // plus the range offset; beam i lies i beam widths from the start angle.
            const double spacing = GetU16BE(b, s7p::SampleSpacing) / 1000.0;
            // A spacing field of 100 and an offset field of 1500 give 0.1 and 1.5, so a value of
            // 250 lies at 250 * 0.1 + 1.5 = 26.5.
            const double offset = GetU24BE(b, s7p::RangeOffset) / 1000.0;
            const double start = GetU16BE(b, s7p::StartAngle) / 100.0 - 180.0;
            // The sector is split evenly over the beams, and with no beams the step is 0 so
            // nothing divides by zero. A start field of 12000, a sector of 120 and 240 beams give
            // -60.0 and 0.5, so beam 10 lies at -55.0.
            const double step = beams > 0 ? double(GetU16BE(b, s7p::Sector)) / beams : 0.0;
            JsonArray tenths, levels, points;
            for (int i = 0; i < beams; ++i) {
                // Range values start right after the header, two bytes each. When flagged,
                // intensities follow as a second array with the same count.
                const uint16_t value = GetU16BE(b, size_t(kS7pHeaderLength + 2 * i));
                tenths.Add(value);
                if (intensities) levels.Add(GetU16BE(b, size_t(kS7pHeaderLength + 2 * beams + 2 * i)));
                // A value of 0 marks a beam without a point: it stays in the tenths array but adds
                // no entry to points.
                if (value == 0) continue;
                const double range = value * spacing + offset;
                const double angle = (start + i * step) * kPi / 180.0;
                // Entry 0 is the starboard edge and the angles grow towards port;
                // across-track is given positive to starboard.
                JsonObject p;
                // Depth is the range times the cosine of the angle, and across-track is the
                // negated sine. At -55.0 degrees and a range of 26.5, the point lies about 15.2
                // deep and 21.7 across.
                p.Add("beam", i).Add("angle", start + i * step).Add("range", range)
                    .Add("depth", range * std::cos(angle)).Add("across_track", -range * std::sin(angle));
                points.Add(p);
            }
            o.Add("tenths", tenths);
            if (intensities) o.Add("intensities", levels);
            o.Add("points", points);
            c.Emit(o.Text());
            return true;
        });
}

void DumpS7b(DumpContext& c) {
    WalkPackets(
        c, "S7B", [](std::span<const uint8_t> lead) { return int64_t(GetU24BE(lead, 4)); },
        [&](std::span<const uint8_t> b, int index, int64_t at) {
            const int beams = GetU16BE(b, s7p::BeamCount);
            const int samples = GetU16BE(b, s7p::DataPoints);
            // The header takes the first 256 bytes, and each beam takes one byte per sample after
            // it. So 100 beams of 500 samples need exactly 50256 bytes.
            if (int64_t(b.size()) != 256 + int64_t(beams) * samples) {
                c.Problem(at, "S7B packet of " + std::to_string(b.size()) + " bytes does not hold " +
                                  std::to_string(beams) + " beams of " + std::to_string(samples) + " samples");
                return false;
            }
            JsonObject o;
            o.Add("type", "s7b_packet").Add("file", c.Path).Add("index", index).Add("offset", at).Add("length",
                                                                                                       b.size());
            AddCommonHeader(o, b);
            // Block i holds beam B - 1 - i.
            JsonArray blocks;
            for (int i = 0; i < beams; ++i) {
                // Each block is `samples` bytes long, and the size check above keeps every subspan
                // inside the packet.
                const auto block = b.subspan(256 + size_t(i) * size_t(samples), size_t(samples));
                JsonObject beam;
                // With 100 beams, block 0 is reported as beam 99 and block 99 as beam 0.
                beam.Add("beam", beams - 1 - i);
                // With zero samples per beam, every block is empty and no min, max or mean is
                // given.
                if (!block.empty()) {
                    const auto [lo, hi] = std::minmax_element(block.begin(), block.end());
                    uint64_t sum = 0;
                    // The sum is 64-bit, so even 65535 samples of 255 cannot overflow it.
                    for (uint8_t v : block) sum += v;
                    beam.Add("min", *lo).Add("max", *hi).Add("mean", double(sum) / double(block.size()));
                }
                // Raw samples are printed only when the Samples option is set, while the summary
                // is always printed.
                if (c.Options.Samples) {
                    JsonArray values;
                    for (uint8_t v : block) values.Add(v);
                    beam.Add("samples", values);
                }
                blocks.Add(beam);
            }
            o.Add("beams", blocks);
            c.Emit(o.Text());
            return true;
        });
}

}  // namespace varnok::dump
