/*
 * Draws the main window panel and handles the mouse over it. paintEvent takes UiStateLock only
 * long enough to sample the recording rate and copy everything it shows into a PanelSnapshot. It
 * then paints without the lock, through the cached PanelFrame picture when that serves the current
 * fit, or else through PaintPanel in layout coordinates scaled by Fit. Mouse, wheel and tooltip
 * events first map widget points to layout points with PanelPoint, take the lock, and act on the
 * shared state: knobs, the hold button, the half-range arrow, background buttons, measurement,
 * waterfall and detection lines. Holding a knob down repeats steps on a single-shot timer until
 * the button is released.
 */
#include "ui/main_panel.h"

#include <QBitmap>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QResizeEvent>
#include <QTime>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/range_table.h"
#include "state/sonar_state.h"
#include "engine/acquisition.h"
#include "engine/main_image_actions.h"
#include "engine/free_space.h"
#include "engine/recorder.h"
#include "engine/sensor_actions.h"
#include "ui/captioned_window.h"
#include "ui/key_bindings.h"
#include "ui/state_lock.h"
#include "core/units.h"

namespace varnok {
namespace {

// Fixed panel colours. The image, legend, backgrounds and waterfall strip use the active colour
// table instead.
constexpr Rgb kLightGrey{216, 216, 216};
constexpr Rgb kGrey{144, 144, 144};
constexpr Rgb kDarkGrey{72, 72, 72};
constexpr Rgb kGreen{0, 180, 0};
constexpr Rgb kDarkRed{180, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kPointerGreen{144, 180, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kDarkBlue{0, 0, 162};

QColor Q(Rgb c) { return QColor(c.r, c.g, c.b); }

// snprintf truncates anything longer than 63 characters.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The fonts of the panel. The large font has the metrics of a bold Times face
// 52 pixels high; Liberation Serif shares them.
struct PanelFonts {
    // The large font is for the range and attitude rows, system for the caption box and the
    // banner.
    QFont large, normal, small, system;
    PanelFonts() {
        large = QFont("Liberation Serif");
        large.setBold(true);
        large.setPixelSize(47);  // 52 pixels from ascent to descent
        normal = QFont("Liberation Sans");
        normal.setPixelSize(11);
        small = QFont("Liberation Sans");
        small.setPixelSize(9);
        system = QFont("Liberation Sans");
        system.setBold(true);
        system.setPixelSize(12);
        // Small panel texts are drawn crisp, in their exact colours.
        for (QFont* f : {&normal, &small, &system}) f->setStyleStrategy(QFont::NoAntialias);
    }
};

// Built once on first use and shared by every paint and by PanelTextHeight.
const PanelFonts& Fonts() {
    static const PanelFonts fonts;
    return fonts;
}

// Text with its top-left corner at (x, y), on `background` when given.
void Text(QPainter& p, const QFont& font, int x, int y, const std::string& text, Rgb colour,
          const Rgb* background = nullptr) {
    // y is the top of the text, so the baseline is placed at y plus the ascent. The background box
    // is only as wide as the new text and one font height tall.
    p.setFont(font);
    const QFontMetrics fm(font);
    const QString t = QString::fromStdString(text);
    if (background) p.fillRect(QRect(x, y, fm.horizontalAdvance(t), fm.height()), Q(*background));
    p.setPen(Q(colour));
    p.drawText(QPoint(x, y + fm.ascent()), t);
}

int TextWidth(const QFont& font, const std::string& text) {
    return QFontMetrics(font).horizontalAdvance(QString::fromStdString(text));
}

// Text centred on column x with its top at y.
void CentredText(QPainter& p, const QFont& font, int x, int y, const std::string& text, Rgb colour,
                 const Rgb* background = nullptr) {
    // Half the advance is taken with integer division, so odd widths sit one pixel to the left.
    Text(p, font, x - TextWidth(font, text) / 2, y, text, colour, background);
}

// Fills the rectangle from (x0, y0) to (x1, y1), both corners included.
void Box(QPainter& p, int x0, int y0, int x1, int y1, const QColor& colour) {
    // QRect built from two points includes both corners: Box(p, 0, 0, 9, 9) fills 10 by 10 pixels.
    p.fillRect(QRect(QPoint(x0, y0), QPoint(x1, y1)), colour);
}

// The QImage wraps the vector's bytes with one byte per pixel and width bytes per row, without
// copying. The vector must therefore outlive every use of the image; here the snapshot lives
// through the draw.
QImage IndexedImage(const std::vector<uint8_t>& pixels, int width, int height, const QList<QRgb>& table) {
    QImage image(pixels.data(), width, height, width, QImage::Format_Indexed8);
    image.setColorTable(table);
    return image;
}

// Draws an image of the layout at (x, y). Scaled, the palette is looked up
// once first: the painter would otherwise do it for every pixel it reads.
// Enlarged images keep their pixels sharp; reduced ones are smoothed so thin
// grid lines do not drop out.
void DrawLayoutImage(QPainter& p, int x, int y, const QImage& image) {
    // Without a transform, the indexed image is drawn as it is. The scale factor m11 below 1 means
    // the image is being reduced, which turns smoothing on.
    const QTransform& t = p.transform();
    if (t.isIdentity()) {
        p.drawImage(x, y, image);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, t.m11() < 1.0);
    p.drawImage(x, y, image.convertToFormat(QImage::Format_RGB32));
    p.restore();
}

// Images come from the Qt resource prefix ":/varnok/" and are loaded once per name. A missing
// resource is cached as a null pixmap.
const QPixmap& Bitmap(const char* name) {
    static std::map<std::string, QPixmap> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, QPixmap(QString(":/varnok/") + name)).first;
    return it->second;
}

// Only the reversed grey table gets dark grey text; every other table gets light grey.
Rgb TextColour(int colorsSelection) { return colorsSelection == kRevGreyTable ? kDarkGrey : kLightGrey; }

// Bounds are inclusive on all four sides.
bool InImageArea(int x, int y) { return x >= kImageLeft && x <= kImageRight && y >= kImageTop && y <= kImageBottom; }

}  // namespace

// Height of the normal font. The layout spaces its rows with it, and the measurement overlay is
// given it too.
int PanelTextHeight() { return QFontMetrics(Fonts().normal).height(); }

// At 70 degrees or more the reading blinks: shown on odd seconds, hidden on even ones.
bool CpuTemperatureVisible(float celsius, int second) { return celsius >= 70.0f && (second % 2) == 1; }

// Playback overrides the recorder state. After the clamp to 0..7, (n + 7) % 8 maps a count of 0 to
// 7 dots, 1 to none and 3 to two.
LoggingText CurrentLoggingText(const SonarState& state) {
    if (state.settings.RunMode == kFileRunMode) return {"File Playback", kDarkGrey};
    const RecorderState& r = state.recording.recorder;
    LoggingText t;
    if (!r.RecordingOn) {
        t = {"Not Logging ", kRed};
    } else if (r.WriteFailed) {
        t = {"Disk Full ", kRed};
    } else {
        t = {"Logging ", kGreen};
    }
    // The recorder advances the count after each refresh; this shows the last one.
    t.text.append(size_t((std::clamp(r.LoggingDots, 0, 7) + 7) % 8), '.');
    return t;
}

// The integer part holds degrees followed by two minute digits, so at least four characters are
// needed. "5130" with decimals "12" gives " 51.30.120" and then the hemisphere. The leading space
// lines two-digit latitude degrees up under three-digit longitude degrees, and text is capped at
// 10 characters before the hemisphere.
std::string LatitudeRowText(const SonarState& state) {
    const GpsState& g = state.sensors.gps;
    if (g.LatitudeIntegerPart.size() < 4) return {};
    const std::string& d = g.LatitudeIntegerPart;
    const std::string degrees = d.substr(0, d.size() - 2), minutes = d.substr(d.size() - 2);
    std::string text = " " + degrees + "." + minutes + "." + (g.LatitudeDecimals + "000").substr(0, 3);
    return text.substr(0, 10) + " " + g.LatitudeHemisphere;
}

// Longitude has three degree digits, so five characters are needed: "00412" with decimals "5"
// gives "004.12.500".
std::string LongitudeRowText(const SonarState& state) {
    const GpsState& g = state.sensors.gps;
    if (g.LongitudeIntegerPart.size() < 5) return {};
    const std::string& d = g.LongitudeIntegerPart;
    const std::string degrees = d.substr(0, d.size() - 2), minutes = d.substr(d.size() - 2);
    std::string text = degrees + "." + minutes + "." + (g.LongitudeDecimals + "000").substr(0, 3);
    return text.substr(0, 10) + " " + g.LongitudeHemisphere;
}

// Must run under the state lock; the snapshot copies every value and string so that painting can
// proceed after the lock is released.
PanelSnapshot TakePanelSnapshot(const SonarState& state, const PanelUiState& ui) {
    PanelSnapshot s;
    const Settings& st = state.settings;
    const ImagingState& im = state.imaging;
    s.colors = im.ActiveColorTable;
    s.colorsSelection = st.Colors;
    s.displayType = st.DisplayType;
    s.playback = st.RunMode == kFileRunMode;
    s.connected = state.link.Connected != 0;
    s.units = st.Units;
    const bool profile = st.DisplayType == kProfileMode;

    s.halfSize = im.HalfSizeShown;
    // The half-size flag picks which buffer is copied, and PaintPanel uses the same flag to choose
    // the matching width and height.
    const ZeroedBuffer<uint8_t>& shown = s.halfSize ? im.HalfImage : im.MainImage;
    s.image.assign(shown.begin(), shown.end());
    // The waterfall picture and its six depth labels are built only in Profile mode with
    // ProfileWaterfall 1.
    s.waterfallFrame = profile && st.ProfileWaterfall == 1;
    if (s.waterfallFrame) {
        s.waterfall.resize(size_t(kWaterfallPictureWidth) * kWaterfallPictureHeight);
        ComposeWaterfallPicture(state, s.waterfall);
        s.waterfallImage = true;
        const std::array<std::string, 6> labels = WaterfallDepthLabels(state);
        std::copy(labels.begin(), labels.end(), s.waterfallLabels.begin());
    }

    s.rangeText = RangeReadout(state);
    // The arrow appears only in playback at the minimum range index, the same condition
    // mousePressEvent checks before toggling half range.
    s.halfRangeArrow = s.playback && st.Range == state.head.MinRangeIndex;
    s.halfRangeUp = st.HalfRange == 1;

    // Knobs are left out while the display is being rebuilt.
    s.knobsShown = !state.display.DisplayRebuildBusy;
    for (int k = 0; k < kKnobCount; ++k) {
        const Knob knob = Knob(k);
        PanelSnapshot::KnobFace& f = s.knobs[size_t(k)];
        f.shown = KnobShown(knob, st.DisplayType);
        const KnobCentre c = KnobPosition(knob, st.DisplayType);
        f.x = c.x;
        f.y = c.y;
        f.angle = KnobAngle(KnobFraction(state, knob));
        f.value = KnobValueText(state, knob);
        f.unit = KnobUnitText(state, knob);
        f.caption = KnobCaption(knob);
        // Range and Gain look dimmed in playback, where KnobReacts refuses them.
        f.dimmed = s.playback && (knob == Knob::Range || knob == Knob::Gain);
    }
    // A running typed entry takes the caption box before a held knob does.
    if (ui.typed.Active())
        s.knobCaptionBox = KnobCaptionBoxText(state, ui.typed.Quantity(), &ui.typed.Text());
    else if (ui.heldKnob != Knob::None)
        s.knobCaptionBox = KnobCaptionBoxText(state, ui.heldKnob, nullptr);

    const AttitudeOutputs& a = state.ret.attitude;
    // Attitude counts as present when the outputs are valid or any attitude flag is set; otherwise
    // the row shows "n/a".
    s.attitudePresent = a.Valid || state.navigation.attitude.AttitudeFlags != 0;
    s.pitch = int(std::lround(a.Pitch));
    s.roll = int(std::lround(a.RollDisplay));
    const int heading = CompassHeadingShown(state);
    s.heading = heading;
    s.compassHeading = heading;
    // Roll is coloured only in Profile mode with roll correction on. Beyond ±15 degrees, limits
    // included, it is dark red. Otherwise rollColour keeps its default and the roll is drawn in
    // the text colour.
    if (profile && st.RollCorrection == 1)
        s.rollColour = (a.RollDisplay <= -15.0f || a.RollDisplay >= 15.0f) ? PanelSnapshot::RollColour::DarkRed
                                                                            : PanelSnapshot::RollColour::Green;

    s.hold = state.Hold.load() == 1;
    s.backgroundButtons = st.DisplayType == kSectorMode && im.RemoveBackground == 1;
    s.buildingReference = im.BackgroundBuilding == 1;
    s.pressedButton = ui.pressedButton;

    s.clock = state.timing.TimeStamps[0].ClockText;
    s.externalControl = ui.externalControlShown;
    // A recording started without a head keeps its status in view beside "No
    // Connection", and so does the logging status beside the silent-head banner.
    s.silentHeadBanner = SilentHeadBanner(state);
    // The logging status shows in playback, when connected, while recording, or beside the
    // silent-head banner.
    if (s.playback || s.connected || state.recording.recorder.RecordingOn || !s.silentHeadBanner.empty()) {
        const LoggingText logging = CurrentLoggingText(state);
        s.loggingShown = true;
        s.loggingText = logging.text;
        s.loggingColour = logging.colour;
    }
    // Odd phases show the indicator and even ones blank it. The text alternates every two phases:
    // phase 1 shows "No Connection", phase 3 the sonar's address, phase 5 "No Connection" again.
    if (!s.playback && !s.connected) {
        const int phase = state.link.NoConnectionPhase;
        s.noConnection = true;
        s.noConnectionVisible = phase % 2 == 1;
        s.noConnectionText = (phase / 2) % 2 == 0 ? "No Connection" : st.IPAddress_Sonar1;
    }
    if (!s.playback && s.connected) {
        // Blinks on odd phases while Transmit is 1.
        s.xmitDisabledVisible = st.Transmit == 1 && state.link.XmitDisabledPhase % 2 == 1;
        s.pingAsterisk = state.link.PingActivity;
        s.cpuTemperatureValue = state.head.Reported.ProcessorTemperature;
        s.cpuTemperature = true;
    }

    const RecorderState& r = state.recording.recorder;
    // The readout needs a non-negative SessionStartedAt, because the elapsed time is taken from
    // it.
    if (!s.playback && r.RecordingOn && r.SessionStartedAt >= 0.0) {
        s.recordingShown = true;
        s.recording = MakeRecordingReadout(state.timing.Clock() - r.SessionStartedAt, r.BytesWritten,
                                           AvailableBytesFor(r.RecordingFileName), kFreeSpaceReserveBytes,
                                           ui.recordingRate.BytesPerSecond());
    }
    // In playback the gain part is left out: "Display 50 %".
    s.colourBarCaption = (s.playback ? "" : "Gain " + std::to_string(st.Gain) + " dB  ") + "Display " +
                         std::to_string(st.DisplayGain) + " %";

    // Perspective mode, or Profile mode with its grid, labels the readout rows HOR/VER instead of
    // RNG/BRG.
    s.horVer = st.DisplayType == kPerspectiveMode || (profile && st.ProfileGrid == 1);
    s.readoutFirst = state.imaging.overlays.cursor.First;
    s.readoutSecond = state.imaging.overlays.cursor.Second;
    if (state.imaging.overlays.measurement.On) s.measurement = MeasurementOverlayFor(state, PanelTextHeight());

    const GpsState& g = state.sensors.gps;
    s.latitude = LatitudeRowText(state);
    s.longitude = LongitudeRowText(state);
    // Position needs a received fix, or playback, and both rows formatted; otherwise the GPS rows
    // stand empty.
    s.positionShown = (g.PositionReceived || s.playback) && !s.latitude.empty() && !s.longitude.empty();
    s.speed = Format("%3.1f", g.SpeedOverGround) + "  KTS";
    s.course = g.CourseOverGround;
    s.gps = state.sensors.display;
    return s;
}

namespace {

// Rows 605 to 700 + h run from index 254 at the top down toward 0. With h = 13 the last row, 108
// rows down, gives int(254 - 108 × 254 / 109) = 2.
void PaintColourLegend(QPainter& p, const PanelSnapshot& s, int h) {
    for (int row = 605; row <= 700 + h; ++row) {
        const int index = std::clamp(int(254.0 - (row - 605) * 254.0 / (h + 96)), 0, 255);
        const Rgb c = s.colors[size_t(index)];
        p.setPen(Q(c));
        p.drawLine(1006, row, 1013, row);
    }
}

// What the legend's ends mean: the display level of the strongest and the
// weakest echo, at the gains in force.
void PaintColourLegendScale(QPainter& p, const PanelSnapshot& s, int h) {
    const Rgb text = TextColour(s.colorsSelection);
    const Rgb bg = s.colors[0];
    const QFont& small = Fonts().small;
    const int sh = QFontMetrics(small).height();
    Text(p, small, 1016, 605, "255", text, &bg);
    // The "0" is raised by its own height so that its bottom meets the legend's last row.
    Text(p, small, 1016, 700 + h - sh + 1, "0", text, &bg);
    const int w = TextWidth(Fonts().normal, s.colourBarCaption);
    // The caption ends at x 1013, the right edge of the legend strip.
    Text(p, Fonts().normal, 1013 - w, 703 + h, s.colourBarCaption, kGrey, &bg);
}

void PaintRecordingReadout(QPainter& p, const PanelSnapshot& s) {
    const Rgb bg = s.colors[0];
    Text(p, Fonts().normal, 10, kRecordingReadoutY, s.recording.text, s.recording.warning ? kRed : TextColour(s.colorsSelection),
         &bg);
}

// The image dims and a banner over it says since when the head is silent.
void PaintSilentHeadBanner(QPainter& p, const PanelSnapshot& s) {
    // The dimming and the banner follow whichever image size is shown.
    const QRect image = s.halfSize ? QRect(kHalfImageWindowX, kHalfImageWindowY, kHalfImageWidth, kHalfImageHeight)
                                   : QRect(kImageLeft, kImageTop, kImageWidth, kImageHeight);
    p.fillRect(image, QColor(0, 0, 0, 150));
    const QFont& f = Fonts().system;
    const QFontMetrics fm(f);
    const QString text = QString::fromStdString(s.silentHeadBanner);
    // The box pads the text by 24 pixels across and 14 down, centred on the image.
    const int w = fm.horizontalAdvance(text) + 24, h = fm.height() + 14;
    const QRect box(image.center().x() - w / 2, image.center().y() - h / 2, w, h);
    p.fillRect(box, Q(kDarkRed));
    p.setPen(Q(kLightGrey));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    p.setFont(f);
    p.setPen(Q(kWhite));
    p.drawText(box, Qt::AlignCenter, text);
}

// The frame is filled with colour index 0. The strip beside it runs from index 254 at row 181 down
// by 0.635 per row, reaching 0 at row 580. Six ticks 80 rows apart carry the depth labels, each
// label top 7 pixels above its tick.
void PaintWaterfallFrame(QPainter& p, const PanelSnapshot& s, const QColor& index0) {
    p.setPen(Q(kGrey));
    p.setBrush(index0);
    p.drawRect(QRect(QPoint(430, 61), QPoint(931, 580)));
    p.setBrush(Qt::NoBrush);
    for (int row = 181; row <= 580; ++row) {
        const int index = std::clamp(int(254.0 - (row - 181) * 0.635), 0, 255);
        p.setPen(Q(s.colors[size_t(index)]));
        p.drawLine(942, row, 951, row);
    }
    const Rgb textColour = TextColour(s.colorsSelection);
    const Rgb background = s.colors[0];
    for (int i = 0; i < 6; ++i) {
        p.setPen(Q(kGrey));
        p.drawLine(954, 181 + 80 * i, 960, 181 + 80 * i);
        Text(p, Fonts().normal, 964, 174 + 80 * i, s.waterfallLabels[size_t(i)], textColour, &background);
    }
}

// Pressed buttons get an extra shadow line along the top and their text sits one pixel lower.
void PaintButton(QPainter& p, int x, int y, int w, int h, bool raised, const std::string& text, bool enabled) {
    Box(p, x, y, x + w - 1, y + h - 1, Q(kLightGrey));
    p.setPen(Q(raised ? kWhite : kGrey));
    p.drawLine(x, y, x + w - 1, y);
    p.drawLine(x, y, x, y + h - 1);
    p.setPen(Q(raised ? kGrey : kGrey));
    p.drawLine(x, y + h - 1, x + w - 1, y + h - 1);
    p.drawLine(x + w - 1, y, x + w - 1, y + h - 1);
    if (raised) {
        p.setPen(Q(kGrey));
    } else {
        p.setPen(Q(kGrey));
        p.drawLine(x + 1, y + 1, x + w - 2, y + 1);
    }
    CentredText(p, Fonts().normal, x + w / 2, y + (raised ? 2 : 3) + (h - PanelTextHeight()) / 2 - 2, text,
                enabled ? kBlack : kGrey);
}

// Eleven ticks every 30 degrees from -150 to +150 match the travel of KnobAngle. The centre is
// offset by half a pixel so the antialiased circles centre on the knob's pixel.
void PaintKnob(QPainter& p, const PanelSnapshot::KnobFace& k) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(k.x + 0.5, k.y + 0.5);
    p.setPen(QPen(Q(k.dimmed ? kGrey : kLightGrey), 2));
    p.setBrush(Q(k.dimmed ? kDarkGrey : kGrey));
    p.drawEllipse(c, kKnobRadius - 1, kKnobRadius - 1);
    p.setPen(QPen(Q(kBlack), 1.5));
    for (int deg = -150; deg <= 150; deg += 30) {
        const double a = deg * kPi / 180.0;
        p.drawLine(QPointF(c.x() + 26 * std::sin(a), c.y() - 26 * std::cos(a)),
                   QPointF(c.x() + 20 * std::sin(a), c.y() - 20 * std::cos(a)));
    }
    // The unit on the face below the disc.
    p.setFont(Fonts().small);
    p.setPen(Q(kBlack));
    const QFontMetrics sfm(Fonts().small);
    const QString unit = QString::fromStdString(k.unit);
    // The unit sits on the face below the black value disc.
    p.drawText(QPointF(k.x - sfm.horizontalAdvance(unit) / 2.0, k.y + kKnobRadius - 12 + sfm.ascent() - 2), unit);
    p.setPen(Qt::NoPen);
    p.setBrush(Q(kBlack));
    p.drawEllipse(c, kKnobValueRadius, kKnobValueRadius);
    const double a = k.angle * kPi / 180.0;
    p.setPen(QPen(Q(kPointerGreen), 2));
    p.drawLine(QPointF(c.x() + kKnobPointerInner * std::sin(a), c.y() - kKnobPointerInner * std::cos(a)),
               QPointF(c.x() + kKnobValueRadius * std::sin(a), c.y() - kKnobValueRadius * std::cos(a)));
    // The antialiasing hint ends here; the value and caption that follow are drawn with the panel
    // fonts' own no-antialias strategy.
    p.restore();
    const QFontMetrics fm(Fonts().normal);
    // The value is centred vertically on the knob centre and greyed when dimmed.
    CentredText(p, Fonts().normal, k.x, k.y - fm.height() / 2, k.value, k.dimmed ? kGrey : kWhite);
    CentredText(p, Fonts().normal, k.x, k.y + kKnobRadius + 4, k.caption, kGrey);
}

// Each value starts just after its caption's measured width. The old value area is cleared with
// index 0, and drawing is clipped to the attitude row.
void PaintAttitude(QPainter& p, const PanelSnapshot& s, const QColor& index0) {
    const QFont& large = Fonts().large;
    const int w1 = TextWidth(large, "Pitch:"), w2 = TextWidth(large, "Roll:"), w3 = TextWidth(large, "Hdg:");
    p.save();
    p.setClipRect(QRect(QPoint(401, 16), QPoint(1015, 60)));
    Box(p, w1 + 411, 5, w1 + 476, 57, index0);
    Box(p, w2 + 611, 5, w2 + 676, 57, index0);
    Box(p, w3 + 791, 5, w3 + 861, 57, index0);
    const Rgb text = TextColour(s.colorsSelection);
    const Rgb roll = s.rollColour == PanelSnapshot::RollColour::Green     ? kGreen
                     : s.rollColour == PanelSnapshot::RollColour::DarkRed ? kDarkRed
                                                                          : text;
    // Each of the three slots shows "n/a" instead of zeros.
    if (!s.attitudePresent) {
        // No attitude source is on: say so rather than show zeros.
        for (int x : {w1 + 411, w2 + 611, w3 + 791}) Text(p, large, x, 5, "n/a", kDarkGrey);
        p.restore();
        return;
    }
    char heading[8];
    // The heading is zero-padded to three digits: 7 shows as "007".
    std::snprintf(heading, sizeof heading, "%03d", s.heading);
    Text(p, large, w1 + 411, 5, std::to_string(s.pitch), text);
    Text(p, large, w2 + 611, 5, std::to_string(s.roll), roll);
    Text(p, large, w3 + 791, 5, heading, text);
    p.restore();
}

// The card turns against the heading: a mark at bearing g is drawn at g minus the heading, so the
// current heading stays under the fixed green marks at the top. Ticks every 15 degrees are 4
// pixels long, and those at 45, 135, 225 and 315 are 8.
void PaintCompass(QPainter& p, const PanelSnapshot& s) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Q(kBlack));
    p.drawEllipse(QRectF(710, 619, 80, 80));
    p.setBrush(Q(kGreen));
    p.drawPolygon(QPolygonF({QPointF(750, 617), QPointF(746, 613), QPointF(754, 613)}));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Q(kGrey), 1));
    p.drawEllipse(QPointF(750, 659), 38, 38);
    const int h = s.compassHeading;
    for (int g = 0; g < 360; g += 15) {
        const int length = (g == 45 || g == 135 || g == 225 || g == 315) ? 8 : 4;
        const double a = (g - h) * kPi / 180.0;
        p.drawLine(QPointF(750 + (38 - length) * std::sin(a), 659 - (38 - length) * std::cos(a)),
                   QPointF(750 + 38 * std::sin(a), 659 - 38 * std::cos(a)));
    }
    const QFontMetrics fm(Fonts().normal);
    p.setFont(Fonts().normal);
    p.setPen(Q(kDarkGrey));
    // Letters sit at radius 24, inside the ticks, and turn with the card.
    static constexpr std::pair<int, const char*> kLetters[] = {{0, "N"}, {90, "E"}, {180, "S"}, {270, "W"}};
    for (const auto& [g, letter] : kLetters) {
        const double a = (g - h) * kPi / 180.0;
        const double x = 750 + 24 * std::sin(a), y = 659 - 24 * std::cos(a);
        p.drawText(QPointF(x - fm.horizontalAdvance(letter) / 2.0, y - fm.height() / 2.0 + fm.ascent()), letter);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Q(kGreen));
    p.drawPolygon(QPolygonF({QPointF(750, 630), QPointF(746, 634), QPointF(754, 634)}));
    p.restore();
    // The heading number is centred near the top with a small circle after it as the degree sign.
    char text[8];
    std::snprintf(text, sizeof text, "%03d", h);
    const int w = TextWidth(Fonts().normal, text);
    Text(p, Fonts().normal, 749 - w / 2, 651 - fm.height() / 2, text, kLightGrey);
    p.setPen(Q(kGrey));
    p.setBrush(Q(kBlack));
    p.drawEllipse(QRect(749 + w / 2 + 1, 650, 4, 4));
    p.setBrush(Qt::NoBrush);
}

