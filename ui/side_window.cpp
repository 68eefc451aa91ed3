/*
 * Turns each new ping's trace into one line of a scrolling waterfall. Refresh copies the trace and
 * the display settings out under the state lock. Waterfall resamples the values to its line length
 * and writes them into a ring of palette indices, and paintEvent draws the ring through the active
 * colour table. The image is created for the client size on show and on resize, and freed on any
 * hide that is not a minimise.
 */
#include "ui/side_window.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "state/sonar_state.h"
#include "core/units.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

constexpr float kMinBeamAngle = 15.0f;
constexpr float kMaxBeamAngle = 75.0f;
constexpr float kBeamAngleStep = 5.0f;
const QColor kIndicatorColour(72, 72, 72);

struct DefaultPlace {
    const char* title;
    QRect rect;  // relative to the main window
};
DefaultPlace PlaceFor(SideKind kind) {
    switch (kind) {
        case SideKind::Sidescan: return {"Sidescan", QRect(10, 558, 360, 200)};
        case SideKind::EchoSounder: return {"Echo Sounder", QRect(900, 600, 300, 200)};
        default: return {"Intensity", QRect(600, 600, 300, 200)};
    }
}

// Negative values become 0 and values above 254 become 254.
uint8_t Limit254(int32_t v) { return uint8_t(std::clamp(v, 0, 254)); }

}  // namespace

void ResampleLine(const int32_t* input, int count, int length, uint8_t* output) {
    // A zero or negative length writes nothing; no input gives a line of zeros.
    if (length <= 0) return;
    if (count <= 0) {
        std::fill(output, output + length, uint8_t(0));
        return;
    }
    const float r = float(count) / float(length);
    if (r >= 1.0f) {
        // Each output takes the largest of the inputs that fall into its share.
        float bound = 0.0f;
        int i = 0;
        for (int k = 0; k < length; ++k) {
            bound += r;
            // Example: count 6 and length 3 give r = 2, so the outputs take inputs 0-1, 2-3 and
            // 4-5. Since largest starts at 0, a share whose inputs are all negative yields 0.
            int32_t largest = 0;
            while (i < count && float(i) < bound) largest = std::max(largest, input[i++]);
            output[k] = Limit254(largest);
        }
    } else {
        float position = 0.0f;
        for (int k = 0; k < length; ++k) {
            // Example: count 2 and length 4 give r = 0.5, so the positions are 0, 0.5, 1 and 1.5
            // and the inputs taken are 0, 0, 1 and 1; the index is capped at the last input.
            output[k] = Limit254(input[std::min(int(position), count - 1)]);
            position += r;
        }
    }
}

void Waterfall::Create(int clientWidth, int clientHeight) {
    // Example: a 361 x 200 client gives a 360 x 201 image; the rounding keeps each row a multiple
    // of 4 bytes for the QImage that paints it.
    width_ = std::max((clientWidth + 1) / 4 * 4, 4);
    height_ = std::max(clientHeight + 1, 1);
    pixels_.assign(size_t(width_) * size_t(height_), 0);
    start_ = 0;
}

void Waterfall::Free() {
    pixels_.clear();
    pixels_.shrink_to_fit();
    width_ = height_ = start_ = 0;
}

int Waterfall::LineLength() const {
    // The width is a multiple of 4, so above 1996 means at least 2000 and the line is capped at
    // 2000. A width of 2400 gets 2000 values and 400 zero columns.
    if (direction_ == WaterfallDirection::Down) return width_ > 1996 ? kMaxSideLineLength : width_;
    return std::min(height_, kMaxSideLineLength);
}

void Waterfall::AddLine(const int32_t* input, int count) {
    if (!Exists()) return;
    const int length = LineLength();
    line_.resize(size_t(length));
    ResampleLine(input, count, length, line_.data());
    if (direction_ == WaterfallDirection::Down) {
        // Start moves back one row, wrapping from 0 to height - 1, so the new line overwrites the
        // oldest one and becomes the first row shown.
        start_ = (start_ + height_ - 1) % height_;
        uint8_t* row = pixels_.data() + size_t(start_) * size_t(width_);
        const int n = std::min(length, width_);
        std::copy(line_.begin(), line_.begin() + n, row);
        std::fill(row + n, row + width_, uint8_t(0));
    } else {
        const int n = std::min(length, height_);
        // The new line fills the oldest column from the top down, with zeros below the end of the
        // line; start then moves on to the next-oldest column.
        for (int y = 0; y < height_; ++y)
            pixels_[size_t(y) * size_t(width_) + size_t(start_)] = y < n ? line_[size_t(y)] : 0;
        start_ = (start_ + 1) % width_;
    }
}

