// Stand-ins for the dialogs and child windows until their real implementations
// land; this file goes away then. Dialogs say they are not available and apply
// nothing; windows are empty frames with their titles.

#include <QMessageBox>
#include <QWidget>
#include <map>

#include "ui/child_windows.h"

namespace varnok {
namespace {

// Shows an information box titled with the dialog's name and returns false, so the caller treats
// it as nothing applied.
bool NotAvailable(QWidget* parent, const char* title) {
    QMessageBox::information(parent, title, "This dialog is not part of this build yet.");
    return false;
}

const char* WindowTitle(ChildWindow w) {
    switch (w) {
        case ChildWindow::Diagnostics: return "Diagnostics";
        case ChildWindow::SonarInfo: return "Sonar Info";
        case ChildWindow::SonarStatus: return "Sonar Status";
        case ChildWindow::Sidescan: return "Sidescan";
        case ChildWindow::EchoSounder: return "Echo Sounder";
        case ChildWindow::Intensity: return "Intensity";
        case ChildWindow::Altitude: return "Altitude";
        case ChildWindow::Playback: return "Playback";
        case ChildWindow::TrackPlotter: return "Track Plotter";
        case ChildWindow::GpsClockDiagnostics: return "GPS Clock Diagnostics";
        case ChildWindow::VideoPlayback: return "Video Playback";
    }
    return "";
}

class PlaceholderWindows : public ChildWindows {
public:
    explicit PlaceholderWindows(QWidget* mainWindow) : main_(mainWindow) {}
    ~PlaceholderWindows() override {
        // Deletes the frames that Show created.
        for (auto& [w, widget] : windows_) delete widget;
    }
    void Show(ChildWindow window, bool shown) override {
        // operator[] inserts a null entry on first use; the frame is then created as a 170×170
        // tool window of the main window, and later calls only change its visibility.
        QWidget*& w = windows_[window];
        if (!w) {
            w = new QWidget(main_, Qt::Tool);
            w->setWindowTitle(WindowTitle(window));
            w->resize(170, 170);
        }
        w->setVisible(shown);
    }
    bool IsShown(ChildWindow window) const override {
        const auto it = windows_.find(window);
        // A missing entry, a null entry or a hidden frame all count as not shown.
        return it != windows_.end() && it->second && it->second->isVisible();
    }
    void Repaint(ChildWindow window) override {
        // Only a frame that exists and is visible is repainted, so Repaint never creates one.
        if (IsShown(window)) windows_[window]->update();
    }

private:
    QWidget* main_;
    std::map<ChildWindow, QWidget*> windows_;
};

}  // namespace

// Each dialog entry point ignores the state and passes only its title.
bool OpenSetSwitchesDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Set Switches"); }
bool OpenSwitchesDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Switches"); }
bool OpenSoundVelocityDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Sound Velocity"); }
bool OpenIpAddressDialog(QWidget* p, SonarState&) { return NotAvailable(p, "IP Address"); }
bool OpenProfilePointSetupDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Profile Point Setup"); }
bool OpenAdvancedFilterSettingsDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Advanced Filter Settings"); }
bool OpenProfileTiltAngleDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Profile Tilt Angle"); }
bool OpenDataOutputSetupDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Data Output Setup"); }
bool OpenMaximumFilesizeDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Maximum Filesize"); }
bool OpenVideoRecordingRateDialog(QWidget* p, SonarState&) { return NotAvailable(p, "Video Recording Rate"); }
bool OpenComPortSetupDialog(QWidget* p, SonarState&) { return NotAvailable(p, "ComPort Setup"); }
// The about box is a plain message box with the program name.
void OpenAboutBox(QWidget* p, SonarState&) { QMessageBox::about(p, "About Varnok", "Varnok Multibeam Sonar"); }

// Hands out frames that have titles and no contents; the state is not used.
std::unique_ptr<ChildWindows> CreateChildWindows(QWidget* mainWindow, SonarState&) {
    return std::make_unique<PlaceholderWindows>(mainWindow);
}

}  // namespace varnok