// None gets a default colour, but PaintLamp never asks for it.
Rgb LampColour(GpsLamp lamp) {
    switch (lamp) {
        case GpsLamp::Red: return kLampRed;
        case GpsLamp::Amber: return kLampAmber;
        case GpsLamp::Green: return kLampGreen;
        case GpsLamp::None: break;
    }
    return {};
}

// Three circles on a dark grey box, one of them lit.
void PaintLamp(QPainter& p, int x, int y, GpsLamp lamp, const Rgb& bg) {
    Box(p, x + 28, y + 1, x + 66, y + 13, Q(kDarkGrey));
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        // Lights the circle at position int(lamp) and fills the other two with the background
        // colour.
        p.setBrush(Q(lamp != GpsLamp::None && int(lamp) == i ? LampColour(lamp) : bg));
        p.drawEllipse(QRect(x + 31 + 11 * i, y + 2, 10, 10));
    }
    p.restore();
}

// The whole GPS area is cleared first. Rows marked NotAvailable are drawn in dark grey.
void PaintGpsDisplay(QPainter& p, const PanelSnapshot& s) {
    const Rgb bg = s.colors[0];
    const Rgb text = TextColour(s.colorsSelection);
    const QFont& f = Fonts().normal;
    const GpsDisplayState& g = s.gps;
    Box(p, 884, 608, 1004, 715, Q(bg));
    auto row = [&](int x, int y, const GpsDisplayRow& r) {
        Text(p, f, x, y, r.Text, r.NotAvailable ? kDarkGrey : text, &bg);
    };
    row(kGpsLatitudeX, kGpsLatitudeY, g.Latitude);
    row(kGpsValueX, kGpsLongitudeY, g.Longitude);
    if (g.Asterisk && !g.Longitude.NotAvailable)
        Text(p, f, kGpsValueX + TextWidth(f, g.Longitude.Text), kGpsLatitudeY, "*", text, &bg);
    row(kGpsValueX, kGpsSpeedY, g.Speed);
    // The course dial needs both its flag and an available speed.
    if (g.CourseDialShown && !g.Speed.NotAvailable) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Q(kLightGrey));
        p.setBrush(Q(kGrey));
        p.drawEllipse(QRect(963, 644, 17, 17));
        const ScreenPoint end = CourseDialLineEnd(g.CourseShown);
        p.setPen(QPen(Q(kWhite), 1));
        p.drawLine(QPoint(kCourseDialCentreX, kCourseDialCentreY), QPoint(end.X, end.Y));
        p.restore();
    }
    row(kGpsValueX, kGpsSatellitesY, g.Satellites);
    if (!g.Satellites.NotAvailable) PaintLamp(p, kGpsValueX, kGpsSatellitesY, g.SatellitesLamp, bg);
    row(kGpsValueX, kGpsHdopY, g.Hdop);
    if (!g.Hdop.NotAvailable) PaintLamp(p, kGpsValueX, kGpsHdopY, g.HdopLamp, bg);
    row(kGpsValueX, kGpsQualityY, g.Quality);
    if (!g.Quality.NotAvailable && !g.QualityName.empty())
        Text(p, f, kGpsQualityNameX, kGpsQualityY, g.QualityName, g.QualityNameRed ? kLampRed : text, &bg);
}

