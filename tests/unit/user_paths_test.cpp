/*
 * Checks where settings, the event log and recordings are placed, using a UserEnvironment that
 * points into a temporary folder. A settings file is looked for on the command line, then in the
 * working directory, then under the XDG configuration home. The default recording folder depends
 * on which of these the settings came from. The tests also check that loading creates no folders,
 * that the first save creates them, and that a failed save is logged only once per run.
 */
#include "core/user_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/event_log.h"
#include "core/settings_file.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "tests/support/qgk_test_support.h"

namespace varnok {
namespace {

using namespace testing_qgk;

bool IsFolder(const std::string& path) {
    struct stat info {};
    // This returns false both for a missing path and for a path that is a plain file.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A home, a working directory and a configuration home inside one temporary folder.
struct Homes {
    TempDir root;
    UserEnvironment env;
    // Only home and work are created. XdgConfigHome stays unset, so each case can choose it.
    Homes() {
        env.Home = root.File("home");
        env.WorkingDirectory = root.File("work");
        EXPECT_TRUE(EnsureFolder(env.Home));
        EXPECT_TRUE(EnsureFolder(env.WorkingDirectory));
    }
};

TEST(SettingsLocation, CommandLineThenWorkingDirectoryThenUserConfiguration) {
    struct Case {
        const char* name;
        const char* commandLine;  // "" = not given
        bool fileInWorkingDirectory;
        const char* xdgConfigHome;  // relative to the root; "" = unset
        SettingsSource source;
        const char* expected;  // relative to the root
    } cases[] = {
        {"--settings wins over the working directory", "elsewhere/mine.ini", true, "", SettingsSource::CommandLine,
         "elsewhere/mine.ini"},
        {"the working directory's file when it exists", "", true, "xdg", SettingsSource::WorkingDirectory,
         "work/Varnok.INI"},
        {"else the configuration home", "", false, "xdg", SettingsSource::UserConfig, "xdg/varnok/Varnok.INI"},
        {"else ~/.config", "", false, "", SettingsSource::UserConfig, "home/.config/varnok/Varnok.INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        // A single newline is enough, because only the file's existence is tested.
        if (c.fileInWorkingDirectory) WriteBytes(h.root.File("work/Varnok.INI"), {'\n'});
        if (c.xdgConfigHome[0] != '\0') h.env.XdgConfigHome = h.root.File(c.xdgConfigHome);
        // A given command-line path is made absolute under the root, and an empty string means no
        // --settings.
        const std::string commandLine = c.commandLine[0] != '\0' ? h.root.File(c.commandLine) : std::string();
        const SettingsLocation where = ResolveSettingsLocation(commandLine, h.env);
        EXPECT_EQ(where.Source, c.source);
        EXPECT_EQ(where.Path, h.root.File(c.expected));
    }
}

TEST(SettingsLocation, XdgFoldersFollowTheBaseDirectoryRules) {
    UserEnvironment env;
    env.Home = "/home/surveyor";
    EXPECT_EQ(ConfigHome(env), "/home/surveyor/.config");
    EXPECT_EQ(EventLogPath(env), "/home/surveyor/.local/state/varnok/varnok.log");
    // A relative XDG_CONFIG_HOME is ignored and falls back to ~/.config. An absolute
    // XDG_STATE_HOME is used, with varnok/varnok.log appended.
    env.XdgConfigHome = "relative/ignored";
    env.XdgStateHome = "/var/tmp/state";
    EXPECT_EQ(ConfigHome(env), "/home/surveyor/.config");
    EXPECT_EQ(EventLogPath(env), "/var/tmp/state/varnok/varnok.log");
}

TEST(SettingsLocation, TheUserConfigurationFileIsMadeOnTheFirstSave) {
    Homes h;
    h.env.XdgConfigHome = h.root.File("xdg");
    const SettingsLocation where = ResolveSettingsLocation("", h.env);
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    // The load fails because no file exists yet, and it must not create xdg/varnok.
    EXPECT_FALSE(LoadSettingsFileAt(*state, where.Path));
    EXPECT_FALSE(IsFolder(h.root.File("xdg/varnok"))) << "loading makes nothing";

    // SaveSettings receives no path. The file is still expected at where.Path, the path handed to
    // the failed load, with text identical to FormatSettingsText.
    EXPECT_TRUE(SaveSettings(*state));
    const auto saved = ReadBytes(where.Path);
    const std::string text(saved.begin(), saved.end());
    EXPECT_EQ(text, FormatSettingsText(*state));
    // The next start finds it there.
    EXPECT_EQ(ResolveSettingsLocation("", h.env).Path, where.Path);
}

TEST(SettingsLocation, AnUnwritableFolderIsReportedOnceAndTheProgramGoesOn) {
    Homes h;
    // A plain file where the configuration folder should be: no one can create it, not even root.
    WriteBytes(h.root.File("blocked"), {'x'});
    // A plain file used as the configuration home makes every attempt to create the varnok folder
    // below it fail.
    h.env.XdgConfigHome = h.root.File("blocked");
    const SettingsLocation where = ResolveSettingsLocation("", h.env);

    EventLogCapture log;
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    LoadSettingsFileAt(*state, where.Path);
    state->settings.Colors = 4;
    EXPECT_FALSE(SaveSettings(*state));
    EXPECT_FALSE(SaveSettings(*state));
    // The expected log line contains both the message and the blocked path.
    const std::string line = log.WaitForLine({"[settings] cannot save the settings", h.root.File("blocked")});
    EXPECT_NE(line, "") << "no message for the failed save";
    EXPECT_EQ(state->settings.Colors, 4) << "the settings stay in memory";

    state->settings.Colors = 5;
    // A third failed save, after another change, must not add a second report.
    EXPECT_FALSE(SaveSettings(*state));
    int reported = 0;
    for (const std::string& l : log.Lines())
        if (l.find("cannot save the settings") != std::string::npos) ++reported;
    EXPECT_EQ(reported, 1) << "one message per run, not one per menu command";
}

TEST(RecordingFolder, TheWorkingDirectoryOnlyWhenTheSettingsComeFromThereAndItIsUsable) {
    struct Case {
        const char* name;
        SettingsSource source;
        bool rootAsWorkingDirectory;
        const char* userDirs;  // user-dirs.dirs text; "" = none
        const char* expected;  // relative to the root; "/" prefix: absolute
    } cases[] = {
        {"working-directory settings keep recordings beside them", SettingsSource::WorkingDirectory, false, "",
         "work"},
        {"a desktop start goes to ~/Documents/Varnok", SettingsSource::UserConfig, false, "", "home/Documents/Varnok"},
        {"--settings too", SettingsSource::CommandLine, false, "", "home/Documents/Varnok"},
        {"never the root folder", SettingsSource::WorkingDirectory, true, "", "home/Documents/Varnok"},
        {"the XDG documents folder when named", SettingsSource::UserConfig, false,
         "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "home/Dokumente/Varnok"},
        {"a documents folder equal to home is no documents folder", SettingsSource::UserConfig, false,
         "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "home/Documents/Varnok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        if (c.rootAsWorkingDirectory) h.env.WorkingDirectory = std::string(1, '/');  // a move: GCC 12 misreads the char* assignment (-Wrestrict)
        // The user-dirs.dirs file goes into home/.config. $HOME in its value expands to env.Home.
        // A value of "$HOME/" names home itself, so the Documents default is used instead.
        if (c.userDirs[0] != '\0') {
            const std::string text = c.userDirs;
            ASSERT_TRUE(EnsureFolder(h.root.File("home/.config")));
            WriteBytes(h.root.File("home/.config/user-dirs.dirs"), std::vector<uint8_t>(text.begin(), text.end()));
        }
        SettingsLocation settings;
        settings.Source = c.source;
        // DefaultRecordingFolder reads only Source from the settings location, and the Path stays
        // empty.
        EXPECT_EQ(DefaultRecordingFolder(settings, h.env), h.root.File(c.expected));
    }
}

TEST(RecordingFolder, EnsureFolderMakesParentsAndRefusesAFileInTheWay) {
    TempDir root;
    EXPECT_TRUE(EnsureFolder(root.File("a/b/c")));
    EXPECT_TRUE(IsFolder(root.File("a/b/c")));
    // A trailing slash on a folder that already exists still succeeds.
    EXPECT_TRUE(EnsureFolder(root.File("a/b/c/")));
    WriteBytes(root.File("file"), {'x'});
    std::string error;
    // A plain file partway along the path makes creation fail, and the error text names the
    // requested path.
    EXPECT_FALSE(EnsureFolder(root.File("file/sub"), &error));
    EXPECT_NE(error.find(root.File("file/sub")), std::string::npos) << error;
    EXPECT_FALSE(EnsureFolder(root.File("file"), &error));
    EXPECT_EQ(ParentFolder("a/b/c.ini"), "a/b");
    // A path with no slash has "." as its parent. A file directly under the root has "/".
    EXPECT_EQ(ParentFolder("c.ini"), ".");
    EXPECT_EQ(ParentFolder("/c.ini"), "/");
}

}  // namespace
}  // namespace varnok
