#pragma once
// The operator's main window: start-up in its fixed order, the menu and its
// commands, the keyboard, the panel, the child windows, the playback driver and
// the orderly shutdown. Repaints asked for by any thread are coalesced and
// carried out at display rate.

#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>

#include "ui/keyboard.h"
#include "ui/main_panel.h"
#include "ui/qt_host.h"

namespace varnok {

struct SonarState;
class ChildWindows;
class Menus;
class PlaybackDriver;
class VideoController;
enum class ChildWindow;

inline constexpr int kMainWindowWidth = 1034;
inline constexpr int kMainWindowHeight = 778;
inline constexpr const char* kMainWindowTitle = "Varnok Multibeam Sonar";
inline constexpr int kDisplayRateMs = 40;

struct StartOptions {
    bool splash = true;  // show the splash while the busy-wait delay is calibrated
    bool calibrate = true;
    std::string commandLine;  // FILE with /p, /b or /x
};

class MainWindow : public QMainWindow, public HostTarget {
    Q_OBJECT
public:
    // Loads the factory values and the settings file of `settingsDirectory`
    // ("" = the current directory), builds the menu and the child windows and
    // installs the Qt host in the state. Automatic recording names go to that
    // directory too. `unattended`: messages are logged there instead of shown in
    // boxes (see MakeQtHost).
    explicit MainWindow(SonarState& state, std::string settingsDirectory = "", QWidget* parent = nullptr,
                        UnattendedLog unattended = {});
    // The same with the settings file and the folder of automatic recording
    // names chosen by the caller ("" = the current directory).
    MainWindow(SonarState& state, const std::string& settingsFile, const std::string& recordingFolder,
               QWidget* parent = nullptr, UnattendedLog unattended = {});
    ~MainWindow() override;

    // The rest of start-up; the window shows itself.
    void Start(const StartOptions& options);

    // A menu command by id, as if chosen from the menu.
    void RunCommand(int id);

    Menus& menus() { return *menus_; }
    MainPanel& panel() { return *panel_; }
    PlaybackDriver& playback() { return *driver_; }
    ChildWindows& children() { return *children_; }
    VideoController& video() { return *video_; }
    PanelUiState& panelState() { return ui_; }
    bool Ready() const { return ready_; }

    // Check marks, greyed items and item texts, all from the state.
    void SyncMenus();

    // The "External Control" indicator of the status area.
    void SetExternalControlIndicator(bool shown);

    // Carries out the repaints asked for since the last call (the display-rate timer calls it).
    void CarryOutRepaints();

    // HostTarget
    void HostShowWindow(const std::string& window, bool shown) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SyncMenuTexts();
    void MenuOpening();
    void SaveSettings();
    void SwitchDataSource(int runMode);
    void ToggleWindow(ChildWindow window, int* setting, bool* flag);
    void ReapplyHeadSettings();
    void SaveScreen();
    bool HandleCharacter(const QString& text);
    void ArrowKey(int key, int step);

    SonarState& state_;
    std::shared_ptr<RepaintRequests> repaints_;
    PanelUiState ui_;
    MainPanel* panel_ = nullptr;
    Menus* menus_ = nullptr;
    std::unique_ptr<ChildWindows> children_;
    std::unique_ptr<PlaybackDriver> driver_;
    std::unique_ptr<VideoController> video_;
    std::unique_ptr<QSocketNotifier> controlNotifier_;  // external-control datagrams on the output socket

    void OpenOutputChannel();
    KeyAcceleration acceleration_;
    QTimer repaintTimer_;
    int lastPaintedSecond_ = -1;
    bool ready_ = false;
    bool closing_ = false;
    // Set when closing starts: the host then logs its messages instead of asking.
    std::shared_ptr<std::atomic<bool>> unattendedNow_ = std::make_shared<std::atomic<bool>>(false);
    bool gpsClockWasShown_ = false;
};

}  // namespace varnok