// Clipped to the image area. The anchor is drawn in black and then light grey so it shows on any
// colour, and the text gets a black outline from four one-pixel-offset copies.
void PaintMeasurement(QPainter& p, const MeasurementOverlay& m) {
    p.save();
    p.setClipRect(QRect(QPoint(2, 61), QPoint(1013, 602)));
    p.setPen(QPen(Q(m.lineColor), 1));
    p.drawLine(m.anchorX, m.anchorY, m.pointerX, m.pointerY);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Q(kBlack), 1));
    p.drawEllipse(QPoint(m.anchorX, m.anchorY), 6, 6);
    p.drawEllipse(QPoint(m.anchorX, m.anchorY), 4, 4);
    p.drawRect(m.anchorX - 9, m.anchorY - 1, 18, 2);
    p.drawRect(m.anchorX - 1, m.anchorY - 9, 2, 18);
    p.setPen(QPen(Q(kLightGrey), 1));
    p.drawEllipse(QPoint(m.anchorX, m.anchorY), 5, 5);
    p.drawLine(m.anchorX - 8, m.anchorY, m.anchorX + 8, m.anchorY);
    p.drawLine(m.anchorX, m.anchorY - 8, m.anchorX, m.anchorY + 8);
    const QFont& f = Fonts().normal;
    const int x = m.textCentreX - TextWidth(f, m.text) / 2;
    for (auto [dx, dy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) Text(p, f, x + dx, m.textTop + dy, m.text, kBlack);
    Text(p, f, x, m.textTop, m.text, kLightGrey);
    p.restore();
}

}  // namespace

