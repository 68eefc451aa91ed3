/*
 * Drives the main window through its menu commands and checks that the sonar state, the menu check
 * marks and enabled items, the window title and the settings file agree after each one. Each test
 * builds a GuiRun from settings text, calls Start, issues commands with RunCommand and reads the
 * shared SonarState only through run.Locked, so the engine never changes it mid-read. Two helpers
 * support this: one answers a modal dialog from a polling timer, and one identifies the output
 * socket by its inode rather than by its descriptor number. The last test checks that the menus
 * follow state that changed without any menu command running.
 */
#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>
#include <sys/stat.h>

#include "tests/support/control_test_support.h"
#include "engine/data_source.h"
#include "engine/external_control.h"
#include "imaging/display_tables.h"
#include "gui_test_support.h"
#include "formats/s7b_output.h"
#include "formats/s7p_output.h"
#include "engine/udp_output.h"
#include "ui/main_panel.h"
#include "ui/menus.h"
#include "ui/video_window.h"
#include "engine/outputs/s7p.h"
#include "engine/outputs/s7b.h"

namespace varnok {
namespace {

using guitest::GuiRun;

// Answers the next modal dialog once it is open.
void AnswerDialog(const std::function<void(QWidget&)>& answer) {
    // The timer is allocated on the heap and started before the caller opens the dialog, because
    // it has to outlive this function and fire inside the dialog's own event loop. Every 10 ms it
    // checks for a modal widget and does nothing until one is active.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        // The timer is stopped first so the answer runs only once. deleteLater defers freeing the
        // timer until control returns to an event loop, so it is not destroyed while its own
        // timeout signal is still being delivered.
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start();
}

// Identity of the output socket: a reopened socket is another file, even when
// it gets the same descriptor number.
ino_t OutputSocketInode(GuiRun& run) {
    // The descriptor is read under the state lock. A negative descriptor or a failing fstat yields
    // inode 0, which the tests treat as no socket.
    const int fd = run.Locked([](SonarState& s) { return UdpChannelFd(s); });
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

TEST(MainWindow, OpensWithItsTitleAtItsDefaultSizeAndCanBeResized) {
    GuiRun run;
    run.window->show();
    QApplication::processEvents();
    EXPECT_EQ(run.window->windowTitle(), QString("Varnok Multibeam Sonar"));
    // The default outer size is expected to be exactly 1034 by 778. The minimum/maximum
    // comparisons only prove that the window can be resized in both directions.
    EXPECT_EQ(run.window->width(), 1034);
    EXPECT_EQ(run.window->height(), 778);
    EXPECT_LT(run.window->minimumSize().width(), run.window->maximumSize().width());
    EXPECT_LT(run.window->minimumSize().height(), run.window->maximumSize().height());
    // The menu bar must be drawn inside the window, not handed to a native platform bar, and it
    // must take up real height.
    EXPECT_FALSE(run.window->menuBar()->isNativeMenuBar());
    EXPECT_GT(run.window->menuBar()->height(), 0);
}

// Every radio group: the command moves the check mark to its item, sets the
// setting and writes it to the settings file at once.
TEST(MainWindow, RadioCommandsMoveTheirCheckMarkAndWriteTheSetting) {
    // Each case gives a radio command id, the inclusive id range first..last of its group, the
    // settings key, the value the command must set and a getter for that setting.
    struct Case {
        int id, first, last;
        const char* key;
        int expected;
        std::function<int(const SonarState&)> value;
    };
    const Case cases[] = {
        {83, 80, 88, "Colors", 3, [](const SonarState& s) { return s.settings.Colors; }},
        {211, 210, 212, "Units", 1, [](const SonarState& s) { return s.settings.Units; }},
        {221, 220, 221, "AutoFilenameType", 1, [](const SonarState& s) { return s.settings.AutoFilenameType; }},
        {774, 770, 775, "SectorSize", 4, [](const SonarState& s) { return s.settings.SectorSize; }},
        {751, 751, 753, "ProcessingMode", 1, [](const SonarState& s) { return s.settings.ProcessingMode; }},
        {762, 760, 762, "StepSize", 2, [](const SonarState& s) { return s.settings.StepSize; }},
        {514, 510, 534, "AvgFilterIndex", 5, [](const SonarState& s) { return s.settings.AvgFilterIndex; }},
        {510, 510, 534, "AvgFilter", 0, [](const SonarState& s) { return s.settings.AvgFilter; }},
        {570, 570, 571, "ProfileGrid", 0, [](const SonarState& s) { return s.settings.ProfileGrid; }},
        {401, 400, 404, "DisplayType", 1, [](const SonarState& s) { return s.settings.DisplayType; }},
    };
    // RunMode=1 starts with the file as the data source, so no head is needed.
    GuiRun run("RunMode=1\n");
    run.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        run.window->RunCommand(c.id);
        EXPECT_EQ(run.Locked([&](SonarState& s) { return c.value(s); }), c.expected);
        // Only radio items inside the group's range are checked, and only the commanded id may
        // carry the mark. For Colors, command 83 scans items 80 to 88 and expects just 83 to be
        // checked.
        for (const auto& [id, item] : run.window->menus().Items()) {
            if (id >= c.first && id <= c.last && item.kind == MenuKind::Radio) {
                EXPECT_EQ(item.action->isChecked(), id == c.id) << id;
            }
        }
        // The line must already be in the settings file right after the command. The trailing
        // newline stops Colors=3 from matching a longer value such as Colors=30.
        EXPECT_NE(run.SettingsText().find(std::string(c.key) + "=" + std::to_string(c.expected) + "\n"),
                  std::string::npos);
    }
}

TEST(MainWindow, TogglesFlipTheirSettingAndCheckMark) {
    struct Case {
        int id;
        const char* key;
        std::function<int(const SonarState&)> value;
    };
    const Case cases[] = {
        {206, "Grid", [](const SonarState& s) { return s.settings.Grid; }},
        {659, "GainEqualization", [](const SonarState& s) { return s.settings.GainEqualization; }},
        {690, "SignalLevel", [](const SonarState& s) { return s.settings.SignalLevel; }},
        {618, "DisplaySwathCoverage", [](const SonarState& s) { return s.settings.DisplaySwathCoverage; }},
        {14, "RealtimePlayback", [](const SonarState& s) { return s.settings.RealtimePlayback; }},
    };
    GuiRun run("RunMode=1\n");
    run.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The value is read before and after the command, so the test passes whichever default the
        // setting had. Requiring after == 1 - before assumes the setting is 0 or 1.
        const int before = run.Locked([&](SonarState& s) { return c.value(s); });
        run.window->RunCommand(c.id);
        const int after = run.Locked([&](SonarState& s) { return c.value(s); });
        EXPECT_EQ(after, 1 - before);
        // The check mark follows the new value: it is checked exactly when the setting became 1.
        EXPECT_EQ(run.window->menus().Action(c.id)->isChecked(), after == 1);
        EXPECT_NE(run.SettingsText().find(std::string(c.key) + "=" + std::to_string(after) + "\n"), std::string::npos);
    }
}

TEST(MainWindow, ProfileModeTakesAveragingDownToSevenShotsAndGreysTheLongerOnes) {
    // The run starts with DisplayType=0 and 15-shot averaging on, so the switch to Profile has an
    // index to reduce.
    GuiRun run("RunMode=1\nDisplayType=0\nAvgFilter=1\nAvgFilterIndex=15\n");
    run.Start();
    Menus& m = run.window->menus();
    ASSERT_TRUE(m.ActionNamed("15 Shot")->isChecked());
    run.window->RunCommand(403);  // Profile
    // Profile caps averaging at 7 shots: the index drops from 15 to 7 and the radio mark moves
    // with it.
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.AvgFilterIndex; }), 7);
    EXPECT_TRUE(m.ActionNamed("7 Shot")->isChecked());
    EXPECT_FALSE(m.ActionNamed("15 Shot")->isChecked());
    // The choices longer than 7 shots are greyed and 5 Shot stays available. In Profile, Roll
    // Correction is enabled and Remove Background is greyed.
    for (const char* item : {"9 Shot", "15 Shot", "25 Shot"}) EXPECT_FALSE(m.ActionNamed(item)->isEnabled()) << item;
    EXPECT_TRUE(m.ActionNamed("5 Shot")->isEnabled());
    EXPECT_TRUE(m.ActionNamed("Roll Correction")->isEnabled());
    EXPECT_FALSE(m.ActionNamed("Remove Background")->isEnabled());

    // In Perspective the longer choices come back, but the index stays at 7: leaving Profile does
    // not restore 15.
    run.window->RunCommand(402);  // Perspective
    for (const char* item : {"9 Shot", "15 Shot", "25 Shot"}) EXPECT_TRUE(m.ActionNamed(item)->isEnabled()) << item;
    EXPECT_FALSE(m.ActionNamed("Roll Correction")->isEnabled());
    EXPECT_TRUE(m.ActionNamed("7 Shot")->isChecked());
}

