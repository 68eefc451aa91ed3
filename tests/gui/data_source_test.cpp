/*
 * Exercises the switch between live sonar data and playback of a recorded file through the full
 * GUI harness. A suite fixture records five simulator pings once, counts the records the way
 * playback reads them, and every test reuses that copy. Tests hand the file to the program through
 * queued dialog answers or the command line. Most then call Stop() on the PlaybackDriver and
 * advance it with RunTurn, so each record plays under the test's control. They check restored
 * settings, turn kinds, seeking, pacing, command-line runs, copying, shutdown and the UDP output
 * socket.
 */
#include <QAction>
#include <filesystem>

#include "gui_test_support.h"
#include "engine/playback.h"
#include "ui/child_windows.h"
#include "engine/recorder.h"
#include "formats/s7b_output.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include <sys/stat.h>
#include "ui/menus.h"
#include "ui/playback_driver.h"
#include "ui/playback_window.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/s7b.h"

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::WaitUntil;
using Kind = PlaybackDriver::Turn::Kind;

// Records `pings` live pings from the simulator with `settings` and returns the
// file, copied into `folder`.
std::string RecordFromSimulator(const std::string& settings, int pings, const std::string& folder) {
    GuiRun run("DisplayType=0\nAutoFilename=1\nProfilePointDetection=0\n" + settings, true);
    run.Start();
    // Without a first ping within 20 s, the empty result makes SetUp fail every test with a clear
    // message instead of recording nothing.
    if (!run.WaitForPings(1, 20000)) return {};
    std::string name;
    // The recorder picks its own file name when recording starts, so the name is read back under
    // the same lock to copy the file after the stop.
    run.Locked([&](SonarState& s) {
        StartRecording(s);
        return name = s.recording.recorder.RecordingFileName;
    });
    const long start = run.PingsDecoded();
    // With pings 5 and a start count of 40, the wait ends at 46 decoded pings. A timeout is not
    // checked here; a short file is caught by SetUp's check for at least five records.
    WaitUntil([&] { return run.PingsDecoded() >= start + pings + 1; }, 20000);
    // Stop exactly after `pings` records: the pipeline writes one per decoded ping.
    run.Locked([&](SonarState& s) {
        StopRecording(s, StopCause::User);
        return 0;
    });
    // The copy lives in the suite's temporary folder, which TearDownTestSuite removes.
    // overwrite_existing keeps a rerun from failing on a leftover file.
    const std::string copy = folder + "/" + std::filesystem::path(name).filename().string();
    std::filesystem::copy_file(name, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// Records in a file, as playback reads them.
int CountRecords(const std::string& path) {
    auto state = std::make_unique<SonarState>();
    // Returns -1 for a file playback cannot open, which SetUp's ASSERT_GE then rejects.
    if (!OpenPlaybackFile(*state, path)) return -1;
    int records = 0;
    while (ReadOneRecord(*state).read == RecordRead::Play) ++records;
    return records;
}

class DataSource : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the slow simulator recording is made a single time and
    // shared by all tests.
    static void SetUpTestSuite() {
        folder_ = guitest::MakeTempDir();
        recording_ = RecordFromSimulator("Gain=12\nRange=4\nSoundVelocityMeters=1450.0\n", 5, folder_);
        // A failed recording leaves records_ at 0 instead of opening an empty path.
        records_ = recording_.empty() ? 0 : CountRecords(recording_);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body, so no test runs against a missing or
        // short recording.
        ASSERT_FALSE(recording_.empty()) << "no recording from the simulator";
        ASSERT_GE(records_, 5);
    }

    static std::string folder_, recording_;
    static int records_;
};
std::string DataSource::folder_, DataSource::recording_;
int DataSource::records_ = 0;

TEST_F(DataSource, FileToHeadRestoresTheLiveGainRangeAndSoundVelocity) {
    // These live values differ from those the recording was made with (gain 12, range 4, 1450
    // m/s), so each value read shows which source it came from.
    GuiRun run("Gain=7\nRange=6\nSoundVelocityMeters=1480.0\nDisplayType=0\n");
    run.Start();
    // This queued answer is what the open-file dialog returns when Data From File asks for a name.
    run.openAnswers.push_back({recording_});
    run.window->RunCommand(2);  // Data From File
    // Waiting for two played records makes sure the file's own settings have reached the state
    // before they are read.
    ASSERT_TRUE(WaitUntil([&] { return run.window->playback().RecordsPlayed() >= 2; }, 10000));
    struct Values {
        int gain, range;
        float soundVelocity;
    };
    auto values = [&] {
        return run.Locked([](SonarState& s) {
            return Values{s.settings.Gain, s.settings.Range, s.settings.SoundVelocityMeters};
        });
    };
    const Values played = values();
    EXPECT_EQ(played.gain, 12);
    EXPECT_EQ(played.range, 4);
    EXPECT_FLOAT_EQ(played.soundVelocity, 1450.0f);
    // The settings file keeps the live values while a file plays.
    EXPECT_NE(run.SettingsText().find("Gain=7\n"), std::string::npos);

    // Back on the head, the values kept in the settings file (7, 6, 1480) return, and playback
    // stops with its window hidden.
    run.window->RunCommand(1);  // Data From Head
    const Values live = values();
    EXPECT_EQ(live.gain, 7);
    EXPECT_EQ(live.range, 6);
    EXPECT_FLOAT_EQ(live.soundVelocity, 1480.0f);
    EXPECT_FALSE(run.window->playback().Running());
    EXPECT_FALSE(run.window->children().IsShown(ChildWindow::Playback));
}

TEST_F(DataSource, ThePlaybackDriverPlaysWrapsSkipsTheFirstRecordOnceAndWaitsWhileHeld) {
    GuiRun run("RunMode=1\nDisplayType=0\nRealtimePlayback=0\nPlaybackDelay=0\n");
    run.openAnswers.push_back({recording_});
    run.Start();
    PlaybackDriver& driver = run.window->playback();
    driver.Stop();  // turn by turn from here, from the first record
    // Reopening under the lock rewinds to the first record, whatever the driver played between
    // Start and Stop.
    ASSERT_TRUE(run.Locked([](SonarState& s) { return OpenPlaybackFile(s, recording_); }));
    const int before = driver.RecordsPlayed();
    std::vector<Kind> kinds;
    for (int i = 0; i < records_ + 3; ++i) kinds.push_back(driver.RunTurn().kind);
    std::vector<Kind> expected(size_t(records_), Kind::Played);
    // With five records, the eight turns are five Played, one EndOfFile, one Skipped for the first
    // record after the wrap, and Played again.
    expected.insert(expected.end(), {Kind::EndOfFile, Kind::Skipped, Kind::Played});
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(run.state->recording.playback.EndOfFileCount, 1);

    run.state->Hold = 1;
    // A held turn reads nothing and asks to be polled again after kHoldPollMs.
    const PlaybackDriver::Turn held = driver.RunTurn();
    EXPECT_EQ(held.kind, Kind::Held);
    EXPECT_EQ(held.nextMs, kHoldPollMs);
    // Only Played turns count: every record plus the one played after the skip, hence records_ +
    // 1.
    EXPECT_EQ(driver.RecordsPlayed() - before, records_ + 1);
}

// A click on the position bar moves the file to the place clicked; with Hold
// pressed the record there is read at once through the program's playback.
TEST_F(DataSource, APositionClickMovesTheFileAndWithHoldReadsTheNewPlace) {
    GuiRun run("RunMode=1\nDisplayType=0\nRealtimePlayback=0\nPlaybackDelay=0\nAvgFilter=0\n");
    run.openAnswers.push_back({recording_});
    run.Start();
    PlaybackDriver& driver = run.window->playback();
    driver.Stop();
    auto* window = run.window->findChild<PlaybackWindow*>();
    ASSERT_NE(window, nullptr);
    const ClientRect client = window->Client();
    // The bar leaves 15 pixels at each end. With Left 0 and Right 530, the click lands at 15 + 500
    // * 6 / 10 = 315.
    const int x = client.Left + 15 + (client.Right - client.Left - 30) * 6 / 10;  // 60 %
    const auto position = [&] { return run.Locked([](SonarState& s) { return s.recording.playback.Position; }); };
    const int64_t size = run.Locked([](SonarState& s) { return s.recording.playback.FileSize; });
    // The average record size serves as a tolerance, since the move may land on the start of the
    // record before the clicked place.
    const int64_t record = size / records_;

    // Playing: the file moves, nothing is read until the next turn.
    int played = driver.RecordsPlayed();
    window->Click(x, client.Top + 65);
    EXPECT_EQ(driver.RecordsPlayed(), played);
    EXPECT_GE(position(), size * 6 / 10 - record);
    EXPECT_EQ(driver.RunTurn().kind, Kind::Played);

    // Held: the record at the new place is read and shown at once.
    driver.RunTurn();
    run.state->Hold = 1;
    played = driver.RecordsPlayed();
    window->Click(x, client.Top + 65);
    // The held click reads exactly one record at once, and the position stays before the end of
    // the file.
    EXPECT_EQ(driver.RecordsPlayed(), played + 1);
    EXPECT_GE(position(), size * 6 / 10 - record);
    EXPECT_LT(position(), size);
    // While still held, the following turn reads nothing.
    EXPECT_EQ(driver.RunTurn().kind, Kind::Held);
}

TEST_F(DataSource, PlaybackIsPacedByTheTimerInterval) {
    GuiRun run("RunMode=1\nDisplayType=0\nRealtimePlayback=0\nPlaybackDelay=120\n");
    run.openAnswers.push_back({recording_});
    run.Start();
    PlaybackDriver& driver = run.window->playback();
    driver.Stop();
    // Without real-time playback, the next turn waits PlaybackDelay, here 120 ms.
    EXPECT_EQ(driver.RunTurn().nextMs, 120);
    // Real time: the recorded period less the time detection and rendering took.
    run.Locked([](SonarState& s) {
        s.settings.RealtimePlayback = 1;
        return 0;
    });
    const PlaybackDriver::Turn turn = driver.RunTurn();
    // The expected delay is taken from PlaybackPacingMs after the turn. The test thus checks that
    // the driver uses it and that it stays between 0 and kRealtimeSleepLimitMs.
    const int expected = run.Locked([](SonarState& s) { return PlaybackPacingMs(s); });
    EXPECT_EQ(turn.nextMs, expected);
    EXPECT_GE(turn.nextMs, 0);
    EXPECT_LT(turn.nextMs, kRealtimeSleepLimitMs);
}

TEST_F(DataSource, AFileOnTheCommandLineIsPlayedOnceAndEndsTheProgram) {
    GuiRun run("DisplayType=0\nRealtimePlayback=0\n");
    // The recording's path is passed as the program's command line.
    run.Start(recording_);
    EXPECT_TRUE(run.Locked([](SonarState& s) { return s.conversion.Batch.CommandLineMode; }));
    EXPECT_TRUE(run.window->isMinimized());
    // The program hides its window by itself once the file has played; 15 s bounds the wait.
    EXPECT_TRUE(WaitUntil([&] { return !run.window->isVisible(); }, 15000));
    // Each record is played exactly once, with no wrap to the start.
    EXPECT_EQ(run.window->playback().RecordsPlayed(), records_);
    // The next start begins with the file as the data source.
    EXPECT_NE(run.SettingsText().find("RunMode=1\n"), std::string::npos);
}

TEST_F(DataSource, AFaultyCommandLineEndsTheProgramAtOnce) {
    const std::string notQgk = folder_ + "/notes.qgk";
    // The temporary stream is closed at the end of this statement, so the file holds its text
    // before any run starts.
    std::ofstream(notQgk) << "not a recording";
    // Three faulty lines: a .qgk file that holds text, a .qgk name that does not exist followed by
    // /p, and a name with another extension.
    for (const std::string& line : {notQgk, folder_ + "/missing.qgk /p", folder_ + "/notes.txt"}) {
        SCOPED_TRACE(line);
        GuiRun run;
        run.Start(line);
        // Each run must close within 3 s without playing a record.
        EXPECT_TRUE(WaitUntil([&] { return !run.window->isVisible(); }, 3000));
        EXPECT_EQ(run.window->playback().RecordsPlayed(), 0);
    }
}

// The extension in upper case, as varnok-convert and the guide take it; a
// conversion does not make the file the next start's data source.
TEST_F(DataSource, AnUpperCaseNameIsConvertedAndTheSettingsStayAsTheyWere) {
    const std::string upper = folder_ + "/LINE1.QGK";
    std::filesystem::copy_file(recording_, upper, std::filesystem::copy_options::overwrite_existing);
    GuiRun run;
    // Read before Start, so the comparison after close covers everything the conversion run wrote.
    const std::string before = run.SettingsText();
    run.Start(upper + " /p");
    EXPECT_TRUE(WaitUntil([&] { return !run.window->isVisible(); }, 15000));
    EXPECT_EQ(run.window->playback().RecordsPlayed(), records_);
    // The /p run writes an S7P file beside the input, named with the lower-case base name.
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/line1.S7P"));
    // Closing writes the settings, which must equal the text read before the run.
    run.window->close();
    EXPECT_EQ(run.SettingsText(), before);
}

TEST_F(DataSource, CopyingDuringPlaybackWritesTheRecordsAndTheMenuFollows) {
    GuiRun run("RunMode=1\nDisplayType=0\nRealtimePlayback=0\n");
    run.openAnswers.push_back({recording_});
    run.Start();
    run.window->playback().Stop();
    const std::string copy = run.dir + "/copy.qgk";
    // This is the answer for the save dialog that Copy Start opens.
    run.saveAnswers.push_back(copy);
    // Command 16 toggles copying, and its menu text tells which state is current.
    run.window->RunCommand(16);
    EXPECT_EQ(run.window->menus().Action(16)->text(), QString("&Copy Stop..."));
    // Three turns play three records, each also written into the copy.
    for (int i = 0; i < 3; ++i) run.window->playback().RunTurn();
    run.window->RunCommand(16);
    EXPECT_EQ(run.window->menus().Action(16)->text(), QString("&Copy Start..."));
    ASSERT_FALSE(run.Messages().empty());
    EXPECT_EQ(run.Messages().back().caption, "Close Copy File");
    // Three copied records make the file larger than 3 * 7168 bytes.
    EXPECT_GT(std::filesystem::file_size(copy), 3u * 7168u);
}

// Exit in playback: the copy, the playback file and the S7P and S7B files are
// closed and the settings are written; the head is never contacted.
TEST_F(DataSource, ExitInPlaybackClosesTheCopyTheFileAndTheOutputs) {
    GuiRun run("RunMode=1\nDisplayType=0\nRealtimePlayback=0\nDisplayGain=50\n", true);
    run.openAnswers.push_back({recording_});
    run.Start();
    run.window->playback().Stop();
    run.saveAnswers.push_back(run.dir + "/copy.qgk");
    run.window->RunCommand(16);  // Copy Start
    // Both output files are opened directly under the lock, beside the copy started by the menu
    // command.
    ASSERT_TRUE(run.Locked([&](SonarState& s) {
        return OpenS7pFile(s, run.dir + "/exit.s7p") && OpenS7bFile(s, run.dir + "/exit.s7b");
    }));
    for (int i = 0; i < 2; ++i) run.window->playback().RunTurn();
    guitest::Key(run.window.get(), Qt::Key_F6);  // DisplayGain 51, written at exit

    run.window->RunCommand(18);  // Exit
    const SonarState& s = *run.state;
    EXPECT_FALSE(s.recording.playback.Copying);
    EXPECT_FALSE(s.recording.playback.CopyFile.IsOpen());
    EXPECT_FALSE(s.recording.playback.PlaybackFile.IsOpen());
    EXPECT_FALSE(s.outputs.s7p.Open);
    EXPECT_FALSE(s.outputs.s7b.Open);
    EXPECT_NE(run.SettingsText().find("DisplayGain=51\n"), std::string::npos);
    // Two turns wrote two records, so the closed copy exceeds 2 * 7168 bytes.
    EXPECT_GT(std::filesystem::file_size(run.dir + "/copy.qgk"), 2u * 7168u);
    // The simulator saw no connection during the whole run, since the program started in playback
    // and was never switched to the head.
    EXPECT_EQ(run.sim->GetTraffic().connections, 0);
}

// Each switch of the data source closes and reopens the output socket.
TEST_F(DataSource, SwitchingTheDataSourceReopensTheOutputSocket) {
    GuiRun run("RunMode=1\n");
    run.Start();
    // The inode identifies the socket itself: a new socket gets a new inode even when the system
    // hands out the same descriptor number. The value 0 stands for no open channel or a failed
    // fstat.
    const auto inode = [&] {
        const int fd = run.Locked([](SonarState& st) { return UdpChannelFd(st); });
        struct stat info {};
        return fd >= 0 && ::fstat(fd, &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t file = inode();
    ASSERT_NE(file, ino_t(0));
    run.window->RunCommand(1);  // Head
    const ino_t head = inode();
    EXPECT_NE(head, ino_t(0));
    // The head's socket differs from the file's, and switching back to the file opens yet another
    // one.
    EXPECT_NE(head, file);
    run.window->RunCommand(2);  // File
    EXPECT_NE(inode(), head);
    EXPECT_NE(inode(), ino_t(0));
}

}  // namespace
}  // namespace varnok
