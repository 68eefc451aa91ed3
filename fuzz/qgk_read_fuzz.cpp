// Feeds arbitrary bytes to the .QGK reader as a playback file: opening, reading
// record after record through wraps, repositioning and copying must never read
// outside a buffer or crash, whatever the lengths in the file say. One state
// serves every input; opening a file resets what the previous one left.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "fuzz_support.h"
#include "engine/playback.h"
#include "formats/qgk_record.h"

namespace {

using namespace varnok;

SonarState& State() {
    static std::unique_ptr<SonarState> state = [] {
        auto s = std::make_unique<SonarState>();
        LoadFactoryValues(*s);
        s->settings.RunMode = 1;
        s->recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile file("input.qgk");
    if (size >= size_t(kHeaderBlockLength))
        (void)ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(data, kHeaderBlockLength));
    (void)ParseMotionBlock(std::span<const uint8_t>(data, size));

    if (!file.Write(data, size)) return 0;
    SonarState& state = State();
    ClosePlayback(state);
    PlaybackReset(state);
    if (!OpenPlaybackFile(state, file.Path())) return 0;
    int ends = 0;
    for (int i = 0; i < 64 && ends < 2; ++i) {
        if (ReadOneRecord(state).read == RecordRead::EndOfFile) ++ends;
        if (i == 3) RepositionPlayback(state, 1 + int(size % 98));
    }
    ClosePlayback(state);
    return 0;
}
