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
#include "gui_test_support.h"
#include "tests/support/simulated_recording.h"
#include "ui/menus.h"

extern char** environ;

namespace varnok {
namespace {

namespace fs = std::filesystem;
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
    testsupport::MakeRecording(window + "/a.qgk", 25, {}, 18.0);
    testsupport::MakeRecording(window + "/b.qgk", 25, {}, 32.0);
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
        const auto fromWindow = FileBytes(window + "/" + name);
        const auto fromConverter = FileBytes(headless + "/" + name);
        ASSERT_FALSE(fromWindow.empty()) << name;
        EXPECT_EQ(fromWindow.size(), fromConverter.size()) << name;
        const auto differs = std::mismatch(fromWindow.begin(), fromWindow.end(), fromConverter.begin(), fromConverter.end());
        EXPECT_TRUE(fromWindow == fromConverter) << name << " differs between the window and the converter at byte "
                                                 << (differs.first - fromWindow.begin());
    }
}

}  // namespace
}  // namespace varnok