TEST(MainWindow, EachDataSourceEnablesItsOwnCommands) {
    GuiRun run("RunMode=1\n");
    run.Start();
    Menus& m = run.window->menus();
    struct Item {
        const char* name;
        bool inFile;
    };
    // inFile is true for items that must be enabled while a file is the data source. Head-only
    // items must be the reverse.
    const Item items[] = {{"Playback File...", true},
                          {"Copy Start...", true},
                          {"Convert .QGK Sonar File(s) To .S7P Format...", true},
                          {"Use Realtime Playback Speed", true},
                          {"Record Start...", false},
                          {"Com Ports", false},
                          {"Up", false},
                          {"GPS Clock Diagnostics", false},
                          {"Sound Velocity...", true}};
    for (const Item& i : items) EXPECT_EQ(m.ActionNamed(i.name)->isEnabled(), i.inFile) << i.name;
    // With the file as the source the title carries the file name, here the No File placeholder,
    // and command 2 holds the radio mark.
    EXPECT_EQ(run.window->windowTitle(), QString("Varnok Multibeam Sonar - [No File]"));
    EXPECT_TRUE(m.Action(2)->isChecked());

    run.window->RunCommand(1);  // Data From Head
    for (const Item& i : items) {
        // After the switch to the head, Sound Velocity... is left out, so its enabled state under
        // the head source is not asserted.
        if (std::string(i.name) != "Sound Velocity...") {
            EXPECT_EQ(m.ActionNamed(i.name)->isEnabled(), !i.inFile) << i.name;
        }
    }
    EXPECT_EQ(run.window->windowTitle(), QString("Varnok Multibeam Sonar"));
    EXPECT_TRUE(m.Action(1)->isChecked());
    EXPECT_FALSE(m.Action(2)->isChecked());
    // Choosing the head writes RunMode=0 to the settings file at once.
    EXPECT_NE(run.SettingsText().find("RunMode=0\n"), std::string::npos);
}

