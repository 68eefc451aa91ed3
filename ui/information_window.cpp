/*
 * Fills and paints the Diagnostics, Sonar Info and Sonar Status windows. Each kind has a row
 * function that reads the shared SonarState, which the caller has locked, and returns labelled
 * rows placed at fixed line numbers. InformationWindow stores those rows in Refresh and draws them
 * in paintClient, with the label at the left and the value at a column computed in the
 * constructor. Diagnostics also keeps a DiagnosticsWatch across refreshes to mark sensor rows
 * stale and to blink the velocity marker. It records how long its own refresh took in the shared
 * timing, and the next refresh shows that figure in its "plot time" row.
 */
#include "ui/information_window.h"

#include <QFontMetrics>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <mutex>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "ui/dialogs_common.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

const QColor kBackground(144, 144, 144);
const QColor kStaleText(180, 0, 0);
// Sets the window's height in text lines; the row numbers used below stay under this value.
constexpr int kRowCount = 36;

// Playback means the run mode is reading a recorded file; some rows then show recorded values
// beside the settings.
bool Playback(const SonarState& state) { return state.settings.RunMode == kFileRunMode; }

// Non-printable status bytes are shown as blanks so they cannot disturb the text.
char Printable(uint8_t byte) { return byte >= 32 && byte < 127 ? char(byte) : ' '; }

// The "1/PRF" text: the rate texts live, the recorded period in playback.
QString RateRowText(const SonarState& state) {
    const Timing& t = state.timing;
    if (!Playback(state)) return QPrintf("%s (%s)", t.PeriodText.c_str(), t.RateText.c_str());
    // For example, a recorded period of 50 ms gives "(50,20Hz)". A period of zero or less gives a
    // rate of 0 and avoids dividing by zero.
    const int rate = t.PingPeriod > 0 ? 1000 / t.PingPeriod : 0;
    return QPrintf("%s (%d,%dHz)", t.PeriodText.c_str(), t.PingPeriod, rate > 1000 ? 0 : rate);
}

// Formats each kept element with the same format and joins them. For example, {3, 0, 5} with "%d "
// and a keep test of v > 0 gives "3 5 ".
template <typename T, size_t N, typename Keep>
QString ListText(const std::array<T, N>& values, const char* format, Keep keep) {
    QString text;
    for (const T& v : values)
        if (keep(v)) text += QPrintf(format, v);
    return text;
}

}  // namespace

// A new count resets the counter and flips the blink. Otherwise each change of second adds one,
// except on the first call, while second_ is still -1. For example, count 5 at second 10 and then
// the same count through seconds 11 to 15 gives 5 changes, which Stale() reports. A count of 6
// then brings the counter back to 0. The first count seen is only stored, since there is nothing
// yet to compare it with.
void StaleWatch::Update(int second, std::optional<uint64_t> count) {
    if (count && count_ && *count != *count_) {
        changes_ = 0;
        blink_ = !blink_;
    } else if (second != second_ && second_ >= 0) {
        ++changes_;
    }
    // An empty count leaves the last known count in place, so a missing reading does not count as
    // a change.
    if (count) count_ = count;
    second_ = second;
}

// Looks up the bandwidth text by receive-filter index. An index with no entry returns an empty
// string, which leaves the row's value blank.
QString PulseLengthText(int pulseLength, int firFilter) {
    const char* bandwidth = nullptr;
    switch (firFilter) {
        case 0: bandwidth = "30 kHz BW"; break;
        case 1: bandwidth = "15 kHz BW"; break;
        case 2: bandwidth = "7.5 kHz BW"; break;
        case 3: bandwidth = "2 kHz BW"; break;
        case 4: bandwidth = "40 kHz BW"; break;
        case 5: bandwidth = "150 kHz BW"; break;
        case 6: bandwidth = "30 kHz BW"; break;
        case 7: bandwidth = "1.5 kHz BW"; break;
        case 8: bandwidth = "3.0 kHz BW"; break;
        case 9: bandwidth = "5.0 kHz BW"; break;
        case 10: bandwidth = "N/A"; break;
        case 11: bandwidth = "1.0 kHz BW"; break;
        case 31: bandwidth = "0.3 kHz BW"; break;
        case 32: bandwidth = "1.0 kHz BW"; break;
        case 33: bandwidth = "2.0 kHz BW"; break;
        case 34: bandwidth = "5.0 kHz BW"; break;
        case 35: bandwidth = "30.0 kHz BW"; break;
        case 36: bandwidth = "15.0 kHz BW"; break;
        case 37: bandwidth = "3.0 kHz BW"; break;
        default: return {};
    }
    return QPrintf("%d us  (%s)", pulseLength, bandwidth);
}