// Order matters: each item paints over what came before, and the silent-head banner comes last so
// it covers the image and its overlays.
void PaintPanel(QPainter& p, const PanelSnapshot& s, PanelImages images) {
    const int h = PanelTextHeight();
    const QColor index0 = Q(s.colors[0]);
    const Rgb bg = s.colors[0];
    const Rgb textColour = TextColour(s.colorsSelection);
    const QFont& normal = Fonts().normal;
    // Fills the whole device, not just the layout, with colour index 0.
    p.fillRect(QRect(0, 0, p.device()->width(), p.device()->height()), index0);

    PaintColourLegend(p, s, h);
    if (s.waterfallFrame) PaintWaterfallFrame(p, s, index0);
    if (s.backgroundButtons)
        for (int i = 0; i < 3; ++i)
            PaintButton(p, kButtonX, kButtonY[size_t(i)], kButtonWidth, kButtonHeight, s.pressedButton != i,
                        kButtonTexts[i], !s.hold);
    Text(p, Fonts().large, 401, 5, "Pitch:", kGrey, &bg);
    Text(p, Fonts().large, 601, 5, "Roll:", kGrey, &bg);
    Text(p, Fonts().large, 781, 5, "Hdg:", kGrey, &bg);
    PaintCompass(p, s);
    Text(p, normal, 10, 650, s.horVer ? "HOR:" : "RNG:", kGrey, &bg);
    Text(p, normal, 10, 668, s.horVer ? "VER:" : "BRG:", kGrey, &bg);
    static constexpr std::pair<int, const char*> kGpsCaptions[] = {{608, "LAT:"}, {626, "LNG:"}, {644, "SPD:"},
                                                                   {662, "#SAT:"}, {680, "HDOP:"}, {698, "QUAL:"}};
    for (const auto& [y, caption] : kGpsCaptions) Text(p, normal, 839, y, caption, kGrey, &bg);

    p.drawPixmap(kHoldButtonX, kHoldButtonY, Bitmap(s.hold ? "hold_down.png" : "hold_up.png"));

    // Knobs are not painted while hidden by a display rebuild.
    if (s.knobsShown)
        for (const auto& k : s.knobs)
            if (k.shown) PaintKnob(p, k);
    // The caption box is sized to its text in the system font and drawn on light grey.
    if (!s.knobCaptionBox.empty()) {
        const QFont& f = Fonts().system;
        const int w = TextWidth(f, s.knobCaptionBox);
        Box(p, 668, 698, 668 + w + 3, 698 + QFontMetrics(f).height(), Q(kLightGrey));
        Text(p, f, 670, 698, s.knobCaptionBox, kBlack);
    }

    // The sonar image through the active colour table.
    QList<QRgb> table(256);
    // The 256 colours of the active table become the palette of the indexed image.
    for (int i = 0; i < 256; ++i) table[i] = qRgb(s.colors[size_t(i)].r, s.colors[size_t(i)].g, s.colors[size_t(i)].b);
    // The images are drawn only with PanelImages::Drawn.
    if (images == PanelImages::Drawn && s.halfSize)
        DrawLayoutImage(p, kHalfImageWindowX, kHalfImageWindowY, IndexedImage(s.image, kHalfImageWidth, kHalfImageHeight, table));
    else if (images == PanelImages::Drawn)
        DrawLayoutImage(p, kImageLeft, kImageTop, IndexedImage(s.image, kImageWidth, kImageHeight, table));

    // The area is cleared first because the range text is drawn over it.
    Box(p, 10, 0, 255, 52, index0);
    Text(p, Fonts().large, 10, 0, s.rangeText, textColour, &bg);
    if (s.halfRangeArrow) {
        const auto& range = s.knobs[size_t(Knob::Range)];
        // The arrow occupies the 16-pixel square 40 left of and 29 below the range knob centre,
        // the same square mousePressEvent tests.
        p.drawPixmap(range.x - 40, range.y + 29, Bitmap(s.halfRangeUp ? "arrow_up.png" : "arrow_down.png"));
    }
    if (s.waterfallImage && images == PanelImages::Drawn)
        DrawLayoutImage(p, kWaterfallPictureX, kWaterfallPictureY,
                        IndexedImage(s.waterfall, kWaterfallPictureWidth, kWaterfallPictureHeight, table));

    // Logging status, or the indicators that take its place.
    Box(p, 204, 697, 327, 703 + h, index0);
    // External control replaces both the logging status and the no-connection indicator.
    if (s.externalControl) {
        Box(p, 204, 697, 327, 703 + h, Q(kDarkBlue));
        Text(p, normal, 208, 698, "External Control", kLightGrey);
    } else {
        // With a logging status also shown, the indicator goes one row (h + 7) higher; a blank
        // phase only clears its box.
        if (s.noConnection) {
            // With a logging status to show, the indicator moves up one row.
            const int top = s.loggingShown ? 697 - (h + 7) : 697;
            Box(p, 174, top, 327, top + 6 + h, index0);
            if (s.noConnectionVisible) {
                Box(p, 205, top + 1, 315, top + 4 + h, Q(kRed));
                CentredText(p, normal, 260, top + 2, s.noConnectionText, kLightGrey);
            }
        }
        if (s.loggingShown) Text(p, normal, 205, 698, s.loggingText, s.loggingColour, &bg);
    }
    if (s.pingAsterisk) Text(p, normal, 181, 700, "*", kLightGrey);
    if (s.xmitDisabledVisible) CentredText(p, normal, 255, 20, "XMIT Disabled", kRed, &kBlack);
    if (s.buildingReference) CentredText(p, normal, 508, 22, kBuildingText, kLightGrey, &kBlack);

    // The temperature is tested at paint time, so its blinking follows the repaints.
    if (s.cpuTemperature && CpuTemperatureVisible(s.cpuTemperatureValue, QTime::currentTime().second())) {
        Text(p, normal, 10, 624, "CPU Temperature:", kGrey, &bg);
        Text(p, normal, 134, 624, Format("%4.1f C", s.cpuTemperatureValue), kRed, &bg);
    }
    Text(p, normal, 10, 698, s.clock, textColour, &bg);

    PaintAttitude(p, s, index0);
    // The readout boxes are cleared here because the readout texts are drawn without a background.
    Box(p, 55, 650, 135, 666, index0);
    Box(p, 55, 668, 135, 684, index0);
    Text(p, normal, 55, 650, s.readoutFirst, textColour);
    Text(p, normal, 55, 668, s.readoutSecond, textColour);
    if (s.measurement) PaintMeasurement(p, *s.measurement);
    PaintGpsDisplay(p, s);
    PaintColourLegendScale(p, s, h);
    if (s.recordingShown) PaintRecordingReadout(p, s);
    if (!s.silentHeadBanner.empty()) PaintSilentHeadBanner(p, s);
}