TEST(MainWindow, StartingWithTheFileAsSourceAsksForAFileAndNeverContactsTheHead) {
    headsim::Config config;
    // Port 0 lets the simulator choose its port. Start returns that port and the test writes it
    // into the link settings.
    config.port = 0;
    headsim::Simulator sim(config);
    const uint16_t port = sim.Start();
    GuiRun run("RunMode=1\n");
    run.Locked([&](SonarState& s) { return s.link.SonarPort = port; });
    int dialogs = 0;
    run.Locked([&](SonarState& s) {
        // OpenFiles is replaced so the open-file request is counted and answered with an empty
        // list, with no real dialog to block on.
        s.host.OpenFiles = [&dialogs](const std::string& title, const std::string&) {
            EXPECT_EQ(title, "Open a Sonar File For Playback");
            ++dialogs;
            return std::vector<std::string>{};
        };
        return 0;
    });
    run.Start();
    // 1.5 s of event processing gives any acquisition that was started by mistake time to connect.
    // Zero connections and a stopped acquisition show that the head was never contacted.
    guitest::Pump(1500);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(sim.GetTraffic().connections, 0);
    EXPECT_FALSE(run.state->link.AcquisitionRunning.load());
    sim.Stop();
}

// A new output address closes and reopens the output socket, in playback as
// well as live, and never touches the head link.
TEST(MainWindow, AnOutputAddressChangeReopensTheOutputSocketWithoutTouchingTheHeadLink) {
    // The test runs twice, first with file playback (1) and then live (0), each time with a fresh
    // GuiRun.
    for (const int runMode : {1, 0}) {
        SCOPED_TRACE(runMode);
        GuiRun run("RunMode=" + std::to_string(runMode) + "\n", true);
        // "none" is no address: nothing is sent before the change.
        run.Locked([](SonarState& s) { return s.settings.IPAddress_Output1 = "none"; });
        run.Start();
        if (runMode == 0) {
            // In live mode the test waits for two pings, so the head link is up before its
            // connections are counted.
            ASSERT_TRUE(run.WaitForPings(2, 20000));
        }
        const int connections = run.sim->GetTraffic().connections;
        // The inode, not the descriptor number, tells a reopened socket from the old one. The
        // output socket must exist even while its address is none.
        const ino_t before = OutputSocketInode(run);
        ASSERT_NE(before, ino_t(0));
        DatagramPeer peer;
        EXPECT_FALSE(run.Locked([&](SonarState& s) { return OutputDestination(s, peer); }));

        // The answer is armed before the command because RunCommand(205) blocks inside the modal
        // dialog until the timer fills in the address and clicks ok.
        AnswerDialog([](QWidget& dialog) {
            dialog.findChild<QLineEdit*>("outputAddress")->setText("127.0.0.1");
            dialog.findChild<QAbstractButton*>("ok")->click();
        });
        run.window->RunCommand(205);  // IP Address...

        const ino_t after = OutputSocketInode(run);
        EXPECT_NE(after, ino_t(0));
        EXPECT_NE(after, before) << "the socket was not reopened";
        ASSERT_TRUE(run.Locked([&](SonarState& s) { return OutputDestination(s, peer); }));
        EXPECT_EQ(FormatIPv4Address(peer.Address), "127.0.0.1");
        EXPECT_NE(run.SettingsText().find("IPAddress_Output1=127.0.0.1\n"), std::string::npos);
        EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.IPAddress_Sonar1; }), "127.0.0.1");
        // 300 ms of events gives any reconnect time to show up in the simulator's connection
        // count, which must not change.
        guitest::Pump(300);
        EXPECT_EQ(run.sim->GetTraffic().connections, connections) << "the head link was touched";
        // Acquisition runs only in live mode, and there it must survive the change while pings
        // keep arriving.
        EXPECT_EQ(run.state->link.AcquisitionRunning.load() != 0, runMode == 0);
        if (runMode == 0) {
            EXPECT_TRUE(run.WaitForPings(2, 5000));
        }
    }
}

