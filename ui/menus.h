#pragma once
// The main window's menu: every item with its command id, check marks and
// greyed state. Items are found by id or by their text without '&' and
// without the shortcut part after the tab ("Record Start...").

#include <QObject>
#include <map>
#include <string>

class QAction;
class QMenu;
class QMenuBar;

namespace varnok {

struct SonarState;

enum class MenuKind { Command, Toggle, Radio };

struct MenuItem {
    int id = 0;
    QAction* action = nullptr;
    MenuKind kind = MenuKind::Command;
};

// Command ids of the menu.
namespace cmd {
inline constexpr int Head = 1, File = 2, Playback = 10, ConvertS7p = 11, ConvertS7b = 12, ConvertXtf = 13,
                     Realtime = 14, Record = 15, Copy = 16, Exit = 18, MaximumFilesize = 20, ColorFirst = 80,
                     ColorLast = 88, About = 100, ComPorts = 106, OpenVideo = 170, RecordVideo = 173,
                     VideoFormat = 174, VideoRate = 175, XdcrUp = 200, XdcrDown = 201, IpAddress = 205, Grid = 206,
                     SaveScreen = 207, AutoFilename = 208, Meters = 210, Feet = 211, Yards = 212, ClockSync = 215,
                     DateNumber = 220, DateTime = 221, Switches = 310, ModeFirst = 400, ModeLast = 404,
                     AveragingOff = 510, Averaging3 = 512, Averaging25 = 534, RemoveBackground = 560,
                     GridCircular = 570, GridRectangular = 571, TiltAngle = 580, DisplayAltitude = 590,
                     Diagnostics = 600, GpsClock = 601, SwathCoverage = 618, ClearTrack = 619, TrackPlotter = 620,
                     Sidescan = 621, EchoSounder = 622, Intensity = 623, SonarInfo = 635, SonarStatus = 636,
                     GainEqualization = 659, RollCorrection = 660, SignalLevel = 690, Overlap = 740,
                     BeamwidthFirst = 751, BeamwidthLast = 753, BeamsFirst = 760, BeamsLast = 762,
                     SectorFirst = 770, SectorLast = 775, SoundVelocity = 820, ProfilePointSetup = 870,
                     DataOutput = 970;
}  // namespace cmd

// The menu text as items are named: without '&' and without the part from the tab on.
std::string MenuItemName(const std::string& text);

class Menus : public QObject {
    Q_OBJECT
public:
    explicit Menus(QMenuBar* bar);

    QAction* Action(int id) const;
    QAction* ActionNamed(const std::string& name) const;
    const std::map<int, MenuItem>& Items() const { return items_; }

    void SetChecked(const std::string& name, bool checked);
    void SetEnabled(const std::string& name, bool enabled);
    void SetChecked(int id, bool checked);
    void SetEnabled(int id, bool enabled);
    // Puts the check mark of a radio group [first, last] on `id` (none when outside).
    void SetRadio(int first, int last, int id);

signals:
    void Command(int id);
    // A top-level menu is about to open.
    void Opening();

private:
    QAction* Add(QMenu* menu, int id, const char* text, MenuKind kind = MenuKind::Command);
    QAction* AddToBar(QMenuBar* bar, int id, const char* text);

    std::map<int, MenuItem> items_;
    std::map<std::string, QAction*> byName_;
};

}  // namespace varnok
