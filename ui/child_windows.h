#pragma once
// The operator's dialogs and child windows, as the main window opens them.
// Every dialog edits a copy of the settings and applies it under the state lock
// on Ok/Apply; it returns whether anything was applied.

#include <functional>
#include <memory>

class QWidget;

namespace varnok {

struct SonarState;

// Dialogs (modal).
bool OpenSetSwitchesDialog(QWidget* parent, SonarState& state);
bool OpenSwitchesDialog(QWidget* parent, SonarState& state);  // playback, read-only
bool OpenSoundVelocityDialog(QWidget* parent, SonarState& state);
// `reopenOutput` closes and reopens the output socket after a change of the
// output address; unset, the dialog does it itself.
bool OpenIpAddressDialog(QWidget* parent, SonarState& state, std::function<void()> reopenOutput = {});
bool OpenProfilePointSetupDialog(QWidget* parent, SonarState& state);
bool OpenAdvancedFilterSettingsDialog(QWidget* parent, SonarState& state);
bool OpenProfileTiltAngleDialog(QWidget* parent, SonarState& state);
bool OpenDataOutputSetupDialog(QWidget* parent, SonarState& state);
bool OpenMaximumFilesizeDialog(QWidget* parent, SonarState& state);
bool OpenVideoRecordingRateDialog(QWidget* parent, SonarState& state);
bool OpenComPortSetupDialog(QWidget* parent, SonarState& state);
void OpenAboutBox(QWidget* parent, SonarState& state);

// The child and owned windows of the main window. Each is created hidden and
// shown or hidden by name; Repaint redraws the open ones from the state.
enum class ChildWindow {
    Diagnostics,
    SonarInfo,
    SonarStatus,
    Sidescan,
    EchoSounder,
    Intensity,
    Altitude,
    Playback,
    TrackPlotter,
    GpsClockDiagnostics,
    VideoPlayback,
    Coverage,
};

class ChildWindows {
public:
    virtual ~ChildWindows() = default;
    virtual void Show(ChildWindow window, bool shown) = 0;
    virtual bool IsShown(ChildWindow window) const = 0;
    // Called at display rate on the UI thread for the windows whose data changed.
    virtual void Repaint(ChildWindow window) = 0;
    // The camera frame read with the record just played, in the "Video Playback"
    // window; called after every played record with the state lock held.
    virtual void ShowRecordedFrame() = 0;
    // Where the Playback window's repositioning reads the records it asks for.
    virtual void SetPlaybackReader(std::function<void(int records)> read) = 0;
};

std::unique_ptr<ChildWindows> CreateChildWindows(QWidget* mainWindow, SonarState& state);

}  // namespace varnok
