// Closing the program never waits for a person: whatever warning the close
// would show goes to the event log, and a box already open when a termination
// signal arrives is ended.

#include <QMessageBox>
#include <QTimer>
#include <sys/stat.h>

#include <fstream>

#include "core/event_log.h"
#include "engine/batch_conversion.h"
#include "engine/recorder.h"
#include "gui_test_support.h"
#include "ui/qt_host.h"

namespace varnok {
namespace {

using guitest::WaitUntil;

// Every message box that opens is noted and closed, so a test that would have
// waited for a person fails instead of hanging.
class BoxWatch {
public:
    BoxWatch() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start();
    }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

struct Cause {
    const char* name;
    const char* settingsLine;  // extra line of the settings file
    bool readOnlySettings;
    bool diskFull;  // the free-space check fails while recording
    const char* logged;  // part of the warning the log must hold
};

TEST(Shutdown, ClosingWithAWarningToGiveOpensNoBoxAndLeavesTheRecordingWhole) {
    const Cause causes[] = {
        {"a line it cannot use", "this line means nothing\n", false, false, "could not be used"},
        {"a read-only settings file", "", true, false, "is read-only"},
        {"a full disk while recording", "", false, true, "Disk"},
    };
    for (const Cause& c : causes) {
        SCOPED_TRACE(c.name);
        guitest::App();
        const std::string dir = guitest::MakeTempDir();
        std::ofstream(dir + "/Varnok.INI") << c.settingsLine
                                           << "[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\n"
                                              "AutoFilename=1\nRange=2\n";
        headsim::Config config;
        config.port = 0;
        config.head.scene.depthMeters = 3.0;
        headsim::Simulator sim(config);
        const uint16_t port = sim.Start();
        EventLogCapture log;
        SonarState state;
        BoxWatch boxes;
        std::string recording;
        {
            MainWindow window(state, dir);
            {
                UiStateLock lock(state);
                state.link.SonarPort = port;
            }
            StartOptions options;
            options.splash = false;
            options.calibrate = false;
            window.Start(options);
            ASSERT_TRUE(WaitUntil([&] { return state.link.PingsDecoded.load() >= 3; }, 20000));
            {
                UiStateLock lock(state);
                StartRecording(state);
                recording = state.recording.recorder.RecordingFileName;
            }
            ASSERT_FALSE(recording.empty());
            const long recorded = state.link.PingsDecoded.load();
            ASSERT_TRUE(WaitUntil([&] { return state.link.PingsDecoded.load() >= recorded + 3; }, 20000));
            if (c.readOnlySettings) ::chmod((dir + "/Varnok.INI").c_str(), 0444);
            if (c.diskFull) {
                {
                    UiStateLock lock(state);
                    state.recording.FreeSpaceTest = [](const std::string&, uint64_t) { return false; };
                }
                // Waited for without running the event loop: the warning stays queued.
                for (int i = 0; i < 4000 && !guitest::GuiRun::RecordingStopped(state); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_TRUE(guitest::GuiRun::RecordingStopped(state));
            }
            const size_t before = boxes.texts.size();
            // The acquisition thread's disk-full warning is still on its way
            // to the window when the close begins.
            window.close();
            QApplication::processEvents();
            EXPECT_EQ(boxes.texts.size(), before) << (boxes.texts.empty() ? "" : boxes.texts.back());
        }
        QApplication::processEvents();
        EXPECT_EQ(boxes.texts.size(), 0u) << (boxes.texts.empty() ? "" : boxes.texts.back());
        EXPECT_NE(log.WaitForLine({"[warning]", c.logged}, std::chrono::seconds(10)), "");
        int records = 0;
        EXPECT_EQ(CheckRecording(recording, &records), "");
        EXPECT_GT(records, 0);
        sim.Stop();
        ::chmod((dir + "/Varnok.INI").c_str(), 0644);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// A termination signal ends a box that is open and keeps any other from opening.
TEST(Shutdown, ATerminationSignalEndsAnOpenBoxAndNoneOpensAfterIt) {
    guitest::App();
    const std::string dir = guitest::MakeTempDir();
    std::ofstream(dir + "/Varnok.INI") << "[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\n";
    SonarState state;
    MainWindow window(state, dir);
    EventLogCapture log;
    bool ended = false;
    QTimer::singleShot(50, [&] {
        ended = QApplication::activeModalWidget() != nullptr;
        MarkProgramClosing();
        EndModalDialogs();
    });
    MessageAnswer answer;
    {
        UiStateLock lock(state);
        answer = state.host.ShowMessage("Caption", "a question", MessageButtons::YesNo);
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(answer, MessageAnswer::Yes);
    {
        BoxWatch boxes;
        UiStateLock lock(state);
        answer = state.host.ShowMessage("Caption", "asked after the signal", MessageButtons::YesNo);
        EXPECT_EQ(answer, MessageAnswer::No);
        EXPECT_TRUE(boxes.texts.empty());
    }
    EXPECT_NE(log.WaitForLine({"[warning]", "asked after the signal"}, std::chrono::seconds(10)), "");
    MarkProgramClosing(false);
    window.close();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace varnok
