// Records with video frames: a live record is written with the input as its
// frame, then a record without one, and the file is played back. Whatever the
// frame holds, reading must not crash or read outside a buffer; a whole BMP
// (size field equal to its length) must come back byte for byte with both
// records; a record without a frame is read like any other.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "fuzz_support.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"
#include "engine/file_append.h"

namespace {

using namespace varnok;

struct States {
    std::unique_ptr<SonarState> writer = std::make_unique<SonarState>();
    std::unique_ptr<SonarState> reader = std::make_unique<SonarState>();
    std::vector<uint8_t> withFrame, plain;
    fuzzing::ScratchFile file{"video.qgk"};

    States() {
        LoadFactoryValues(*writer);
        writer->settings.RunMode = 0;
        writer->timing.UtcNow = [] { return UtcTime{2026, 12, 14, 23, 59, 59, 125}; };
        UpdateWallClock(*writer);
        auto& record = writer->exchange.PingRecord;
        const int length = 36240;
        for (int i = 0; i < length; ++i) record[size_t(i)] = uint8_t(1 + i * 7);
        record[0] = 'Q', record[1] = 'M', record[2] = 'K', record[3] = 'D';
        writer->exchange.PingRecordLength = length;
        writer->exchange.RecordFill = length;
        RecordContext context;
        context.PingNumber = 1;
        plain = BuildRecord(*writer, context);

        LoadFactoryValues(*reader);
        reader->settings.RunMode = 1;
    }
};

States& Fuzz() {
    static States states;
    return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    States& s = Fuzz();
    // The first byte chooses whether the frame gets a true BMP lead and size.
    std::vector<uint8_t> frame(data + 1, data + size);
    if ((data[0] & 1) && frame.size() >= size_t(kBmpHeaderLength)) {
        frame[0] = 'B';
        frame[1] = 'M';
        bytes::PutU32LE(frame, 2, uint32_t(frame.size()));
    }
    RecordContext context;
    context.PingNumber = 1;
    context.VideoFrame = true;
    context.VideoFrameLength = (data[0] & 2) ? uint32_t(frame.size()) : uint32_t(data[0]) * 977u;
    const std::vector<uint8_t> first = BuildRecord(*s.writer, context);

    if (!s.file.Write(nullptr, 0)) return 0;
    AppendRecordToFile(s.file.Fd(), first, frame);
    AppendRecordToFile(s.file.Fd(), s.plain, {});

    SonarState& reader = *s.reader;
    ClosePlayback(reader);
    PlaybackReset(reader);
    reader.recording.video.PlaybackFrame.clear();
    reader.recording.video.PlaybackFrameAvailable = false;
    if (!OpenPlaybackFile(reader, s.file.Path())) std::abort();  // the writer's own file

    int records = 0;
    bool frameRead = false;  // the frame came back with the record after it
    for (int i = 0; i < 8; ++i) {
        const RecordRead read = ReadOneRecord(reader).read;
        if (read == RecordRead::EndOfFile) break;
        ++records;
        const VideoCapture& video = reader.recording.video;
        frameRead = frameRead || (video.PlaybackFrameAvailable && video.PlaybackFrame == frame);
    }
    const bool whole = frame.size() >= size_t(kBmpHeaderLength) && frame.size() <= kMaxVideoFrameBytes &&
                       frame[0] == 'B' && frame[1] == 'M' && bytes::GetU32LE(frame, 2) == frame.size();
    if (whole) {
        if (records != 2 || !frameRead) std::abort();
    } else if (frame.empty() && records != 2) {
        std::abort();
    }
    ClosePlayback(reader);
    return 0;
}
