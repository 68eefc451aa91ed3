// Counts heap allocations while pings of a simulator recording play through
// RunPlaybackStep with the converter's outputs open. Its own program, since it
// replaces the global operator new: after the first pings have sized every
// buffer, a ping should not need the heap at all.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/host.h"
#include "link/return_decoding.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"
#include "engine/apply_range_frequency.h"
#include "engine/batch_conversion.h"
#include "engine/ping_pipeline.h"
#include "engine/playback_step.h"
#include "engine/playback.h"
#include "engine/recorder.h"
#include "tests/support/simulated_recording.h"
#include "tools/headsim/collect.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size, std::size_t alignment) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = alignment <= alignof(std::max_align_t) ? std::malloc(size)
                                                     : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return Allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return Allocate(size, std::size_t(a)); }
// The nothrow forms too, so every allocation is paired with our own delete
// (libraries such as PROJ allocate with them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace varnok {
namespace {

namespace fs = std::filesystem;

constexpr int kPings = 40;
// Pings that may still size buffers, open files' first blocks and the like;
// each entry of the wall-clock history sizes its texts when it first holds a stamp.
constexpr int kWarmUpPings = kTimeStampHistory;

struct PlayedAllocations {
    int pings = 0;
    long allocations = 0;
    uint64_t soundings = 0;  // georeferenced on the way
};

// Plays `source` with `outputs` open as the converter does, counting from the
// ping after the warm-up to the end of the file.
PlayedAllocations PlayCounting(const std::string& source, std::initializer_list<ConversionType> outputs) {
    PlayedAllocations played;
    auto state = std::make_unique<SonarState>();
    std::unique_lock lock(state->Lock);
    LoadFactoryValues(*state);
    LoadSettingsText(*state, std::string());
    state->settings.RunMode = kFileRunMode;
    state->display.NoDisplay = true;
    InstallOutputFileHooks(*state);
    if (!OpenPlaybackFile(*state, source)) {
        ADD_FAILURE() << "cannot play " << source;
        return played;
    }
    for (ConversionType type : outputs) {
        const std::string name = type == ConversionType::S7P   ? S7pOutputName(source)
                                 : type == ConversionType::S7B ? S7bOutputName(source)
                                                               : XtfOutputName(source);
        EXPECT_TRUE(OpenConversionOutputAs(*state, type, name)) << name;
    }
    int ping = 0;
    for (;;) {
        if (ping == kWarmUpPings) {
            allocations = 0;
            counting = true;
        }
        const PlaybackStep step = RunPlaybackStep(*state, &lock);
        if (step.read == RecordRead::EndOfFile || step.read == RecordRead::NotOpen) break;
        if (step.read == RecordRead::Skipped) continue;
        EXPECT_TRUE(step.decoded) << "ping " << ping;
        if (ping++ >= kWarmUpPings) {
            ++played.pings;
            // The read that meets the end of the file is no ping's.
            played.allocations = allocations.load();
        }
    }
    counting = false;
    played.soundings = state->survey.SoundingsMade;
    CloseConversionOutputs(*state);
    ClosePlayback(*state);
    return played;
}

TEST(SteadyPingAllocations, APlayedPingWithOutputsOpenNeedsNoHeap) {
    char pattern[] = "/tmp/varnok-alloc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string source = folder + "/line.qgk";
    testsupport::MakeRecording(source, kPings);

    struct Case {
        const char* name;
        std::initializer_list<ConversionType> outputs;
    } cases[] = {
        {"points and sidescan", {ConversionType::S7P, ConversionType::XTF}},
        {"beams", {ConversionType::S7B}},
    };
    for (const Case& c : cases) {
        const PlayedAllocations played = PlayCounting(source, c.outputs);
        EXPECT_EQ(played.pings, kPings - kWarmUpPings) << c.name;
        EXPECT_EQ(played.allocations, 0) << c.name << ": " << double(played.allocations) / played.pings
                                         << " allocations per ping";
        // The points' pass computes every ping's soundings, without the heap too.
        if (c.outputs.size() == 2) {
            EXPECT_GT(played.soundings, uint64_t(kPings) * 10) << c.name;
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// A live ping from the head simulator through the pipeline while recording,
// the image drawn as on screen: only the simulator's own work is not counted.
TEST(SteadyPingAllocations, ARecordedLivePingNeedsNoHeap) {
    char pattern[] = "/tmp/varnok-alloc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    auto state = std::make_unique<SonarState>();
    SonarState& s = *state;
    RecordingHost host;
    s.host = host.MakeHost();
    // Titles (the recorded size) and repaints come with every ping; the test
    // host keeping each one would be its heap, not ours.
    int titles = 0, repaints = 0;
    s.host.SetWindowTitle = [&titles](const std::string&) { ++titles; };
    s.host.RequestRepaint = [&repaints](RepaintArea) { ++repaints; };
    LoadFactoryValues(s);
    s.settings.RunMode = 0;
    s.settings.OverlappedIO = 0;  // so that every ping carries its own frame
    UtcTime now{2026, 3, 1, 10, 0, 0, 0};
    s.timing.UtcNow = [&now] { return now; };
    ForceApplyRangeAndFrequency(s, float(s.settings.Frequency));
    ASSERT_TRUE(BeginRecording(s, folder + "/live.qgk"));

    headsim::HeadModel model;
    model.seed = 7;
    long counted = 0;
    for (int ping = 0; ping < kPings; ++ping) {
        UpdateWallClock(s);
        ASSERT_TRUE(headsim::CollectPing(s, model, uint64_t(ping)));
        allocations = 0;
        counting = ping >= kWarmUpPings;
        const bool built = BuildReturnFrame(s);
        RunPingPipeline(s);
        counting = false;
        ASSERT_TRUE(built) << "ping " << ping;
        counted += allocations.load();
        now.Millisecond = (now.Millisecond + 100) % 1000;
        if (now.Millisecond == 0) ++now.Second;
    }
    StopRecording(s, StopCause::User);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_GE(titles, kPings);
    EXPECT_GE(repaints, kPings);
    EXPECT_EQ(s.link.PingsDecoded.load(), kPings);
    EXPECT_EQ(counted, 0) << double(counted) / (kPings - kWarmUpPings) << " allocations per ping";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace varnok
