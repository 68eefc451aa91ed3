#pragma once
// The Sidescan, Echo Sounder and Intensity windows: per-ping lines scrolling as
// waterfalls in an 8-bit image sized to the client area. The image is a ring:
// a new line overwrites the oldest one and moves the ring's start, and painting
// copies the two parts of the ring in two blits.

#include <QVector>
#include <QRgb>
#include <cstdint>
#include <vector>

#include "ui/captioned_window.h"

namespace varnok {

struct SonarState;

inline constexpr int kMaxSideLineLength = 2000;
inline constexpr int kMinSideClient = 30;
inline constexpr int kSidescanWarmUpPings = 5;

// Resamples `count` input values to `length` outputs: the maximum of each share
// when shrinking, the nearest earlier value when stretching; at most 254.
void ResampleLine(const int32_t* input, int count, int length, uint8_t* output);

enum class WaterfallDirection {
    Down,  // a new row at the top, older rows move down (Sidescan, Intensity)
    Left,  // a new column at the right, older columns move left (Echo Sounder)
};

class Waterfall {
public:
    explicit Waterfall(WaterfallDirection direction) : direction_(direction) {}

    // Image for a client area: width (client width + 1) rounded down to a
    // multiple of 4, height client height + 1; cleared to 0.
    void Create(int clientWidth, int clientHeight);
    void Free();
    bool Exists() const { return !pixels_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Pixels one new line covers.
    int LineLength() const;

    // Adds one resampled line from `count` input values.
    void AddLine(const int32_t* input, int count);

    // Palette index shown at (x, y) of the client area.
    uint8_t Pixel(int x, int y) const;

    // The ring as stored, and where its newest line lies.
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    int Start() const { return start_; }
    WaterfallDirection Direction() const { return direction_; }

private:
    WaterfallDirection direction_;
    int width_ = 0, height_ = 0;
    // Down: storage row of the newest line. Left: storage column of the oldest.
    int start_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t> line_;
};

enum class SideKind { Sidescan, EchoSounder, Intensity };

class SideWindow : public OwnedWindow {
    Q_OBJECT
public:
    SideWindow(SideKind kind, SonarState& state, QWidget* mainWindow);
    // Takes the newest ping's line when one arrived since the last call
    // (takes the state lock), then repaints.
    void Refresh();
    const Waterfall& Image() const { return image_; }
    SideKind Kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void CreateImage();
    void DrawBeamIndicator(QPainter& painter);

    SideKind kind_;
    SonarState& state_;
    Waterfall image_;
    QVector<QRgb> colours_;
    std::vector<int32_t> input_;
    long lastPing_ = -1;
    bool warmUpRestart_ = false;  // the image was created: the sidescan waits for fresh pings
    bool mouseSeen_ = false;
    float beamAngle_ = 22.5f;
    bool portShown_ = true, starboardShown_ = true;
};

}  // namespace varnok
