// The serial sensors as the main window drives them: switching the data source
// to the head opens the ports on pseudo-terminals (COM1..COM3), each after its
// pause, and closes the Track Plotter when the GPS port is disabled.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <chrono>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "engine/serial_port.h"
#include "ui/child_windows.h"
#include "ui/menus.h"

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::WaitUntil;

// COM1..COMn backed by pseudo-terminals.
class PseudoTerminalPorts {
public:
    explicit PseudoTerminalPorts(int count) {
        for (int i = 0; i < count; ++i) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            char name[128] = {};
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
                if (master >= 0) ::close(master);
                continue;
            }
            masters_.push_back(master);
            paths_.push_back(name);
        }
    }
    ~PseudoTerminalPorts() {
        for (int m : masters_) ::close(m);
    }
    PseudoTerminalPorts(const PseudoTerminalPorts&) = delete;
    PseudoTerminalPorts& operator=(const PseudoTerminalPorts&) = delete;

    bool Ready(int count) const { return int(paths_.size()) == count; }
    void Install(SonarState& state) const {
        state.sensors.ports.DevicePathFor = [paths = paths_](const SonarState&, int com) {
            return com >= 1 && com <= int(paths.size()) ? paths[size_t(com - 1)] : std::string();
        };
    }

private:
    std::vector<int> masters_;
    std::vector<std::string> paths_;
};

TEST(SensorServices, SwitchingToTheHeadPausesBeforeEachPortAndClosesThePlotterWithoutGps) {
    struct Case {
        int gpsEnable;
        bool plotterShownAfter;
        int portsOpened;
    } cases[] = {{0, false, 2}, {1, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("ComPortGPSEnable=" + std::to_string(c.gpsEnable));
        PseudoTerminalPorts ptys(3);
        ASSERT_TRUE(ptys.Ready(3));
        // Starting in playback: no port is opened and the plotter is shown.
        std::vector<std::chrono::milliseconds> pauses;
        GuiRun run("RunMode=1\nTrackPlotterWindow=1\nComPortGPSEnable=" + std::to_string(c.gpsEnable) +
                   "\nComPortGPS=0\nComPortPRH=1\nComPortSV=2\n");
        run.Locked([&](SonarState& s) {
            ptys.Install(s);
            s.sensors.ports.Sleep = [&pauses](std::chrono::milliseconds ms) { pauses.push_back(ms); };
            return 0;
        });
        run.Start();
        ChildWindows& children = run.window->children();
        ASSERT_TRUE(WaitUntil([&] { return children.IsShown(ChildWindow::TrackPlotter); }, 5000));
        EXPECT_TRUE(pauses.empty());
        QAction* plotterItem = run.window->menus().Action(cmd::TrackPlotter);
        ASSERT_NE(plotterItem, nullptr);
        EXPECT_TRUE(plotterItem->isChecked());

        run.window->RunCommand(cmd::Head);
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(size_t(c.portsOpened), std::chrono::milliseconds(250)));
        const int open = run.Locked([](SonarState& s) {
            return int(PortIsOpen(s, SensorDevice::Gps)) + int(PortIsOpen(s, SensorDevice::Mru)) +
                   int(PortIsOpen(s, SensorDevice::Sv));
        });
        EXPECT_EQ(open, c.portsOpened);
        if (c.plotterShownAfter)
            guitest::Pump(100);  // anything queued by the switch is carried out
        else
            ASSERT_TRUE(WaitUntil([&] { return !children.IsShown(ChildWindow::TrackPlotter); }, 5000));
        EXPECT_EQ(children.IsShown(ChildWindow::TrackPlotter), c.plotterShownAfter);
        EXPECT_EQ(plotterItem->isChecked(), c.plotterShownAfter);
        EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.TrackPlotterWindow; }), c.plotterShownAfter ? 1 : 0);

        // Back to the file: the ports close; the plotter is left as it is.
        run.window->RunCommand(cmd::File);
        EXPECT_FALSE(run.Locked([](SonarState& s) { return PortIsOpen(s, SensorDevice::Gps); }));
        EXPECT_EQ(children.IsShown(ChildWindow::TrackPlotter), c.plotterShownAfter);
    }
}

}  // namespace
}  // namespace varnok