std::vector<InfoRow> DiagnosticsRows(const SonarState& state, DiagnosticsWatch& watch) {
    const Settings& s = state.settings;
    const HeadReport& h = state.head.Reported;
    const Timing& t = state.timing;
    const bool playback = Playback(state);
    const FileValues& file = state.recording.playback.file;
    const auto& frame = state.ret.ReturnFrame;
    std::vector<InfoRow> rows;
    // The row number is the line the value is drawn on. Numbers left out, such as 8, 15 and 23,
    // leave blank lines that group the rows.
    auto add = [&](int row, const char* label, const QString& value, bool stale = false) {
        rows.push_back({row, label, value, stale});
    };

    // No sensor inputs feed this build, so neither row can go stale.
    const std::optional<uint64_t> velocityValues, motionRecords;
    watch.Velocity.Update(t.CurrentSecond, velocityValues);
    watch.Motion.Update(t.CurrentSecond, motionRecords);
    const bool velocityStale = !playback && velocityValues && watch.Velocity.Stale();
    const bool motionStale = !playback && motionRecords && watch.Motion.Stale();

    // With no return frame there are no header bytes to show, so the three identity rows read
    // "n/a".
    if (!state.ret.FramePresent) {
        add(0, "Header", "n/a");
        add(1, "Type", "n/a");
        add(2, "", "n/a");
    } else {
        add(0, "Header",
            QPrintf("%c%c%c   0x%02X, 0x%02X", Printable(h.StatusBytes[0]), Printable(h.StatusBytes[1]),
                    Printable(h.StatusBytes[2]), frame[3], frame[4]));
        add(1, "Type", QPrintf("0x%02X, 0x%02X, 0x%02X", h.SonarCode & 0xFF, state.head.XdcrType & 0xFF, frame[6]));
        const std::string_view name = TransducerTypeName(state.head.XdcrType);
        add(2, "", QString::fromUtf8(name.data(), int(name.size())));
    }
    // While no response time is known, both parts show 0. For example, a 40 ms response with a 30
    // ms round trip gives "30 ms + 10 ms".
    const int roundTrip = t.ResponseMs == 0 ? 0 : state.range.RoundTripMs;
    const int beyond = t.ResponseMs == 0 ? 0 : t.ResponseMs - state.range.RoundTripMs;
    add(3, "sonar time", QPrintf("%d ms + %d ms", roundTrip, beyond));
    // In playback the flag comes from the recording rather than from the live setting.
    const int reduced = playback ? (state.recording.playback.ReducedPacketSize ? 1 : 0)
                                 : s.ReducedEthernetThroughputEnable;
    add(4, "packet time",
        QPrintf("%d ms, %d ms   %d   r=%d", t.SendMs, t.PacketsMs, state.exchange.PacketSequenceErrors, reduced));
    add(5, "proc time", QPrintf("%d ms", t.DetectionMs));
    add(6, "plot time", QPrintf("%d + %d ms", t.RenderMs, t.DiagnosticsMs));
    const bool overlapped = playback ? state.playback.RecordedOverlapped : s.OverlappedIO == 1;
    add(7, "1/PRF", RateRowText(state) + (overlapped ? " ov" : ""));
    add(9, "display gain",
        playback ? QPrintf("%d%%  (%d%%)", s.DisplayGain, file.DisplayGain) : QPrintf("%d%%", s.DisplayGain));
    add(10, "pulse length", PulseLengthText(s.PulseLength, s.FIRFilter));
    // The recorded frequency is rounded to a whole kHz for display.
    const int frequency = playback ? int(std::lround(state.playback.RecordFrequencyKHz)) : s.Frequency;
    add(11, "frequency", QPrintf("%d kHz, %5.3f dB/m", frequency, s.AbsorptionOneWay));
    add(12, "average", s.AvgFilter == 1 ? QPrintf("%d shots", s.AvgFilterIndex) : QString("Off"));
    static const char* const kModes[] = {"Normal", "Processed 1", "Processed 2", "Processed 3"};
    // A processing mode outside 0 to 3 shows an empty value instead of reading past the name
    // table.
    add(13, "beamwidth", s.ProcessingMode >= 0 && s.ProcessingMode <= 3 ? kModes[s.ProcessingMode] : "");
    add(14, "beams",
        QPrintf("%d", state.geometry.BeamCount) + (s.GainEqualization == 1 ? "    EQ=On" : "    EQ=Off"));
    if (playback)
        add(16, "velocity", QPrintf("%6.1f (%6.1f)", s.SoundVelocityMeters, state.playback.RecordSoundVelocity));
    else
        add(16, "velocity",
            QPrintf(velocityValues && watch.Velocity.Blink() ? "%6.1f m/s *" : "%6.1f m/s", s.SoundVelocityMeters),
            velocityStale);
    const AttitudeOutputs& a = state.ret.attitude;
    add(17, "Pitch", QPrintf("% 4.2f deg", a.Pitch), motionStale);
    add(18, "Roll", QPrintf("% 4.2f deg (%4.2f)", a.Roll, s.ProfileTiltAngle), motionStale);
    add(19, "Heading", QPrintf("%4.2f deg (%4.2f)", a.Heading, s.CompassDeclination), motionStale);
    add(20, "HDT", state.sensors.gps.GPSHeadingValid ? QPrintf("%4.2f deg", state.sensors.gps.GPSTrueHeading) : QString("n/a"));
    add(21, "Depth", QPrintf("%3.2f m", playback ? file.DepthOffset : s.SonarDepthMeters));
    const MotionState& motion = state.sensors.motion;
    if (playback) {
        add(22, "Heave", QPrintf("%3.2f m", motion.Heave));
    } else {
        const MotionMessageTable& table = motion.PreviousTable;
        // The last-entry index is clamped into the table, so an out-of-range value, for example
        // -1, reads entry 0 instead of memory outside the table.
        const int last = std::clamp(table.LastEntry, 0, kMotionTableEntries - 1);
        add(22, "Heave", QPrintf("%3.2f m  %c", motion.Heave, Printable(table.Status[size_t(last)])));
    }
    add(24, "IP Sonar", QString::fromStdString(s.IPAddress_Sonar1));
    add(25, "IP Output", QString::fromStdString(s.IPAddress_Output1));
    // No output channel or control receiver exists in this build: nothing sent, nothing received.
    add(26, "Bytes Out", QPrintf("%d-%d %c%c", 0, int(state.pipeline.OutputPingCounter), ' ', ' '));
    add(28, "Cursor Level", "");
    add(29, "Temperature", QPrintf("%4.1f C", h.ProcessorTemperature));
    add(30, "xdcr_type", QPrintf("%d, %d", state.head.SonarTypeCode, state.head.XdcrType));
    static const char* const kResolutions[] = {"10 mm   (%d points)", "1 mm   (%d points)", "5 mm   (%d points)"};
    add(31, "Resolution",
        s.SampleResolution >= 0 && s.SampleResolution <= 2 ? QPrintf(kResolutions[s.SampleResolution], s.DataPoints)
                                                           : QString());
    add(32, "Data Bits", QPrintf("%d", h.DataBitsUsed));
    add(34, "Ext Trigger", QPrintf("0x%02X  (0x%02X)", h.ExternalTriggerState, s.ExternalTriggerControl));
    return rows;
}