uint8_t Waterfall::Pixel(int x, int y) const {
    if (!Exists() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // Down: y = 0 is the newest row. Left: x = 0 is the oldest column, so the newest one lies at
    // the right edge.
    if (direction_ == WaterfallDirection::Down)
        return pixels_[size_t((start_ + y) % height_) * size_t(width_) + size_t(x)];
    return pixels_[size_t(y) * size_t(width_) + size_t((start_ + x) % width_)];
}

SideWindow::SideWindow(SideKind kind, SonarState& state, QWidget* mainWindow)
    : OwnedWindow(PlaceFor(kind).title, mainWindow),
      kind_(kind),
      state_(state),
      image_(kind == SideKind::EchoSounder ? WaterfallDirection::Left : WaterfallDirection::Down) {
    setMinimumSize(kMinSideClient, kMinSideClient);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers mouse moves without a pressed button; only the sidescan uses them, to
    // reveal the beam indicator.
    setMouseTracking(kind_ == SideKind::Sidescan);
    const QRect place = PlaceFor(kind).rect;
    const QPoint origin = mainWindow ? mainWindow->geometry().topLeft() : QPoint();
    setGeometry(QRect(origin + place.topLeft(), place.size()));
    // A grey ramp serves as the palette until the first Refresh copies in the active colour table.
    for (int i = 0; i < 256; ++i) colours_.push_back(qRgb(i, i, i));
}

void SideWindow::CreateImage() {
    image_.Create(width(), height());
    // A new image is empty, so the sidescan's warm-up restarts on the next Refresh.
    warmUpRestart_ = true;
}

void SideWindow::showEvent(QShowEvent* event) {
    OwnedWindow::showEvent(event);
    if (!image_.Exists()) CreateImage();
}

void SideWindow::resizeEvent(QResizeEvent* event) {
    OwnedWindow::resizeEvent(event);
    // Resizing a visible window recreates the image for the new size, which drops every line it
    // held.
    if (isVisible()) CreateImage();
}

void SideWindow::hideEvent(QHideEvent* event) {
    OwnedWindow::hideEvent(event);
    if (!isMinimized()) image_.Free();
}

void SideWindow::Refresh() {
    if (!isVisible() || isMinimized() || !image_.Exists()) return;
    bool newLine = false;
    {
        UiStateLock guard(state_);
        const ColorTable& table = state_.imaging.ActiveColorTable;
        for (int i = 0; i < 256; ++i) colours_[i] = qRgb(table[size_t(i)].r, table[size_t(i)].g, table[size_t(i)].b);
        beamAngle_ = state_.beams.SidescanBeamAngle;
        // A tilt of 20 or more hides the port side and one of -20 or less hides the starboard
        // side; for example, 25 shows only starboard.
        portShown_ = state_.settings.ProfileTiltAngle < 20.0f;
        starboardShown_ = state_.settings.ProfileTiltAngle > -20.0f;
        // After a restart, the sidescan takes lines only once SidescanWarmUp reaches
        // kSidescanWarmUpPings again.
        if (kind_ == SideKind::Sidescan && warmUpRestart_) state_.pipeline.SidescanWarmUp = 0;
        warmUpRestart_ = false;
        const long pings = state_.link.PingsDecoded.load();
        // The first Refresh only records the ping count; a line is added only when the count has
        // changed since the previous call.
        const bool fresh = lastPing_ >= 0 && pings != lastPing_;
        lastPing_ = pings;
        const int dataPoints = std::clamp(state_.settings.DataPoints, 0, kMaxDataPoints);
        if (fresh) switch (kind_) {
                case SideKind::Sidescan:
                    if (state_.pipeline.SidescanWarmUp >= kSidescanWarmUpPings) {
                        const auto& trace = state_.beams.SidescanTrace;
                        // The sidescan copies 2 * dataPoints values, while the echo sounder copies
                        // dataPoints.
                        input_.assign(trace.begin(), trace.begin() + 2 * dataPoints);
                        newLine = true;
                    }
                    break;
                case SideKind::EchoSounder: {
                    const auto& trace = state_.beams.EchoSounderTrace;
                    input_.assign(trace.begin(), trace.begin() + dataPoints);
                    newLine = true;
                    break;
                }
                case SideKind::Intensity:
                    // The point intensities are not formed by this build; the
                    // window keeps its image without new lines.
                    break;
            }
    }
    // Resampling and storing run after the lock is released, working from the private input_ copy.
    if (newLine) image_.AddLine(input_.data(), int(input_.size()));
    update();
}

void SideWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image_.Exists()) {
        const int w = image_.Width(), h = image_.Height(), start = image_.Start();
        // QImage wraps the ring's bytes without copying them, using the width as bytes per line.
        QImage ring(image_.Pixels().data(), w, h, w, QImage::Format_Indexed8);
        ring.setColorTable(colours_);
        if (image_.Direction() == WaterfallDirection::Down) {
            // Storage rows from start to the bottom are drawn at the top, then the wrapped rows
            // below them, so the newest line is at the top.
            p.drawImage(QPoint(0, 0), ring, QRect(0, start, w, h - start));
            if (start > 0) p.drawImage(QPoint(0, h - start), ring, QRect(0, 0, w, start));
        } else {
            // Columns from start, the oldest, are drawn first, then the wrapped part, so the
            // newest column ends at the right edge.
            p.drawImage(QPoint(0, 0), ring, QRect(start, 0, w - start, h));
            if (start > 0) p.drawImage(QPoint(w - start, 0), ring, QRect(0, 0, start, h));
        }
    }
    if (kind_ == SideKind::Sidescan && mouseSeen_) DrawBeamIndicator(p);
}