// Regions are tested in order and the first match gives the text; they mirror the coordinates
// PaintPanel draws at. Knobs come first.
std::string PanelToolTip(const SonarState& state, const PanelUiState& ui, int x, int y) {
    const Settings& st = state.settings;
    const int h = PanelTextHeight();
    const bool playback = st.RunMode == kFileRunMode;
    auto in = [&](int x0, int y0, int x1, int y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };

    const Knob knob = KnobAt(x, y, st.DisplayType);
    if (knob != Knob::None && KnobShown(knob, st.DisplayType)) return KnobToolTip(state, knob);
    if (in(kHoldButtonX, kHoldButtonY, kHoldButtonX + 16, kHoldButtonY + 16))
        return std::string("Hold: ") + (state.Hold.load() == 1 ? "on" : "off") +
               ". Freezes the image; live, no pings are asked for.\nClick it, or key " + KeyLabel(KeyAction::Hold) + ".";
    // Covers the legend strip and the caption line under it.
    if (in(1006, 605, 1034, 700 + h) || in(900, 703 + h, 1013, 703 + 2 * h))
        return "Colour bar: display level 0 (no echo, bottom) to 255 (strongest echo shown, top).\n"
               "The level grows with the head's gain (" + std::to_string(st.Gain) + " dB) and the display gain (" +
               std::to_string(st.DisplayGain) + " %: keys " + KeyLabel(KeyAction::DisplayGainDown) + " / " +
               KeyLabel(KeyAction::DisplayGainUp) + ").";
    // Reaches one row above the logging status, where the no-connection indicator moves.
    if (in(174, 697 - (h + 7), 327, 703 + h)) {
        if (ui.externalControlShown) return "External Control: a remote program is setting the sonar.";
        if (playback) return "Playing back a recording.";
        std::string text = state.recording.recorder.RecordingOn
                               ? "Logging to " + state.recording.recorder.RecordingFileName + "."
                               : "Not logging. Start a recording with " + std::string(KeyLabel(KeyAction::RecordStart)) +
                                     ", stop it with " + KeyLabel(KeyAction::RecordStop) + ".";
        if (!state.link.Connected)
            text += "\nNo Connection: no link to the sonar head at " + st.IPAddress_Sonar1 + "; the program retries every second.";
        return text;
    }
    if (in(10, 650, 135, 684))
        return st.DisplayType == kPerspectiveMode || (st.DisplayType == kProfileMode && st.ProfileGrid == 1)
                   ? "Horizontal and vertical distance of the point under the pointer."
                   : "Range and bearing of the point under the pointer.";
    if (in(839, 608, 1004, 715))
        return "GPS: latitude, longitude, speed over ground, satellites, HDOP and fix quality.\n"
               "Grey values are old or missing; the lamps turn amber and red as the fix weakens.";
    if (in(401, 5, 1015, 57))
        return "Pitch, roll and heading of the head, in degrees, from the motion sensor or the head.\n"
               "\"n/a\" while no attitude source is on.";
    if (in(10, 698, 170, 698 + h)) return "Date and time of the newest ping (UTC).";
    // This region has a tooltip only while recording.
    if (in(10, kRecordingReadoutY, 600, kRecordingReadoutY + h) && state.recording.recorder.RecordingOn)
        return "Recording: time since it started, size of the current file, free space on its disk, and how long "
               "that lasts at the rate written now. Red below 30 minutes.";
    if (in(10, 0, 255, 52)) return "Range of the image. Change it with the Range knob.";
    // An empty text makes the tooltip event hide any shown tip.
    return {};
}