std::vector<InfoRow> SonarInfoRows(const SonarState& state) {
    const HeadReport& h = state.head.Reported;
    auto text = [](const std::string& s) { return QString::fromStdString(s); };
    // Returned in row order. The numbers skipped (6, 10, 15, 19, 23, 25, 31) become blank
    // separator lines.
    return {
        {0, "Model", text(h.ModelName)},
        {1, "Serial Number", QPrintf("%04d", state.head.SerialNumber)},
        {2, "Rx Serial Number", QPrintf("%04d", h.ReceiverSerialNumber)},
        {3, "Tx Serial Number", QPrintf("%04d", h.TransmitterSerialNumber)},
        {4, "Rx Xdcr Type", QPrintf("%d", h.ReceiverXdcrType)},
        {5, "Tx Xdcr Type", QPrintf("%d", h.TransmitterXdcrType)},
        {7, "IP Address", QPrintf("%d.%d.%d.%d", h.IPAddress[0], h.IPAddress[1], h.IPAddress[2], h.IPAddress[3])},
        {8, "Hardware Version", text(h.HardwareVersion)},
        {9, "Hardware Ver Date", text(h.HardwareVersionDate)},
        {11, "Software Version", text(h.SoftwareVersion)},
        {12, "Software Ver Date", text(h.SoftwareVersionDate)},
        {13, "MicroCtrl SW Ver", text(h.MicroSoftwareVersion)},
        {14, "Sonar Code", QPrintf("%d", h.SonarCode)},
        {16, "Nominal Frequency", QPrintf("%d Hz", int(h.NominalFrequencyHz))},
        {17, "Min Frequency", QPrintf("%d Hz", int(h.MinFrequencyHz))},
        {18, "Max Frequency", QPrintf("%d Hz", int(h.MaxFrequencyHz))},
        {20, "Min Range", QPrintf("%3.1f m", h.MinRangeMeters)},
        {21, "Max Range", QPrintf("%3.1f m", h.MaxRangeMeters)},
        {22, "Native Res", QPrintf("%5.3f m", h.NativeResolution)},
        {24, "Head ID", QPrintf("0x%02X", h.HeadId & 0xFF)},
        {26, "Filters Supported", ListText(h.FiltersSupported, "%d ", [](int16_t v) { return v > 0; })},
        {27, "Sample Res Supported",
         ListText(h.SampleResolutionsSupported, "%5.3f ", [](float v) { return v > 0.0f; })},
        {28, "Data Points Supported", ListText(h.DataPointsSupported, "%d ", [](int16_t v) { return v > 0; })},
        {29, "Data Bits Supported", ListText(h.DataBitsSupported, "%d ", [](uint8_t v) { return v != 0; })},
        {30, "Data Formats Supported", ListText(h.DataFormatsSupported, "%d ", [](int16_t v) { return v > 0; })},
        {32, "External Trigger Support", h.ExternalTriggerSupported() ? "Yes" : "No"},
    };
}

