#pragma once
// The instrument panel that fills the main window: the sonar image, range text,
// attitude values, knobs, cursor readout, status lines, buttons, waterfall
// frame, GPS display and heading compass, all at fixed pixel positions.
//
// Painting works from a snapshot taken under the state lock, so the lock is
// held only while values are copied, never while drawing.

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "state/color_types.h"
#include "state/display_layout.h"
#include "state/sensors_state.h"
#include "ui/keyboard.h"
#include "ui/knob.h"
#include "ui/panel_fit.h"
#include "ui/panel_frame.h"
#include "ui/recording_readout.h"

namespace varnok {

struct SonarState;

// The profile waterfall picture and where the panel draws it.
inline constexpr int kWaterfallPictureWidth = 500;
inline constexpr int kWaterfallPictureHeight = 518;
inline constexpr int kWaterfallPictureX = 431;
inline constexpr int kWaterfallPictureY = 62;

inline constexpr int kImageLeft = 2, kImageTop = 61;  // window position of the main image
inline constexpr int kImageRight = 1013, kImageBottom = 602;  // last column and row of the image area

// Positions and sizes fixed by the panel layout.
inline constexpr int kHoldButtonX = 668, kHoldButtonY = 662;
inline constexpr int kButtonWidth = 120, kButtonHeight = 22, kButtonX = 225;
inline constexpr std::array<int, 3> kButtonY{624, 648, 672};
inline constexpr const char* kButtonTexts[3] = {"Build Reference", "Store Reference", "Clear Image"};
inline constexpr int kRecordingReadoutY = 718;  // the recording's time, size and free space
inline constexpr const char* kBuildingText = "Building Background Reference....";

// What only the user interface keeps for the panel.
struct PanelUiState {
    TypedEntry typed;
    Knob heldKnob = Knob::None;  // the knob whose button is held
    int pressedButton = -1;  // background-removal button shown pressed
    bool externalControlShown = false;  // set by the external-control channel
    bool cpuTemperatureShown = false;  // last paint showed the temperature
    int lastMouseX = -1, lastMouseY = -1;  // panel coordinates
    RecordingRateMeter recordingRate;  // sampled at every paint while recording
};

// Everything one paint draws, copied from the state.
struct PanelSnapshot {
    ColorTable colors{};
    int colorsSelection = 0;
    int displayType = 0;
    bool playback = false;
    bool connected = false;
    int units = 0;

    bool halfSize = false;  // Profile with the waterfall: the image at half size
    std::vector<uint8_t> image;  // 1012 x 542, or 406 x 271 at half size
    bool waterfallFrame = false;
    bool waterfallImage = false;
    std::vector<uint8_t> waterfall;  // 500 x 518 when waterfallImage
    std::array<std::string, 6> waterfallLabels;

    std::string rangeText;
    bool halfRangeArrow = false;
    bool halfRangeUp = false;

    struct KnobFace {
        bool shown = false;
        int x = 0, y = 0;
        double angle = 0.0;
        std::string value, unit, caption;
        bool dimmed = false;  // Range and Gain in playback
    };
    std::array<KnobFace, kKnobCount> knobs;
    bool knobsShown = true;  // not while a table rebuild runs
    std::string knobCaptionBox;

    bool attitudePresent = false;
    int pitch = 0, roll = 0, heading = 0;
    enum class RollColour { Text, Green, DarkRed } rollColour = RollColour::Text;
    int compassHeading = 0;

    bool hold = false;
    bool backgroundButtons = false;
    bool buildingReference = false;
    int pressedButton = -1;

    std::string clock;
    bool loggingShown = false;
    std::string loggingText;
    Rgb loggingColour;
    bool externalControl = false;
    bool noConnection = false;  // live and not connected
    bool noConnectionVisible = false;
    std::string noConnectionText;
    bool xmitDisabledVisible = false;
    bool pingAsterisk = false;
    bool cpuTemperature = false;  // live and worth showing
    float cpuTemperatureValue = 0.0f;

    std::string silentHeadBanner;  // over a dimmed image while the head is silent
    bool recordingShown = false;
    RecordingReadout recording;
    std::string colourBarCaption;

    bool horVer = false;
    std::string readoutFirst, readoutSecond;
    std::optional<MeasurementOverlay> measurement;  // while a measurement is on

    bool positionShown = false;
    std::string latitude, longitude, speed;
    float course = 0.0f;
    GpsDisplayState gps;  // what the GPS input and the GPS age left for each row
};

// Height of "X" in the panel's default font, measured once.
int PanelTextHeight();

PanelSnapshot TakePanelSnapshot(const SonarState& state, const PanelUiState& ui);

// Paints a snapshot onto any paint device the size of the panel; with
// PanelImages::Left the sonar image and the waterfall picture are left to the
// caller (PanelFrame scales them itself).
enum class PanelImages { Drawn, Left };
void PaintPanel(QPainter& painter, const PanelSnapshot& snapshot, PanelImages images = PanelImages::Drawn);

// The tooltip of whatever lies under the panel point (x, y), or "".
std::string PanelToolTip(const SonarState& state, const PanelUiState& ui, int x, int y);

// Whether the CPU temperature shows this second: 70 degrees or more, blinking
// with the seconds (visible on odd ones).
bool CpuTemperatureVisible(float celsius, int second);

// The logging indicator without advancing its dots.
struct LoggingText {
    std::string text;
    Rgb colour;
};
LoggingText CurrentLoggingText(const SonarState& state);

// Latitude and longitude rows of the GPS display from the position text parts.
std::string LatitudeRowText(const SonarState& state);
std::string LongitudeRowText(const SonarState& state);

class MainPanel : public QWidget {
    Q_OBJECT
public:
    MainPanel(SonarState& state, PanelUiState& ui, QWidget* parent = nullptr);

    // Called after a knob, button or drag changed the state.
    std::function<void()> onChanged;

    // How the fixed layout fits the widget now, and the layout point under a widget point.
    PanelFit Fit() const { return PanelFit::For(size()); }
    QPoint PanelPoint(QPointF widgetPoint) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void KnobRepeat();
    void StepHeldKnob();
    void UpdateCursorShape(int x, int y);

    SonarState& state_;
    PanelUiState& ui_;
    QTimer knobTimer_;
    int knobSteps_ = 0;
    int knobDirection_ = 0;
    QTimer buttonTimer_;
    bool pointerInImage_ = false;
    int wheelRemainder_ = 0;  // eighths of a degree not yet turned into knob steps
    PanelFit placedWith_;  // the fit the child windows were last placed for
    PanelFrame frame_;  // the panel at the window's pixels when enlarged
};

}  // namespace varnok