// Exit in live operation: the head link, the recording, the S7P and S7B files
// and the camera window are closed, and the settings changed with keys (which
// are written with the next command or at exit) reach the settings file.
// Record Stop while pings arrive: a title the acquisition thread queued for
// the last recorded ping arrives after the stop and must not bring back
// "Recording to ..."; the title and the logging status show the recorder's state.
TEST(MainWindow, RecordStopWhilePingsArriveLeavesTheTitleOfTheStoppedRecorder) {
    // AutoFilename=1 lets Record Start pick a file name itself, so no file dialog holds the test.
    GuiRun run("DisplayType=0\nAutoFilename=1\nDataOutputType=0\n", true);
    run.Start();
    ASSERT_TRUE(run.WaitForPings(2, 20000));
    // The start and stop are repeated three times on the same run, and each round checks the title
    // and the logging text again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        run.window->RunCommand(15);  // Record Start
        ASSERT_TRUE(run.Locked([](SonarState& s) { return s.recording.recorder.RecordingOn; }));
        // Without turning the event loop, let a ping be recorded: its title
        // update is then waiting in the queue.
        const long recorded = run.PingsDecoded();
        // The loop sleeps instead of turning the event loop, so pings are decoded and recorded
        // while their queued title updates stay undelivered. The 20 s bound keeps a stalled head
        // from hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (run.PingsDecoded() < recorded + 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(run.PingsDecoded(), recorded + 2);
        run.window->RunCommand(15);  // Record Stop
        ASSERT_FALSE(run.Locked([](SonarState& s) { return s.recording.recorder.RecordingOn; }));
        // The plain caption must appear at once, while the stale updates are still queued.
        const QString stopped = run.window->windowTitle();
        EXPECT_EQ(stopped, QString("Varnok Multibeam Sonar"));
        ASSERT_TRUE(run.WaitForPings(3, 20000));  // the queued updates are delivered meanwhile
        EXPECT_EQ(run.window->windowTitle(), stopped);
        const std::string logging =
            run.Locked([](SonarState& s) { return CurrentLoggingText(s).text; });
        // rfind with position 0 tests for a prefix: the logging text must begin with Not Logging.
        EXPECT_EQ(logging.rfind("Not Logging", 0), 0u) << logging;
    }
}

