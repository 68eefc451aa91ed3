/*
 * Runs the built varnok program as a separate process and checks its output, exit status and the
 * files it leaves. The cases cover help and version without a display, the offscreen demo,
 * argument refusal, termination signals and the one-program-per-settings-file rule. DemoFolder
 * makes a temporary folder with loopback settings for each run, which the test removes at its end.
 * Running forks a long-lived instance on the offscreen platform with standard error in a file.
 * Tests wait until /proc shows SIGTERM caught before signalling it, so no signal arrives before
 * the handlers are installed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui_test_support.h"
#include "test_paths.h"

namespace {

using varnok::guitest::RunShell;

// Every test runs the program from the build directory given by VARNOK_BINARY_DIR.
const std::string kProgram = std::string(VARNOK_BINARY_DIR) + "/varnok";

TEST(Program, AnswersHelpAndVersionWithoutADisplay) {
    // Unsetting both display variables shows help needs no display server; RunShell gives the
    // output and the wait status.
    auto [help, helpStatus] = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + kProgram + " --help");
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("Usage: varnok"), std::string::npos);
    EXPECT_NE(help.find("/p"), std::string::npos);
    EXPECT_NE(help.find("/x"), std::string::npos);

    auto [version, versionStatus] = RunShell(kProgram + " --version");
    EXPECT_EQ(versionStatus, 0);
    // Only the "varnok " prefix is checked, so any version text passes.
    EXPECT_EQ(version.rfind("varnok ", 0), 0u);
}

}  // namespace

namespace {

// A folder with loopback settings, for running the program in.
std::string DemoFolder() {
    char pattern[] = "/tmp/varnok-program-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place; on failure the empty string returned makes
    // callers' ASSERT stop the test.
    const char* made = mkdtemp(pattern);
    if (!made) return {};
    const std::string dir = made;
    FILE* f = std::fopen((dir + "/Varnok.INI").c_str(), "w");
    if (!f) return {};
    // Head and output addresses both on loopback, with AutoFilename set.
    std::fputs("[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\nAutoFilename=1\n", f);
    std::fclose(f);
    return dir;
}

TEST(Program, TheOffscreenDemoRecordsSavesAPictureAndEnds) {
    const std::string dir = DemoFolder();
    ASSERT_FALSE(dir.empty());
    // Two seconds of demo; standard error is dropped, and standard output must name the picture
    // and the recording.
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
    // A PNG file starts with one byte followed by "PNG", so bytes 1 and 2 must be P and N.
    EXPECT_EQ(signature[1], 'P');
    EXPECT_EQ(signature[2], 'N');
    RunShell("rm -rf " + dir);
}

TEST(Program, DemoSecondsOutsideTheirRangeAreRefused) {
    // Too large, zero, negative, trailing letters, empty and a number that overflows; quoting
    // keeps the empty one as an argument.
    for (const char* seconds : {"3000000", "0", "-5", "2x", "", "99999999999999999999"}) {
        auto [out, status] = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + kProgram + " --demo-offscreen '" +
                                        seconds + "' 2>&1");
        // Each is refused with exit status 2 and the range message.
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

namespace {

// The program running in a folder, its standard error in a file there.
struct Running {
    pid_t pid = -1;
    std::string errors;

    Running(const std::string& dir) {
        errors = dir + "/stderr.txt";
        pid = fork();
        if (pid == 0) {
            // Each failure in the child ends it with status 127, so the child never runs on into
            // the test's code.
            if (chdir(dir.c_str()) != 0) _exit(127);
            FILE* err = std::freopen(errors.c_str(), "w", stderr);
            if (!err) _exit(127);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // XDG_STATE_HOME points into the folder, so state the program writes there stays
            // inside it.
            setenv("XDG_STATE_HOME", dir.c_str(), 1);
            // The program starts with no arguments.
            execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Running() {
        // Kills only a child still running: WNOHANG returns 0 then. After WaitForExit has reaped
        // the child, pid is -1 and nothing is done.
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The caught-signal mask of /proc says when the handlers are in place.
    bool Catches(int signal) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
        return false;
    }

    // The exit status, or -1 when the program did not end within `seconds`.
    int WaitForExit(int seconds) {
        // Polls every 10 ms, seconds*100 times.
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The reaped pid is cleared so the destructor does not signal it.
                pid = -1;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }

    std::string Errors() const {
        std::ifstream in(errors);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (done()) return true;
        usleep(10000);
    }
    return false;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nothing listens on the head address: the program keeps trying, as on deck.
const char* kQuietSettings = "[Settings]\nIPAddress_Sonar1=127.0.30.1\nIPAddress_Output1=127.0.0.1\n";

TEST(Program, TerminationSignalsCloseInOrderWhateverTheCloseHasToSay) {
    struct Case {
        const char* name;
        int signal;
        bool readOnly;
        const char* said;  // in standard error
    } cases[] = {
        {"SIGTERM, read-only settings", SIGTERM, true, "is read-only"},
        {"SIGINT, a line that cannot be used", SIGINT, false, "could not be used"},
        {"SIGHUP", SIGHUP, false, "SIGHUP received"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = DemoFolder();
        ASSERT_FALSE(dir.empty());
        const std::string settings = dir + "/Varnok.INI";
        // The read-only case has no unusable line; the other cases start with one.
        std::ofstream(settings) << (c.readOnly ? "" : "a line nobody can use\n") << kQuietSettings;
        if (c.readOnly) chmod(settings.c_str(), 0444);
        Running program(dir);
        // Signals are sent only once the SIGTERM handler shows in /proc.
        ASSERT_TRUE(WaitFor([&] { return program.Catches(SIGTERM); }, 60));
        kill(program.pid, c.signal);
        const int status = program.WaitForExit(60);
        ASSERT_NE(status, -1) << "still running: " << program.Errors();
        // Every signal, whatever the close reports, must end the program with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.Errors();
        const std::string errors = program.Errors();
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        EXPECT_NE(errors.find("received: closing recordings and output files"), std::string::npos) << errors;
        // The settings were written at the close, unless the file is the operator's read-only one.
        EXPECT_EQ(FileText(settings).find("MaximumFilesize=") != std::string::npos, !c.readOnly);
        // Write permission is restored before the folder is removed.
        chmod(settings.c_str(), 0644);
        RunShell("rm -rf " + dir);
    }
}


// One program per settings file: a second one says which program has it and
// ends; one killed outright leaves nothing behind that stops the next.
TEST(Program, ASecondProgramOnTheSameSettingsSaysWhoHasThemAndEnds) {
    const std::string dir = DemoFolder();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/Varnok.INI") << kQuietSettings;
    {
        Running first(dir);
        ASSERT_TRUE(WaitFor([&] { return first.Catches(SIGTERM); }, 60));
        // The second instance must end with status 1, name the first one's PID and mention
        // --settings.
        auto [out, status] = RunShell("cd " + dir + " && QT_QPA_PLATFORM=offscreen timeout 60 " + kProgram + " 2>&1");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
        EXPECT_NE(out.find("is in use by another Varnok program (PID " + std::to_string(first.pid) + ")"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("--settings"), std::string::npos) << out;
        // Killed without a chance to tidy up.
        kill(first.pid, SIGKILL);
        ASSERT_NE(first.WaitForExit(60), -1);
    }
    // A new instance must start, install its handlers and close normally despite the killed one.
    Running next(dir);
    ASSERT_TRUE(WaitFor([&] { return next.Catches(SIGTERM); }, 60)) << next.Errors();
    kill(next.pid, SIGTERM);
    const int status = next.WaitForExit(60);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << next.Errors();
    RunShell("rm -rf " + dir);
}

}  // namespace