std::vector<InfoRow> SonarStatusRows(const SonarState& state) {
    const HeadReport& h = state.head.Reported;
    const auto& w = h.StatusWords;
    const auto& v = h.SupplyVoltages;
    return {
        {0, "Status", QPrintf("0x %02X%02X %02X%02X", w[7], w[6], w[5], w[4]) +
                          QPrintf(" %02X%02X %02X%02X", w[3], w[2], w[1], w[0])},
        {2, "Data Format", QPrintf("%d", h.DataFormatUsed)},
        {3, "Command Type", QPrintf("%d.%d", h.CommandTypeMajor, h.CommandTypeMinor)},
        {4, "Filter Used", QPrintf("%d", h.FilterUsed)},
        {6, "Data Points", QPrintf("%d", h.DataPointsUsed)},
        {7, "Data Bits", QPrintf("%d", h.DataBitsUsed)},
        {8, "Transmit Delay", QPrintf("%5.3f sec", h.TransmitDelay)},
        {10, "Frequency", QPrintf("%d Hz", int(h.FrequencyUsed))},
        {11, "Absorption (one-way)", QPrintf("%4.2f dB/m", h.AbsorptionUsed)},
        {12, "Pulse Length", QPrintf("%d usec", int(std::lround(double(h.PulseLengthUsed) * 1000000.0)))},
        {14, "Sleep Time", ""},
        {15, "Loop Time", ""},
        {16, "Real Time PRF", RateRowText(state)},
        {18, "Processor Temp", QPrintf("%3.1f C", h.ProcessorTemperature)},
        {20, "Fabric VCCint", QPrintf("%5.3f V", v[0])},
        {21, "Fabric VCCaux", QPrintf("%5.3f V", v[1])},
        {23, "Processor VCCint", QPrintf("%5.3f V", v[2])},
        {24, "Processor VCCaux", QPrintf("%5.3f V", v[3])},
        {26, "BRAM VCC", QPrintf("%5.3f V", v[4])},
        {27, "DDR VCC", QPrintf("%5.3f V", v[5])},
    };
}