TEST(MainWindow, ExitClosesEverythingAndWritesTheSettings) {
    GuiRun run("DisplayType=0\nAutoFilename=1\nDisplayGain=50\nDataOutputType=0\n", true);
    // The device directory points at the test directory, where there is no camera, and Open Video
    // Window must still create its capture window.
    run.window->video().SetDeviceDirectory(run.dir);  // no camera: the window opens without one
    run.Start();
    ASSERT_TRUE(run.WaitForPings(2, 20000));
    run.window->RunCommand(15);  // Record Start
    run.window->RunCommand(170);  // Open Video Window
    ASSERT_NE(run.window->video().CaptureWindow(), nullptr);
    const std::string s7p = run.dir + "/exit.s7p", s7b = run.dir + "/exit.s7b";
    // The S7P and S7B outputs are opened directly on the state, so Exit has both kinds of file to
    // close.
    ASSERT_TRUE(run.Locked([&](SonarState& s) { return OpenS7pFile(s, s7p) && OpenS7bFile(s, s7b); }));
    const std::string recording = run.Locked([](SonarState& s) { return s.recording.recorder.RecordingFileName; });
    ASSERT_TRUE(run.WaitForPings(3, 10000));
    // F6 raises DisplayGain from 50 to 51 in memory only. The file still holds 50, so only Exit
    // can write 51.
    guitest::Key(run.window.get(), Qt::Key_F6);  // DisplayGain 51, not written yet
    EXPECT_NE(run.SettingsText().find("DisplayGain=50\n"), std::string::npos);

    run.window->RunCommand(18);  // Exit
    EXPECT_FALSE(run.window->isVisible());
    EXPECT_EQ(run.state->link.AcquisitionRunning.load(), 0);
    // The acquisition thread must have been joined, not merely told to stop.
    EXPECT_FALSE(run.state->link.AcquisitionThread.joinable());
    EXPECT_FALSE(run.state->recording.recorder.RecordingOn);
    EXPECT_FALSE(run.state->recording.recorder.RecordingFile.IsOpen());
    EXPECT_FALSE(run.state->outputs.s7p.Open);
    EXPECT_FALSE(run.state->outputs.s7b.Open);
    EXPECT_EQ(run.window->video().CaptureWindow(), nullptr);
    EXPECT_NE(run.SettingsText().find("DisplayGain=51\n"), std::string::npos);
    // The recording file keeps the pings written before it was closed.
    EXPECT_GT(std::filesystem::file_size(recording), 0u);
    // Every command sent before the link closed is counted once the head has
    // seen its connections end.
    ASSERT_TRUE(run.sim->WaitFor(
        [](const headsim::Traffic& t) { return t.connections > 0 && t.connectionsEnded == t.connections; },
        std::chrono::seconds(10)));
    // The commands are counted only after every connection the head saw has ended, so commands
    // still in flight are included. No new command may arrive during the next 300 ms.
    const int commands = int(run.sim->GetTraffic().commands.size());
    guitest::Pump(300);
    EXPECT_EQ(int(run.sim->GetTraffic().commands.size()), commands) << "the head is still asked for pings";
}

}  // namespace
}  // namespace varnok

