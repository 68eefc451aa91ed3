/*
 * Builds the menu bar and keeps two lookups of its items: command id to the item's action and
 * kind, and plain item name to the action. Every triggered action re-emits `Command` with its id,
 * and every top-level menu's `aboutToShow` re-emits `Opening`, so the window handles all items
 * through these two signals. The setters find items by id or by name and do nothing for an unknown
 * one. Check marks go only on checkable items, and radio groups are kept by `SetRadio` rather than
 * by Qt.
 */
#include "ui/menus.h"

#include <QKeySequence>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace varnok {

// Example: "&Record Start...\t  Ctrl+S" becomes "Record Start...", because '&' is dropped and
// reading stops at the tab.
std::string MenuItemName(const std::string& text) {
    std::string name;
    for (char c : text) {
        if (c == '\t') break;
        if (c != '&') name += c;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Toggle and Radio items are made checkable and Command items are not. Radio items are not put
// into a QActionGroup, so clicking one does not uncheck the others; `SetRadio` sets the group's
// marks. A repeated id or name replaces the earlier map entry, and the earlier action stays in the
// menu but can no longer be found.
QAction* Menus::Add(QMenu* menu, int id, const char* text, MenuKind kind) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setCheckable(kind != MenuKind::Command);
    items_[id] = MenuItem{id, action, kind};
    byName_[MenuItemName(text)] = action;
    // The lambda captures the id by value, so each action reports its own id through the single
    // `Command` signal.
    connect(action, &QAction::triggered, this, [this, id] { emit Command(id); });
    return action;
}

// Items placed directly on the bar are never checkable and have no `aboutToShow`, so clicking one
// emits `Command` but never `Opening`.
QAction* Menus::AddToBar(QMenuBar* bar, int id, const char* text) {
    QAction* action = bar->addAction(QString::fromUtf8(text));
    items_[id] = MenuItem{id, action, MenuKind::Command};
    byName_[MenuItemName(text)] = action;
    connect(action, &QAction::triggered, this, [this, id] { emit Command(id); });
    return action;
}

// The menu object is a child of the bar, so it is deleted along with the bar.
Menus::Menus(QMenuBar* bar) : QObject(bar) {
    using K = MenuKind;
    // Only menus created through this helper emit `Opening`; submenus are added with `addMenu` on
    // their parent and do not.
    auto top = [&](const char* title) {
        QMenu* m = bar->addMenu(QString::fromUtf8(title));
        connect(m, &QMenu::aboutToShow, this, &Menus::Opening);
        return m;
    };

    QMenu* file = top("&File");
    QMenu* dataFrom = file->addMenu("&Data From...");
    Add(dataFrom, cmd::Head, "&Head", K::Radio);
    Add(dataFrom, cmd::File, "&File", K::Radio);
    Add(file, cmd::Record, "&Record Start...\t  Ctrl+S");
    Add(file, cmd::Playback, "&Playback File...");
    Add(file, cmd::Realtime, "&Use Realtime Playback Speed", K::Toggle);
    Add(file, cmd::Copy, "&Copy Start...");
    Add(file, cmd::ConvertS7p, "Convert .QGK Sonar File(s) To .S7&P Format...");
    Add(file, cmd::ConvertS7b, "Convert .QGK Sonar File(s) To .S7&B Format...");
    Add(file, cmd::ConvertXtf, "Convert .QGK Sidescan To .&XTF Format...");
    Add(file, cmd::SaveScreen, "&Save Screen...");
    file->addSeparator();
    // Ctrl+Q, as in other programs of the desktop.
    Add(file, cmd::Exit, "E&xit")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* colors = top("&Color Table");
    static constexpr const char* kColorItems[] = {"Norm &Hi",      "Norm &Lo",      "Gr&een",
                                                  "&Grey",          "&Rev Grey",     "&Brown/Yellow",
                                                  "Green/Bl&ue",    "Green/&Yellow", "Blu&e"};
    // The loop reads `kColorItems` by offset from `cmd::ColorFirst`, so the range
    // ColorFirst..ColorLast must have at most nine ids, one for each of the nine texts.
    for (int i = 0; i <= cmd::ColorLast - cmd::ColorFirst; ++i) Add(colors, cmd::ColorFirst + i, kColorItems[i], K::Radio);

    QMenu* setup = top("&Setup");
    Add(setup, cmd::IpAddress, "&IP Address...");
    QMenu* xdcr = setup->addMenu("&Xdcr Position");
    Add(xdcr, cmd::XdcrUp, "&Up", K::Radio);
    Add(xdcr, cmd::XdcrDown, "&Down", K::Radio);
    QMenu* units = setup->addMenu("&Units");
    Add(units, cmd::Meters, "&Meters", K::Radio);
    Add(units, cmd::Feet, "&Feet", K::Radio);
    Add(units, cmd::Yards, "&Yards", K::Radio);
    Add(setup, cmd::AutoFilename, "&Automatic Filenames (.QGK)", K::Toggle);
    QMenu* nameType = setup->addMenu("Automatic Filename &Type");
    Add(nameType, cmd::DateNumber, "Date-&Number (ddmmmyyyy-nnnn.QGK)", K::Radio);
    Add(nameType, cmd::DateTime, "Date-&Time (ddmmmyyyy-hhmmss.QGK)", K::Radio);
    Add(setup, cmd::MaximumFilesize, "Set &Maximum Filesize...");
    Add(setup, cmd::SoundVelocity, "&Sound Velocity...");
    Add(setup, cmd::SurveySetup, "Su&rvey Setup...");
    Add(setup, cmd::Overlap, "Overlap Sonar I/O", K::Toggle);

    QMenu* options = top("&Options");
    Add(options, cmd::Grid, "&Grid", K::Toggle);
    QMenu* sector = options->addMenu("Sector Size");
    // These items appear in menu order, not id order; `SetRadio` works on id ranges, so menu
    // position does not matter to it.
    Add(sector, 770, "30 Deg", K::Radio);
    Add(sector, 771, "60 Deg", K::Radio);
    Add(sector, 772, "90 Deg", K::Radio);
    Add(sector, 774, "100 Deg", K::Radio);
    Add(sector, 775, "110 Deg", K::Radio);
    Add(sector, 773, "120 Deg", K::Radio);
    QMenu* beamwidth = options->addMenu("Beam&width");
    Add(beamwidth, 751, "Processed 1", K::Radio);
    Add(beamwidth, 752, "Processed 2", K::Radio);
    Add(beamwidth, 753, "Processed 3", K::Radio);
    QMenu* beams = options->addMenu("&Beams");
    Add(beams, 760, "480", K::Radio);
    Add(beams, 761, "240", K::Radio);
    Add(beams, 762, "120", K::Radio);
    QMenu* averaging = options->addMenu("&Averaging");
    // The averaging ids have gaps; a `SetRadio` range across them touches only the ids that exist.
    Add(averaging, 510, "&Off", K::Radio);
    Add(averaging, 512, "&3 Shot", K::Radio);
    Add(averaging, 514, "&5 Shot", K::Radio);
    Add(averaging, 516, "&7 Shot", K::Radio);
    Add(averaging, 518, "&9 Shot", K::Radio);
    Add(averaging, 524, "&15 Shot", K::Radio);
    Add(averaging, 534, "&25 Shot", K::Radio);
    Add(options, cmd::RemoveBackground, "&Remove Background", K::Toggle);
    Add(options, cmd::GainEqualization, "Gain &Equalization", K::Toggle);
    options->addSeparator();
    Add(options, cmd::TrackPlotter, "Display &Track Plotter", K::Toggle);
    Add(options, cmd::ClearTrack, "&Clear Track Plotter");
    Add(options, cmd::SwathCoverage, "Display &Swath Coverage", K::Toggle);
    Add(options, cmd::Coverage, "C&overage Window", K::Toggle);
    options->addSeparator();
    Add(options, cmd::Sidescan, "&Sidescan Window", K::Toggle);
    Add(options, cmd::EchoSounder, "&Echo Sounder Window", K::Toggle);
    Add(options, cmd::Intensity, "&Intensity Window", K::Toggle);
    Add(options, cmd::SignalLevel, "Signal Level", K::Toggle);
    options->addSeparator();
    Add(options, cmd::Diagnostics, "&Diagnostics", K::Toggle);
    Add(options, cmd::SonarStatus, "Sonar Status", K::Toggle);
    Add(options, cmd::SonarInfo, "Sonar Info", K::Toggle);

    AddToBar(bar, cmd::ComPorts, "Com &Ports");
    AddToBar(bar, cmd::Switches, "S&witches");

    QMenu* mode = top("&Mode");
    Add(mode, 400, "&Sector", K::Radio);
    Add(mode, 401, "&Linear", K::Radio);
    Add(mode, 402, "Perspecti&ve", K::Radio);
    Add(mode, 403, "&Profile", K::Radio);
    Add(mode, 404, "&Beam Test", K::Radio);

    QMenu* profile = top("&Profile Setup");
    Add(profile, cmd::ProfilePointSetup, "&Profile Point Setup");
    Add(profile, cmd::RollCorrection, "&Roll Correction", K::Toggle);
    Add(profile, cmd::TiltAngle, "Profile Tilt Angle...");
    Add(profile, cmd::DisplayAltitude, "Display Altitude", K::Toggle);
    QMenu* gridType = profile->addMenu("&Grid Type");
    Add(gridType, cmd::GridCircular, "&Circular", K::Radio);
    Add(gridType, cmd::GridRectangular, "&Rectangular", K::Radio);

    AddToBar(bar, cmd::DataOutput, "&Data Output");

    QMenu* video = top("&Video");
    Add(video, cmd::OpenVideo, "Open Video &Window");
    Add(video, cmd::VideoFormat, "Change Video &Format");
    Add(video, cmd::RecordVideo, "&Record Video Enable", K::Toggle);
    Add(video, cmd::VideoRate, "&Video Recording Rate...");

    QMenu* gps = top("&GPS Options");
    Add(gps, cmd::GpsClock, "&GPS Clock Diagnostics", K::Toggle);
    Add(gps, cmd::ClockSync, "&Manually synchronize computer clock with GPS clock");

    AddToBar(bar, cmd::About, "&About");

    QMenu* help = top("&Help");
    Add(help, cmd::KeyboardHelp, "&Keyboard and Mouse");
    Add(help, cmd::OperatorGuide, "&Operator Guide");
}

// Returns nullptr for an id that was never added.
QAction* Menus::Action(int id) const {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.action;
}

// The argument is normalized the same way as the stored names, so "&Record Start...\t  Ctrl+S" and
// "Record Start..." find the same action.
QAction* Menus::ActionNamed(const std::string& name) const {
    const auto it = byName_.find(MenuItemName(name));
    return it == byName_.end() ? nullptr : it->second;
}

void Menus::SetChecked(const std::string& name, bool checked) {
    // A name that is unknown or belongs to a Command item leaves everything unchanged.
    if (QAction* a = ActionNamed(name); a && a->isCheckable()) a->setChecked(checked);
}

void Menus::SetEnabled(const std::string& name, bool enabled) {
    if (QAction* a = ActionNamed(name)) a->setEnabled(enabled);
}

void Menus::SetChecked(int id, bool checked) {
    if (QAction* a = Action(id); a && a->isCheckable()) a->setChecked(checked);
}

void Menus::SetEnabled(int id, bool enabled) {
    if (QAction* a = Action(id)) a->setEnabled(enabled);
}

// Walks every item and sets the check of each Radio item with an id in [first, last]. Example:
// SetRadio(510, 534, 514) checks "5 Shot" and unchecks the other averaging items. An `id` outside
// the range clears every mark in the group.
void Menus::SetRadio(int first, int last, int id) {
    for (const auto& [itemId, item] : items_)
        if (itemId >= first && itemId <= last && item.kind == MenuKind::Radio) item.action->setChecked(itemId == id);
}

}  // namespace varnok