// ------------------------------------------------------------------ the widget

MainPanel::MainPanel(SonarState& state, PanelUiState& ui, QWidget* parent) : QWidget(parent), state_(state), ui_(ui) {
    // Mouse tracking keeps the cursor readout current without a button held. The panel never takes
    // keyboard focus, and opaque painting skips the erase, which suits paintEvent filling every
    // pixel.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Single shot, restarted by KnobRepeat: first after 500 ms from the press, then every 75 ms.
    knobTimer_.setSingleShot(true);
    connect(&knobTimer_, &QTimer::timeout, this, &MainPanel::KnobRepeat);
    buttonTimer_.setSingleShot(true);
    // A pressed background button stays drawn pressed for 100 ms after release.
    buttonTimer_.setInterval(100);
    connect(&buttonTimer_, &QTimer::timeout, this, [this] {
        ui_.pressedButton = -1;
        update();
    });
}

// Widget coordinates go through the current fit into layout pixels, which every hit test uses.
QPoint MainPanel::PanelPoint(QPointF widgetPoint) const {
    const PanelFit fit = Fit();
    return {fit.ToPanelX(widgetPoint.x()), fit.ToPanelY(widgetPoint.y())};
}

// The lock covers only sampling the recording rate and taking the snapshot, and the painting runs
// after it is released.
void MainPanel::paintEvent(QPaintEvent* event) {
    PanelSnapshot snapshot;
    {
        UiStateLock lock(state_);
        const RecorderState& r = state_.recording.recorder;
        if (r.RecordingOn)
            ui_.recordingRate.Sample(state_.timing.Clock(), r.SessionBytes);
        else
            ui_.recordingRate.Reset();
        snapshot = TakePanelSnapshot(state_, ui_);
    }
    QPainter painter(this);
    const PanelFit fit = Fit();
    // Enlarged, the panel is kept at the window's pixels and only what changed
    // is repainted (see PanelFrame); the picture is then copied as it is.
    const qreal ratio = devicePixelRatioF();
    // The cached picture is in device pixels, so the scale and offset are multiplied by the device
    // pixel ratio.
    const PanelFit deviceFit{fit.scale * ratio, fit.offsetX * ratio};
    if (PanelFrame::Serves(deviceFit, snapshot)) {
        frame_.Update(snapshot, (QSizeF(size()) * ratio).toSize(), deviceFit);
        // Only the exposed rectangles are copied; each is mapped from logical to device pixels in
        // the picture.
        for (const QRect& r : event->region())
            painter.drawImage(QRectF(r), frame_.Picture(), QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
        return;
    }
    // The cached picture is dropped whenever it does not serve this paint.
    frame_.Invalidate();
    painter.fillRect(rect(), Q(snapshot.colors[0]));
    // The fit only scales and shifts horizontally; the vertical offset is always 0.
    if (fit.scale != 1.0 || fit.offsetX != 0.0) {
        painter.translate(fit.offsetX, 0.0);
        painter.scale(fit.scale, fit.scale);
    }
    PaintPanel(painter, snapshot);
}

// The child windows keep their place over the image when the window is resized.
void MainPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // placedWith_ holds the fit of the last layout. Each child goes back to layout coordinates
    // through the old fit and forward through the new one, then is clamped inside the widget: at
    // scale 1 to 2 with no offset, (100, 50) moves to (200, 100).
    const PanelFit before = placedWith_, after = Fit();
    placedWith_ = after;
    for (QObject* child : children()) {
        auto* w = qobject_cast<CaptionedWindow*>(child);
        if (!w) continue;
        const QPointF layout((w->x() - before.offsetX) / before.scale, w->y() / before.scale);
        const QPointF at = after.ToWidget(layout);
        const int x = std::clamp(int(std::lround(at.x())), 0, std::max(0, width() - w->width()));
        const int y = std::clamp(int(std::lround(at.y())), 0, std::max(0, height() - w->height()));
        w->move(x, y);
    }
}