void SideWindow::DrawBeamIndicator(QPainter& p) {
    if (!portShown_ && !starboardShown_) return;
    // Example: a 360-pixel-wide window gives 27-pixel rays, and a beam angle of 22.5 puts them at
    // 7.5 and 37.5 degrees below the horizontal.
    const int length = int(0.075 * width());
    // With both sides shown, the origin is at the top centre; with port only, 5 pixels from the
    // right edge; with starboard only, 5 pixels from the left.
    const double originX = portShown_ && starboardShown_ ? width() / 2.0 : portShown_ ? width() - 5.0 : 5.0;
    const QPointF origin(originX, 2.0);
    const double near = beamAngle_ - 15.0, far = beamAngle_ + 15.0;
    const QRectF circle(origin.x() - length, origin.y() - length, 2.0 * length, 2.0 * length);
    p.setPen(kIndicatorColour);
    p.setBrush(Qt::NoBrush);
    for (int side = 0; side < 2; ++side) {
        const bool port = side == 0;
        if (port ? !portShown_ : !starboardShown_) continue;
        const double sign = port ? -1.0 : 1.0;
        for (double angle : {near, far}) {
            // Qt's y axis points down, so a positive sine puts the ray below the origin, and port
            // rays point left.
            const double a = angle * kPi / 180.0;
            p.drawLine(origin, origin + QPointF(sign * length * std::cos(a), length * std::sin(a)));
        }
        // Angles below the horizontal: 180 + a on the port side, -a on the starboard side.
        if (port)
            p.drawArc(circle, int((180.0 + near) * 16.0), int((far - near) * 16.0));
        else
            p.drawArc(circle, int(-near * 16.0), int(-(far - near) * 16.0));
    }
}

void SideWindow::mouseMoveEvent(QMouseEvent* event) {
    OwnedWindow::mouseMoveEvent(event);
    // The indicator appears at the first mouse move over the sidescan and stays from then on.
    if (kind_ == SideKind::Sidescan && !mouseSeen_) {
        mouseSeen_ = true;
        update();
    }
}

void SideWindow::mousePressEvent(QMouseEvent* event) {
    if (kind_ != SideKind::Sidescan) return OwnedWindow::mousePressEvent(event);
    const float step = event->button() == Qt::LeftButton    ? kBeamAngleStep
                       : event->button() == Qt::RightButton ? -kBeamAngleStep
                                                            : 0.0f;
    if (step == 0.0f) return;
    UiStateLock guard(state_);
    float& angle = state_.beams.SidescanBeamAngle;
    // Example: 70 plus a left click gives 75, and a further left click stays at 75.
    angle = std::clamp(angle + step, kMinBeamAngle, kMaxBeamAngle);
    // The cached angle changes at once, so the repaint shows it before the next Refresh.
    beamAngle_ = angle;
    update();
}

}  // namespace varnok
