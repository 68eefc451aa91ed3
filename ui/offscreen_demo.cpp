/*
 * Runs the main window unattended for a fixed number of seconds with recording started, then saves
 * a PNG of the window and quits, reporting the event loop's status, the recording name and whether
 * the picture was written.
 */
#include "ui/offscreen_demo.h"

#include "core/settings_file.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <chrono>

#include <cstdio>

#include "state/sonar_state.h"
#include "engine/recorder.h"
#include "ui/main_window.h"
#include "ui/state_lock.h"
#include "ui/unix_signals.h"

namespace varnok {

OffscreenDemoResult RunOffscreenDemo(SonarState& state, const OffscreenDemo& demo) {
    OffscreenDemoResult result;
    UnattendedLog log = demo.log;
    // With no log given, messages go to standard error with a program prefix.
    if (!log) log = [](const std::string& line) { std::fprintf(stderr, "varnok: %s\n", line.c_str()); };
    // A chosen settings file brings its own recording folder; otherwise both the settings file and
    // the folder come from `settingsDirectory`.
    const bool chosen = !demo.settingsFile.empty();
    const std::string settingsFile = chosen ? demo.settingsFile : SettingsFilePath(demo.settingsDirectory);
    const std::string recordingFolder = chosen ? demo.recordingFolder : demo.settingsDirectory;
    MainWindow window(state, settingsFile, recordingFolder, nullptr, log);
    // Quitting the application closes the window, so its close handling runs before the loop ends.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &window, &QWidget::close);

    // Armed first: whatever start-up or recording says, the demo ends on time.
    QTimer::singleShot(std::chrono::seconds(demo.seconds), &window, [&window, &demo, &result, &log] {
        // Pending repaints are carried out and events processed before the grab, so the picture
        // shows the latest state.
        window.CarryOutRepaints();
        QApplication::processEvents();
        const QImage picture = window.grab().toImage();
        result.pictureSaved = picture.save(QString::fromStdString(demo.picture), "PNG");
        if (result.pictureSaved)
            std::printf("picture: %s\n", demo.picture.c_str());
        else
            log("cannot write " + demo.picture);
        window.close();
        QApplication::quit();
    });

    StartOptions options;
    options.splash = false;
    window.Start(options);
    {
        // The state lock is held while the settings change and recording starts.
        UiStateLock lock(state);
        state.settings.AutoFilename = 1;
        StartRecording(state);
        // `result.recording` stays empty when recording did not come on.
        if (state.recording.recorder.RecordingOn) result.recording = state.recording.recorder.RecordingFileName;
    }
    // A termination signal taken during start-up ends the demo at once.
    if (!TerminationRequested()) result.status = QApplication::exec();
    window.close();
    if (!result.recording.empty()) std::printf("recording: %s\n", result.recording.c_str());
    std::fflush(stdout);
    return result;
}

}  // namespace varnok