// Off the knobs the remainder is reset and the event is ignored, so it can pass to the parent.
void MainPanel::wheelEvent(QWheelEvent* event) {
    const QPoint at = PanelPoint(event->position());
    UiStateLock lock(state_);
    const Knob knob = KnobAt(at.x(), at.y(), state_.settings.DisplayType);
    if (knob == Knob::None || !KnobShown(knob, state_.settings.DisplayType)) {
        wheelRemainder_ = 0;
        event->ignore();
        return;
    }
    // One notch is 120 eighths of a degree; fine-grained wheels add up to it.
    wheelRemainder_ += event->angleDelta().y();
    // Integer division truncates toward zero, so a remainder of -80 stays for the next event.
    // Three events of 40 make one step on the third.
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ -= steps * 120;
    if (steps != 0 && StepKnob(state_, knob, steps)) update();
    event->accept();
}

bool MainPanel::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QPoint at = PanelPoint(help->pos());
    std::string text;
    {
        UiStateLock lock(state_);
        text = PanelToolTip(state_, ui_, at.x(), at.y());
    }
    if (text.empty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
    }
    return true;
}

// The count goes up before the step, so the first step is number 1 and has size 1.
void MainPanel::StepHeldKnob() {
    ++knobSteps_;
    UiStateLock lock(state_);
    StepKnob(state_, ui_.heldKnob, knobDirection_ * KnobRepeatStep(knobSteps_));
}

