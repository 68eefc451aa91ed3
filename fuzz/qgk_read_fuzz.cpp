// Feeds arbitrary bytes to the .QGK reader as a playback file: opening, reading
// record after record through wraps, repositioning and copying must never read
// outside a buffer or crash, whatever the lengths in the file say.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include <unistd.h>

#include "core/sonar_state.h"
#include "recording/playback.h"
#include "recording/qgk_record.h"

namespace {

// A file name per fuzzing process; each input is written, opened and unlinked.
const std::string& InputPath() {
    static const std::string path = [] {
        char name[] = "/tmp/varnok-qgk-fuzz-XXXXXX.qgk";
        const int fd = ::mkstemps(name, 4);
        if (fd >= 0) ::close(fd);
        return std::string(name);
    }();
    return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varnok;
    if (size >= size_t(kHeaderBlockLength))
        (void)ParseRecordHeader(std::span<const uint8_t, kHeaderBlockLength>(data, kHeaderBlockLength));
    (void)ParseMotionBlock(std::span<const uint8_t>(data, size));

    if (!WriteInput(data, size)) return 0;
    auto state = std::make_unique<SonarState>();
    state->settings.RunMode = 1;
    state->recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
    const bool opened = OpenPlaybackFile(*state, InputPath());
    ::unlink(InputPath().c_str());  // the open descriptor keeps the bytes
    if (!opened) return 0;

    int ends = 0;
    for (int i = 0; i < 64 && ends < 2; ++i) {
        if (ReadOneRecord(*state) == RecordRead::EndOfFile) ++ends;
        if (i == 3) RepositionPlayback(*state, 1 + int(size % 98));
    }
    return 0;
}