InformationWindow::InformationWindow(InformationKind kind, SonarState& state, QWidget* parent)
    : CaptionedWindow(kind == InformationKind::Diagnostics ? "Diagnostics"
                      : kind == InformationKind::SonarInfo ? "Sonar Info"
                                                           : "Sonar Status",
                      parent),
      kind_(kind),
      state_(state) {
    // Each kind starts its value column at its own default, which is widened below when a label
    // needs more room.
    const QFontMetrics fm(font());
    const int charWidth = fm.averageCharWidth();
    switch (kind_) {
        case InformationKind::Diagnostics: valueColumn_ = 9 * charWidth + 5; break;
        case InformationKind::SonarInfo: valueColumn_ = 120 + 10; break;
        case InformationKind::SonarStatus: valueColumn_ = 118 + 10; break;
    }
    // The labels of this font may be wider than those the column was laid out for.
    {
        UiStateLock guard(state_);
        // A temporary watch is used so that measuring the labels does not advance the window's own
        // watch_.
        DiagnosticsWatch watch;
        const auto rows = kind_ == InformationKind::Diagnostics ? DiagnosticsRows(state_, watch)
                          : kind_ == InformationKind::SonarInfo ? SonarInfoRows(state_)
                                                                : SonarStatusRows(state_);
        // Each label needs a 10 px left margin, its width and an 8 px gap before the value column.
        for (const InfoRow& row : rows) valueColumn_ = std::max(valueColumn_, 10 + fm.horizontalAdvance(row.Label) + 8);
    }
    const int width = kind_ == InformationKind::Diagnostics ? valueColumn_ + 30 * charWidth : 36 * charWidth;
    // The window is at least 24 average characters wider than the value column, and its height is
    // the fixed number of text lines.
    setClientSize(QSize(std::max(width, valueColumn_ + 24 * charWidth), kRowCount * fm.height()));
    move(2, 61);
}

void InformationWindow::Refresh() {
    const auto start = std::chrono::steady_clock::now();
    {
        // Only building the rows needs the lock, and it is released before repainting because
        // painting reads rows_, not the state.
        UiStateLock guard(state_);
        switch (kind_) {
            case InformationKind::Diagnostics: rows_ = DiagnosticsRows(state_, watch_); break;
            case InformationKind::SonarInfo: rows_ = SonarInfoRows(state_); break;
            case InformationKind::SonarStatus: rows_ = SonarStatusRows(state_); break;
        }
    }
    // repaint() paints at once, so the measured time includes the drawing.
    if (isVisible()) repaint();
    if (kind_ != InformationKind::Diagnostics) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The lock is taken again to store the time in the shared state. The next refresh shows it in
    // the "plot time" row.
    UiStateLock guard(state_);
    state_.timing.DiagnosticsMs = int(ms.count());
}

void InformationWindow::paintClient(QPainter& p, const QRect& client) {
    p.fillRect(client, kBackground);
    const int lineHeight = p.fontMetrics().height();
    const int ascent = p.fontMetrics().ascent();
    for (const InfoRow& row : rows_) {
        // Rows start 6 px below the top, and text is drawn on its baseline, ascent pixels below
        // the line's top.
        const int y = 6 + row.Row * lineHeight;
        p.setPen(Qt::black);
        p.drawText(10, y + ascent, row.Label);
        // Only the value turns dark red when stale; the label always stays black.
        p.setPen(row.Stale ? kStaleText : QColor(Qt::black));
        p.drawText(valueColumn_, y + ascent, row.Value);
    }
}

}  // namespace varnok
