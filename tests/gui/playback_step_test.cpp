// The window and the converter play files through the same playback step, so a
// recording gives the same profile points wherever it is converted. The window
// converts two files in one batch: the second starts after the display reset of
// its open, with the first file's profile history behind it; the converter
// converts each file on a fresh state.

#include <gtest/gtest.h>

#include <algorithm>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/batch_conversion.h"
#include "formats/s7p_output.h"
#include "gui_test_support.h"
#include "tests/support/simulated_recording.h"
#include "ui/menus.h"
#include "test_paths.h"

extern char** environ;

namespace varnok {
namespace {

namespace fs = std::filesystem;
constexpr int kPings = 25;
using guitest::GuiRun;
using guitest::WaitUntil;

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

int RunConverter(const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::string(VARNOK_BINARY_DIR) + "/varnok-convert"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(PlaybackStep, TheWindowAndTheConverterWriteTheSamePoints) {
    GuiRun run("RunMode=1\nDisplayType=2\nRealtimePlayback=0\nPlaybackDelay=0\n");
    const std::string window = run.dir + "/window", headless = run.dir + "/headless";
    fs::create_directories(window);
    fs::create_directories(headless);
    // Different seabeds, so the history the first file leaves would show in the second's points.
    testsupport::MakeRecording(window + "/a.qgk", kPings, {}, 18.0);
    testsupport::MakeRecording(window + "/b.qgk", kPings, {}, 32.0);
    ASSERT_FALSE(HasFailure());
    for (const char* name : {"a.qgk", "b.qgk"}) fs::copy_file(window + "/" + name, headless + "/" + name);

    // The window: started on its file (the first answer), then the batch of both.
    run.openAnswers.push_back({window + "/a.qgk"});
    run.openAnswers.push_back({window + "/a.qgk", window + "/b.qgk"});
    run.Start();
    run.window->RunCommand(cmd::ConvertS7p);
    ASSERT_TRUE(WaitUntil([&] { return run.Locked([](SonarState& s) { return s.conversion.Batch.BatchFinished; }); },
                          60000));

    // The converter, with the window's settings.
    ASSERT_EQ(RunConverter({"--s7p", "--no-progress", "--settings", run.dir + "/Varnok.INI", headless + "/a.qgk",
                            headless + "/b.qgk"}),
              0);

    for (const char* name : {"a.S7P", "b.S7P"}) {
        auto fromWindow = FileBytes(window + "/" + name);
        auto fromConverter = FileBytes(headless + "/" + name);
        ASSERT_FALSE(fromWindow.empty()) << name;
        ASSERT_EQ(fromWindow.size(), fromConverter.size()) << name;
        // Output latency and lag span time this run on the computer's clock, not the
        // recording; the altitude estimate keeps its history across files in the window.
        ASSERT_EQ(fromWindow.size() % kPings, 0u) << name;
        const size_t packet = fromWindow.size() / kPings;
        for (size_t at = 0; at < fromWindow.size(); at += packet)
            for (size_t field : {s7p::Latency, s7p::Latency + 1, s7p::LagSpan, s7p::LagSpan + 1, s7p::Altitude,
                                 s7p::Altitude + 1, s7p::Altitude + 2, s7p::Altitude + 3})
                fromWindow[at + field] = fromConverter[at + field] = 0;
        const auto differs = std::mismatch(fromWindow.begin(), fromWindow.end(), fromConverter.begin(), fromConverter.end());
        EXPECT_TRUE(fromWindow == fromConverter) << name << " differs between the window and the converter at byte "
                                                 << (differs.first - fromWindow.begin());
    }
}

}  // namespace
}  // namespace varnok
