/*
 * Gives the Coverage window its canvas, menus, refresh loop, surface saving and placement. The
 * canvas passes wheel, drag and hover input to the shared CoverageView and draws a readout strip
 * over the view's picture. While the window is shown, a timer runs Refresh, which copies the
 * changed surface tiles and the track under the state lock and hands that copy to the view outside
 * the lock. A surface that must be copied whole goes over in batches, with the lock released
 * between them. The window sits beside the main window and follows it until the operator moves it
 * by hand.
 */
#include "ui/coverage_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "engine/surface_output.h"
#include "state/sonar_state.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

// Four refreshes a second; the timer runs only between showEvent and hideEvent.
constexpr int kRefreshMs = 250;
constexpr size_t kTilesPerLock = 16;  // 2 MiB: a millisecond or two under the lock
constexpr int kGap = 8;

// Metres to the display unit: 10 m shows as 10 / 0.3048 ≈ 32.81 ft. Any unit other than 1 or 2
// stays in metres.
double UnitFactor(int units) { return units == 1 ? 1.0 / 0.3048 : units == 2 ? 1.0 / 0.9144 : 1.0; }
const char* UnitName(int units) { return units == 1 ? "ft" : units == 2 ? "yd" : "m"; }

}  // namespace

CoverageCanvas::CoverageCanvas(CoverageView& view, QWidget* parent) : QWidget(parent), view_(view) {
    // Mouse tracking delivers moves with no button held, so the readout follows the cursor.
    setMouseTracking(true);
    // Qt does not erase the background before paintEvent, so whatever Paint leaves undrawn is not
    // cleared.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
}

void CoverageCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    view_.Paint(p, size());
    if (readout_.isEmpty()) return;
    const QFontMetrics fm = p.fontMetrics();
    // The readout box sits at the bottom-left, 6 px taller than the font, with 6 px of padding on
    // each side of the text.
    const QRect box(0, height() - fm.height() - 6, fm.horizontalAdvance(readout_) + 12, fm.height() + 6);
    p.fillRect(box, QColor(0, 0, 0, 190));
    p.setPen(Qt::white);
    p.drawText(box.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, readout_);
}

// An invalid readout clears the text, and paintEvent then draws no box. Only depth and TVU are
// scaled to the display unit; easting and northing stay in metres.
void CoverageCanvas::UpdateReadout(QPointF at) {
    const CoverageView::Readout r = view_.ReadoutAt(at, size());
    if (!r.Valid) {
        readout_.clear();
        return;
    }
    const int units = view_.Units();
    const double f = UnitFactor(units);
    QString text = QString::asprintf("E %.1f  N %.1f", r.At.Easting, r.At.Northing);
    if (r.Cell.HasData) {
        text += QString::asprintf("  depth %.2f %s  TVU %.2f %s  %u soundings", r.Cell.Depth * f, UnitName(units),
                                  r.Cell.Uncertainty * f, UnitName(units), r.Cell.Count);
        // The over-order note appears only on cells that have data.
        if (r.Mark == CellMark::OverUncertainty) text += QString("  over ") + IhoOrderCaption(view_.Order());
    } else if (r.Mark == CellMark::Hole) {
        text += "  hole: no soundings";
    } else {
        text += "  no soundings";
    }
    readout_ = text;
}

void CoverageCanvas::wheelEvent(QWheelEvent* event) {
    // 120 angle units make one wheel notch, and each notch scales by 1.25. Two notches in give
    // 1.5625, and one notch out gives 0.8. Trackpads can give fractional notches.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0) return;
    view_.ZoomAt(event->position(), std::pow(1.25, notches), size());
    UpdateReadout(event->position());
    update();
}

void CoverageCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    last_ = event->position();
}

void CoverageCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        // The pan is the pixel offset since the last move event.
        view_.PanBy(event->position() - last_);
        view_.follow = false;  // the operator looks elsewhere; the menu turns following back on
        last_ = event->position();
    }
    UpdateReadout(event->position());
    update();
}

void CoverageCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void CoverageCanvas::leaveEvent(QEvent*) {
    readout_.clear();
    update();
}