// A release clears heldKnob and ends the repeats. While the pointer is outside the knob's square
// the timer keeps running without steps, so moving back onto the knob resumes.
void MainPanel::KnobRepeat() {
    if (ui_.heldKnob == Knob::None) return;
    int displayType;
    {
        UiStateLock lock(state_);
        displayType = state_.settings.DisplayType;
    }
    const KnobCentre c = KnobPosition(ui_.heldKnob, displayType);
    const QPoint pos = PanelPoint(mapFromGlobal(QCursor::pos()));
    const bool inside = std::abs(pos.x() - c.x) <= kKnobRadius && std::abs(pos.y() - c.y) <= kKnobRadius;
    if (inside) {
        StepHeldKnob();
        update();
    }
    knobTimer_.start(75);
}

// Right clicks act only inside the image: a waterfall click, or starting or stopping a measurement
// in the modes that allow it. Left clicks are tried in order and the first taker ends the
// handling: waterfall, detection line drag, hold button, half-range arrow, background buttons,
// knobs.
void MainPanel::mousePressEvent(QMouseEvent* event) {
    const QPoint at = PanelPoint(event->position());
    const int x = at.x(), y = at.y();
    UiStateLock lock(state_);
    SonarState& st = state_;
    const bool profile = st.settings.DisplayType == kProfileMode;
    if (event->button() == Qt::RightButton) {
        if (!InImageArea(x, y)) return;
        const int mode = st.settings.DisplayType;
        if (profile && st.settings.ProfileWaterfall == 1) {
            WaterfallClick(st, x, y, false);
        } else if ((mode == kSectorMode && st.imaging.RemoveBackground == 0) || (profile && st.settings.ProfileWaterfall != 1) ||
                   mode == kPerspectiveMode) {
            StartOrStopMeasurement(st, x, y);
        }
        update();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    TakeRangeBinUnderPointer(st);
    if (profile && st.settings.ProfileWaterfall == 1 && WaterfallClick(st, x, y, true)) {
        update();
        return;
    }
    if (profile && StartDetectionLineDrag(st, x, y)) return;
    if (x >= kHoldButtonX + 1 && x <= kHoldButtonX + 15 && y >= kHoldButtonY + 1 && y <= kHoldButtonY + 15) {
        // Hold is toggled before the hold check below, so the button can also release a hold.
        st.Hold = st.Hold.load() == 1 ? 0 : 1;
        update();
        return;
    }
    const KnobCentre range = KnobPosition(Knob::Range, st.settings.DisplayType);
    if (st.settings.RunMode == kFileRunMode && st.settings.Range == st.head.MinRangeIndex && x >= range.x - 40 &&
        x <= range.x - 24 && y >= range.y + 29 && y <= range.y + 45) {
        // The click on the arrow is consumed even when the minimum index is above 2 and nothing
        // toggles.
        if (st.head.MinRangeIndex <= 2) {
            ToggleHalfRange(st);
        }
        update();
        return;
    }
    // While on hold, background buttons and knobs ignore clicks.
    if (st.Hold.load() == 1) return;
    if (st.settings.DisplayType == kSectorMode && st.imaging.RemoveBackground == 1) {
        for (int i = 0; i < 3; ++i) {
            const int by = kButtonY[size_t(i)];
            if (x < kButtonX || x >= kButtonX + kButtonWidth || y < by || y >= by + kButtonHeight) continue;
            ui_.pressedButton = i;
            PressBackgroundButton(st, i);
            update();
            return;
        }
    }
    const Knob knob = KnobAt(x, y, st.settings.DisplayType);
    if (knob == Knob::None || !KnobReacts(st, knob)) return;
    ui_.heldKnob = knob;
    knobSteps_ = 0;
    // The direction is fixed at the press and used for every repeat of this hold.
    knobDirection_ = KnobClickDirection(KnobPointerEnd(st, knob, st.settings.DisplayType),
                                        KnobPosition(knob, st.settings.DisplayType), x, y);
    // The first step happens at once; repeats start after 500 ms.
    StepHeldKnob();
    knobTimer_.start(500);
    update();
}

void MainPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    knobTimer_.stop();
    UiStateLock lock(state_);
    ui_.heldKnob = Knob::None;
    // The pressed look ends through buttonTimer_, 100 ms later.
    if (ui_.pressedButton >= 0) buttonTimer_.start();
    EndDetectionLineDrag(state_);
    update();
}

// Outside the image the default cursor returns. Beam test mode uses the arrow. Profile mode shows
// a vertical resize cursor over or while dragging a detection line, and everywhere else uses the
// cross bitmap with its hot spot at (15, 15).
void MainPanel::UpdateCursorShape(int x, int y) {
    if (!InImageArea(x, y)) {
        unsetCursor();
        return;
    }
    const int mode = state_.settings.DisplayType;
    if (mode == kBeamTestMode) {
        setCursor(Qt::ArrowCursor);
    } else if (mode == kProfileMode && (state_.imaging.overlays.dragging != DetectionLine::None || DetectionLineUnder(state_, x, y))) {
        setCursor(Qt::SizeVerCursor);
    } else {
        // The cursor is built once, on first use.
        static const QCursor cross(Bitmap("cursor_cross.png"), 15, 15);
        setCursor(cross);
    }
}

void MainPanel::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = PanelPoint(event->position());
    const int x = at.x(), y = at.y();
    UiStateLock lock(state_);
    ui_.lastMouseX = x;
    ui_.lastMouseY = y;
    const bool inside = InImageArea(x, y);
    UpdateCursorShape(x, y);
    // The readout is also updated on the first move after leaving the image, because
    // pointerInImage_ is still true then.
    if (inside || pointerInImage_) {
        ShowCursorReadout(state_, x, y);
        if (inside && state_.imaging.overlays.measurement.On) FollowMeasurement(state_, x, y);
        if (state_.imaging.overlays.dragging != DetectionLine::None) MoveDetectionLineDrag(state_, y);
        // Pointer moves come faster than the display rate; the repaint is coalesced.
        RequestRepaint(state_.host, RepaintArea::Panel);
    }
    pointerInImage_ = inside;
}

// Only when the pointer was last inside the image: the readout is told (-1, -1), a point outside
// it.
void MainPanel::leaveEvent(QEvent*) {
    if (!pointerInImage_) return;
    pointerInImage_ = false;
    UiStateLock lock(state_);
    ShowCursorReadout(state_, -1, -1);
    update();
}

}  // namespace varnok
