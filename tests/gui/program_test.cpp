#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include "gui_test_support.h"
#include "test_paths.h"

namespace {

using varnok::guitest::RunShell;

const std::string kProgram = std::string(VARNOK_BINARY_DIR) + "/varnok";

TEST(Program, AnswersHelpAndVersionWithoutADisplay) {
    auto [help, helpStatus] = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + kProgram + " --help");
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("Usage: varnok"), std::string::npos);
    EXPECT_NE(help.find("/p"), std::string::npos);
    EXPECT_NE(help.find("/x"), std::string::npos);

    auto [version, versionStatus] = RunShell(kProgram + " --version");
    EXPECT_EQ(versionStatus, 0);
    EXPECT_EQ(version.rfind("varnok ", 0), 0u);
}

}  // namespace

namespace {

// A folder with loopback settings, for running the program in.
std::string DemoFolder() {
    char pattern[] = "/tmp/varnok-program-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return {};
    const std::string dir = made;
    FILE* f = std::fopen((dir + "/Varnok.INI").c_str(), "w");
    if (!f) return {};
    std::fputs("[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\nAutoFilename=1\n", f);
    std::fclose(f);
    return dir;
}

TEST(Program, TheOffscreenDemoRecordsSavesAPictureAndEnds) {
    const std::string dir = DemoFolder();
    ASSERT_FALSE(dir.empty());
    auto [out, status] = RunShell("cd " + dir + " && QT_QPA_PLATFORM=offscreen " + kProgram +
                                    " --demo-offscreen 2 --picture window.png 2>/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("picture: window.png"), std::string::npos) << out;
    const size_t at = out.find("recording: " + dir + "/");
    EXPECT_NE(at, std::string::npos) << out;
    FILE* picture = std::fopen((dir + "/window.png").c_str(), "rb");
    ASSERT_NE(picture, nullptr);
    unsigned char signature[4] = {};
    EXPECT_EQ(std::fread(signature, 1, 4, picture), 4u);
    std::fclose(picture);
    EXPECT_EQ(signature[1], 'P');
    EXPECT_EQ(signature[2], 'N');
    RunShell("rm -rf " + dir);
}

TEST(Program, DemoSecondsOutsideTheirRangeAreRefused) {
    for (const char* seconds : {"3000000", "0", "-5", "2x", "", "99999999999999999999"}) {
        auto [out, status] = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + kProgram + " --demo-offscreen '" +
                                        seconds + "' 2>&1");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << seconds;
        EXPECT_NE(out.find("--demo-offscreen needs a whole number of seconds from 1 to 86400"), std::string::npos)
            << seconds << ": " << out;
    }
}

TEST(Program, AFaultyFileOnTheCommandLineEndsTheProgramAtOnce) {
    const std::string dir = DemoFolder();
    ASSERT_FALSE(dir.empty());
    // Only a name ending in ".qgk" in lower case is taken; a script learns of the fault.
    RunShell("cp /dev/null " + dir + "/LINE1.QGK");
    for (const std::string& args : {std::string("LINE1.QGK"), std::string("missing.qgk /p")}) {
        auto [out, status] = RunShell("cd " + dir + " && QT_QPA_PLATFORM=offscreen timeout 20 " + kProgram + " " +
                                        args + " 2>&1");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args << ": " << out;
        EXPECT_NE(out.find("varnok: "), std::string::npos) << args << ": " << out;
    }
    RunShell("rm -rf " + dir);
}

}  // namespace