CoverageWindow::CoverageWindow(SonarState& state, QWidget* mainWindow)
    : OwnedWindow("Coverage", mainWindow), state_(state) {
    // The default source is the session surface. Refresh and SaveSurface call this under the lock
    // and treat an empty function or a null result as no surface.
    surfaceOf = [](const SonarState& s) -> const Surface* { return s.surface.Session.get(); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menu_ = new QMenuBar(this);
    layout->setMenuBar(menu_);
    canvas_ = new CoverageCanvas(view_, this);
    layout->addWidget(canvas_);
    BuildMenu();
    resize(640, 520);
    view_.SetMetresPerPixel(0.5);
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
    // Watching the main window lets eventFilter keep this window beside it as it moves or resizes.
    if (mainWindow) mainWindow->installEventFilter(this);
    PlaceBesideMainWindow();
}

void CoverageWindow::BuildMenu() {
    QMenu* surface = menu_->addMenu("&Surface");
    surface->addAction("&Save surface...", this, [this] { SaveSurfaceAsked(); });
    surface->addSeparator();
    surface->addAction("&Fit all", this, [this] {
        view_.FitAll(canvas_->size());
        // Following is turned off so that the next refresh does not recentre away from the fitted
        // view.
        view_.follow = false;
        canvas_->update();
    });
    QAction* follow = surface->addAction("F&ollow vessel");
    follow->setCheckable(true);
    follow->setChecked(true);
    connect(follow, &QAction::toggled, this, [this](bool on) {
        view_.follow = on;
        canvas_->update();
    });
    // Dragging clears view_.follow without touching the action, so its check mark is brought up to
    // date each time the menu opens.
    connect(surface, &QMenu::aboutToShow, this, [this, follow] { follow->setChecked(view_.follow); });

    QMenu* grid = menu_->addMenu("&Grid");
    auto* gridGroup = new QActionGroup(this);
    QAction* en = grid->addAction("&Easting / northing");
    QAction* ll = grid->addAction("&Latitude / longitude");
    for (QAction* a : {en, ll}) {
        a->setCheckable(true);
        gridGroup->addAction(a);
    }
    en->setChecked(true);
    // The group is exclusive, so checking the easting item unchecks this one and fires
    // toggled(false). One connection therefore covers both grids.
    connect(ll, &QAction::toggled, this, [this](bool on) {
        view_.SetLatLonGrid(on);
        canvas_->update();
    });

    QMenu* order = menu_->addMenu("&Order");
    auto* orderGroup = new QActionGroup(this);
    for (IhoOrder o : {IhoOrder::Exclusive, IhoOrder::Special, IhoOrder::Order1a, IhoOrder::Order1b, IhoOrder::Order2}) {
        QAction* a = order->addAction(QString("IHO ") + IhoOrderCaption(o));
        a->setCheckable(true);
        a->setChecked(o == view_.Order());
        orderGroup->addAction(a);
        // Triggered fires only on the operator's choice, not on Refresh's setChecked. After the
        // first choice, the survey's order no longer replaces it.
        connect(a, &QAction::triggered, this, [this, o] {
            orderChosen_ = true;
            view_.SetOrder(o);
            canvas_->update();
        });
        orderActions_.emplace_back(o, a);
    }
}

void CoverageWindow::Refresh() {
    CoverageSnapshot snapshot;
    IhoOrder order = view_.Order();
    std::vector<std::pair<int32_t, int32_t>> pending;
    {
        // Copies only: the tiles changed since the last refresh and the track.
        UiStateLock lock(state_);
        // Until the operator picks an order, the view follows the survey settings.
        if (!orderChosen_) order = state_.survey.settings.Order;
        if (const Surface* s = surfaceOf ? surfaceOf(state_) : nullptr) {
            // A whole copy is needed when the surface's epoch differs from the one seen, or when
            // the view has seen nothing yet while the surface already has content. For example, a
            // fresh view with SeenGeneration 0 against a surface at generation 7 gets a whole
            // copy.
            const bool whole = s->Epoch() != view_.SeenEpoch() || (view_.SeenGeneration() == 0 && s->Generation() > 0);
            // The whole path fills `pending` with tile positions for the batches below; otherwise
            // only tiles changed since the seen generation are copied.
            if (whole) StartFullCopy(*s, pending, snapshot);
            else CopySurfaceChanges(*s, view_.SeenGeneration(), view_.SeenEpoch(), snapshot);
        }
        CopyTrackInto(state_, snapshot);
    }
    snapshot.Tiles.reserve(snapshot.Tiles.size() + pending.size());  // no reallocation under the lock
    // A whole surface goes over in batches, the lock free in between, so the
    // pipeline never waits long for it. What changes meanwhile comes with the next refresh.
    while (!pending.empty()) {
        UiStateLock lock(state_);
        const Surface* s = surfaceOf ? surfaceOf(state_) : nullptr;
        // The surface was replaced or dropped while the lock was free between batches.
        if (!s || s->Epoch() != snapshot.Epoch) {
            snapshot.Generation = 0;  // it dropped tiles meanwhile: start again next time
            break;
        }
        CopyTileBatch(*s, pending, kTilesPerLock, snapshot);
    }
    // The order is applied outside the lock. setChecked does not fire triggered, so this neither
    // sets orderChosen_ nor loops back here.
    if (order != view_.Order()) {
        view_.SetOrder(order);
        for (const auto& [o, a] : orderActions_) a->setChecked(o == order);
    }
    view_.Take(std::move(snapshot));
    canvas_->update();
}

// The whole surface and its reference data are copied under the lock, and the file is written
// after the lock is released. An empty surface returns false with a message instead.
bool CoverageWindow::SaveSurface(const std::string& path, std::string& error) {
    Surface copy;
    int zone = 0;
    int epsg = 0;
    bool southern = false;
    std::string verticalReference;
    {
        UiStateLock lock(state_);
        const Surface* s = surfaceOf ? surfaceOf(state_) : nullptr;
        if (!s || s->TileCount() == 0) {
            error = "The session has no surface yet: no soundings have been gridded.";
            return false;
        }
        copy = *s;
        epsg = state_.surface.CrsEpsg;
        verticalReference = state_.surface.settings.VerticalReference;
        CoverageSnapshot where;
        CopyTrackInto(state_, where);
        // The UTM zone and hemisphere come from the track.
        zone = where.UtmZone;
        southern = where.Southern;
    }
    return SaveSurfaceCopy(copy, epsg, zone, southern, verticalReference, path, error);
}

void CoverageWindow::SaveSurfaceAsked() {
    QString name = QFileDialog::getSaveFileName(this, "Save surface", QString(), "GeoTIFF (*.tif *.tiff)");
    if (name.isEmpty()) return;
    // A name with no GeoTIFF extension gets ".tif": "survey" becomes "survey.tif", while "x.TIFF"
    // is kept.
    if (!name.endsWith(".tif", Qt::CaseInsensitive) && !name.endsWith(".tiff", Qt::CaseInsensitive)) name += ".tif";
    std::string error;
    // Saving runs on this thread, so a wait cursor is shown and then restored before any warning.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = SaveSurface(name.toStdString(), error);
    QApplication::restoreOverrideCursor();
    if (!ok) QMessageBox::warning(this, "Save surface", QString::fromStdString(error));
}

void CoverageWindow::PlaceBesideMainWindow() {
    if (!mainWindow_) return;
    const QRect main = mainWindow_->frameGeometry();
    const QScreen* screen = mainWindow_->screen() ? mainWindow_->screen() : QApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    // The first choice is to the right with an 8 px gap. If that spills past the screen, the
    // window goes to the left, and if that does not fit either, it goes below.
    QPoint at(main.right() + kGap, main.top());
    if (at.x() + width() > avail.right()) {
        if (main.left() - kGap - width() >= avail.left()) at = QPoint(main.left() - kGap - width(), main.top());
        else at = QPoint(main.left(), main.bottom() + kGap);  // below the panel, never over the image
    }
    // placing_ marks this move as the window's own, so moveEvent does not count it as the
    // operator's.
    placing_ = true;
    move(at);
    placing_ = false;
}

bool CoverageWindow::eventFilter(QObject* watched, QEvent* event) {
    // Once the operator has moved the window by hand, moves of the main window no longer
    // reposition it.
    if (watched == mainWindow_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        !movedByOperator_)
        PlaceBesideMainWindow();
    return OwnedWindow::eventFilter(watched, event);
}

void CoverageWindow::moveEvent(QMoveEvent* event) {
    // Only moves that come from the window system while the window is visible count as the
    // operator's.
    if (!placing_ && isVisible() && event->spontaneous()) movedByOperator_ = true;
    OwnedWindow::moveEvent(event);
}

void CoverageWindow::showEvent(QShowEvent* event) {
    OwnedWindow::showEvent(event);
    if (!movedByOperator_) PlaceBesideMainWindow();
    // An immediate refresh fills the picture without waiting a full timer interval.
    Refresh();
    timer_.start();
}

void CoverageWindow::hideEvent(QHideEvent* event) {
    // While the window is hidden, no refresh takes the state lock.
    timer_.stop();
    OwnedWindow::hideEvent(event);
}

}  // namespace varnok