namespace varnok {
namespace {

using guitest::GuiRun;

// Check marks and greyed items come from the state, also when the change came
// from an external-control datagram or a display-table rebuild and no menu
// command ran: the window's display-rate turn brings the menus up to date.
using guitest::WaitUntil;

// Units, orientation and processing mode are changed by a control datagram, and the display type
// by a table rebuild. No menu command runs, so the menus can only learn of these changes from the
// state.
TEST(MainWindow, MenuChecksFollowStateChangedOutsideTheMenus) {
    GuiRun run("RunMode=1\nUnits=0\nXdcr=0\nAvgFilter=1\nAvgFilterIndex=15\nDisplayType=0\n");
    run.Start();
    Menus& m = run.window->menus();
    ASSERT_TRUE(m.ActionNamed("Meters")->isChecked());
    ASSERT_TRUE(m.ActionNamed("15 Shot")->isChecked());
    ASSERT_TRUE(m.ActionNamed("Remove Background")->isEnabled());

    run.Locked([](SonarState& s) {
        testing_control::Command c = testing_control::CommandFromState(s);
        c[control::Units] = 2;
        c[control::Orientation] = 1;
        c[control::ProcessingMode] = 3;
        DatagramPeer sender;
        ParseIPv4Address("127.0.0.1", sender.Address);
        sender.Port = 5555;
        return HandleControlDatagram(s, c, 48, sender);
    });
    // Each check waits up to 5 s, because the menus are brought up to date on the window's
    // periodic turn rather than at the moment of the change.
    const auto shown = [&](const char* item, bool checked) {
        return guitest::WaitUntil([&] { return m.ActionNamed(item)->isChecked() == checked; }, 5000);
    };
    EXPECT_TRUE(shown("Yards", true));
    EXPECT_TRUE(shown("Meters", false));
    EXPECT_TRUE(shown("Up", true));
    EXPECT_TRUE(shown("Down", false));
    EXPECT_TRUE(shown("Processed 3", true));

    // The tables of Profile mode, built as the pipeline builds them.
    run.Locked([](SonarState& s) {
        // The type is set and the tables are rebuilt. After that, 7 Shot must be checked and the
        // longer choices greyed, just as the Profile menu command does it.
        s.settings.DisplayType = kProfileMode;
        RebuildDisplayTables(s);
        return 0;
    });
    EXPECT_TRUE(shown("Profile", true));
    EXPECT_TRUE(shown("7 Shot", true));
    EXPECT_TRUE(shown("15 Shot", false));
    for (const char* item : {"9 Shot", "15 Shot", "25 Shot", "Remove Background"})
        EXPECT_TRUE(guitest::WaitUntil([&] { return !m.ActionNamed(item)->isEnabled(); }, 5000)) << item;
    EXPECT_TRUE(m.ActionNamed("Roll Correction")->isEnabled());

    // A setting a reader thread or the pipeline changes, with no repaint asked for.
    run.Locked([](SonarState& s) { return s.settings.RealtimePlayback = 1; });
    EXPECT_TRUE(shown("Use Realtime Playback Speed", true));
}

}  // namespace
}  // namespace varnok
