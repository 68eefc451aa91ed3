// The program as started from a desktop menu or a shell: where it finds and
// saves its settings, where recordings go, and its event log.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "gui_test_support.h"
#include "test_paths.h"

namespace {

using varnok::guitest::RunShell;

// The binary under test is the one built in the tests' binary directory, started as a separate
// process.
const std::string kProgram = std::string(VARNOK_BINARY_DIR) + "/varnok";
// Both addresses point at loopback, and AutoFilename=1 lets a recording start without asking for a
// name; the later tests rely on it for the recording lines.
const char* kLoopbackSettings = "[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\nAutoFilename=1\n";

// A missing file gives an empty string, because the failed stream yields an empty iterator range.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is created or truncated; a failed open is not reported.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// This is true for directories as well as files, for anything stat can reach.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A home, a working directory and a state folder, open to every user so the
// program can also run unprivileged in them.
struct Scene {
    std::string root, home, work;
    // If mkdtemp fails, root stays empty and every path below is built from an empty prefix; the
    // settings test checks for this. The 0777 mode lets the program write its log and recordings
    // even when it runs as another user.
    Scene() {
        char pattern[] = "/tmp/varnok-installed-XXXXXX";
        if (const char* made = mkdtemp(pattern)) root = made;
        home = root + "/home";
        work = root + "/work";
        RunShell("mkdir -p " + home + "/.config/varnok " + work + " && chmod -R 0777 " + root);
    }
    // The write bit is restored first because the read-only test leaves a 0555 folder, whose
    // contents rm could not remove otherwise.
    ~Scene() { RunShell("chmod -R u+w " + root + " && rm -rf " + root); }

    // Demo unsets XDG_STATE_HOME and sets HOME, so the expected log lives under the scene's own
    // home.
    std::string Log() const { return Read(home + "/.local/state/varnok/varnok.log"); }

    // Runs the offscreen demo for a second; returns stdout and stderr.
    struct Result {
        std::string out, err;
        int status;
    };
    // The shell changes into work, so only work/Varnok.INI counts as the working directory's file.
    // The XDG variables are removed so every lookup falls back to HOME. The prefix is placed
    // before timeout so a setpriv wraps the whole run. stderr goes to a file because RunShell
    // returns only stdout and the status, and timeout's own exit status replaces the program's if
    // it hangs.
    Result Demo(const std::string& arguments, const std::string& prefix = "") const {
        const std::string err = root + "/stderr.txt";
        auto [out, status] = RunShell("cd " + work + " && env -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME=" + home +
                                 " QT_QPA_PLATFORM=offscreen " + prefix + " timeout 60 " + kProgram + " " +
                                 arguments + " --demo-offscreen 1 --picture " + root + "/window.png 2>" + err);
        return {out, Read(err), status};
    }
};

// Each source ranks above the ones after it. Each losing location gets the same settings plus
// Colors=5, so it differs from the chosen file, and after the run it must still hold exactly that
// text.
TEST(InstalledProgram, SettingsComeFromTheCommandLineTheWorkingDirectoryOrTheUserConfiguration) {
    struct Case {
        const char* name;
        bool fileInWorkingDirectory;
        bool fileInUserConfiguration;
        bool commandLine;
        const char* source;  // as the start line names it
        const char* settingsFile;  // relative to the scene's root
        const char* recordingFolder;
    } cases[] = {
        {"--settings wins", true, true, true, "(--settings)", "other.ini", "home/Documents/Varnok/"},
        {"then the working directory", true, true, false, "(working directory)", "work/Varnok.INI", "work/"},
        {"then the user configuration", false, true, false, "(user configuration)", "home/.config/varnok/Varnok.INI",
         "home/Documents/Varnok/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        ASSERT_FALSE(s.root.empty());
        const std::string others = std::string(kLoopbackSettings) + "Colors=5\n";
        if (c.fileInWorkingDirectory) Write(s.work + "/Varnok.INI", others);
        if (c.fileInUserConfiguration) Write(s.home + "/.config/varnok/Varnok.INI", others);
        if (c.commandLine) Write(s.root + "/other.ini", others);
        const std::string chosen = s.root + "/" + c.settingsFile;
        Write(chosen, kLoopbackSettings);

        const auto r = s.Demo(c.commandLine ? "--settings " + chosen : "");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string log = s.Log();
        EXPECT_NE(log.find("[program] varnok "), std::string::npos) << log;
        // The start line names the chosen path followed by the source in parentheses, for example
        // "(working directory)".
        EXPECT_NE(log.find("started; settings " + chosen + " " + c.source), std::string::npos) << log;
        EXPECT_NE(log.find("[recording] started " + s.root + "/" + c.recordingFolder), std::string::npos) << log;
        EXPECT_NE(log.find(" exit, status 0"), std::string::npos) << log;
        EXPECT_NE(r.err.find("[program] varnok "), std::string::npos) << "the log goes to stderr too";
        EXPECT_NE(r.out.find("recording: " + s.root + "/" + c.recordingFolder), std::string::npos) << r.out;

        // The chosen file is written back in full at exit; the others are left alone.
        const std::string saved = Read(chosen);
        // AutoPulseLength never appears in the input, so finding it shows the whole settings set
        // was written out. Colors=0 where the losers hold 5 shows that the file written was the
        // chosen one.
        EXPECT_NE(saved.find("AutoPulseLength="), std::string::npos) << saved;
        EXPECT_NE(saved.find("Colors=0\n"), std::string::npos);
        for (const std::string& other :
             {s.work + "/Varnok.INI", s.home + "/.config/varnok/Varnok.INI", s.root + "/other.ini"})
            if (other != chosen && Exists(other)) {
                EXPECT_EQ(Read(other), others) << other;
            }
    }
}

// Write permission is taken from the folder but left on the file for its owner. The run must
// report the failure, name the folder, finish the demo, and leave the file's bytes unchanged.
TEST(InstalledProgram, AnUnwritableSettingsFolderIsReportedAndTheProgramRuns) {
    Scene s;
    const std::string folder = s.root + "/readonly";
    RunShell("mkdir -p " + folder);
    Write(folder + "/Varnok.INI", kLoopbackSettings);
    RunShell("chmod 0644 " + folder + "/Varnok.INI && chmod 0555 " + folder);
    // Root writes anywhere; the program then runs as nobody.
    const std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const auto r = s.Demo("--settings " + folder + "/Varnok.INI", prefix);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[settings] cannot save the settings"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    // The picture line appears only once the demo has finished its second and saved the window
    // picture.
    EXPECT_NE(r.out.find("picture: "), std::string::npos) << "the program ran its course: " << r.out;
    EXPECT_EQ(Read(folder + "/Varnok.INI"), kLoopbackSettings);
}

}  // namespace
