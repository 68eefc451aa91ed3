#pragma once
// The Diagnostics, Sonar Info and Sonar Status windows: fixed two-column tables
// of what the head reports and how the link and the processing perform.

#include <QString>
#include <optional>
#include <vector>

#include "ui/captioned_window.h"

namespace varnok {

struct SonarState;

struct InfoRow {
    int Row = 0;
    QString Label;
    QString Value;
    bool Stale = false;  // drawn in dark red
};

// Counts changes of the wall-clock second since a sensor last delivered a new
// value; the value is stale after more than four.
class StaleWatch {
public:
    // `second` is the current wall-clock second, `count` the sensor's count of
    // values (nothing: no sensor input).
    void Update(int second, std::optional<uint64_t> count);
    bool Stale() const { return changes_ > 4; }
    // Toggles with every new value: the blinking asterisk of the velocity row.
    bool Blink() const { return blink_; }

private:
    int second_ = -1;
    int changes_ = 0;
    std::optional<uint64_t> count_;
    bool blink_ = false;
};

// What the Diagnostics window keeps between two drawings.
struct DiagnosticsWatch {
    StaleWatch Velocity;
    StaleWatch Motion;
};

// The pulse length of the Diagnostics window in the format of the receive filter;
// empty for a filter without a format.
QString PulseLengthText(int pulseLength, int firFilter);

// The rows of each window, read from the state (the caller holds the lock).
std::vector<InfoRow> DiagnosticsRows(const SonarState& state, DiagnosticsWatch& watch);
std::vector<InfoRow> SonarInfoRows(const SonarState& state);
std::vector<InfoRow> SonarStatusRows(const SonarState& state);

enum class InformationKind { Diagnostics, SonarInfo, SonarStatus };

class InformationWindow : public CaptionedWindow {
    Q_OBJECT
public:
    InformationWindow(InformationKind kind, SonarState& state, QWidget* parent);
    // Reads the rows afresh (takes the state lock) and repaints.
    void Refresh();
    const std::vector<InfoRow>& Rows() const { return rows_; }

protected:
    void paintClient(QPainter& painter, const QRect& client) override;

private:
    InformationKind kind_;
    SonarState& state_;
    std::vector<InfoRow> rows_;
    DiagnosticsWatch watch_;
    int valueColumn_ = 0;
};

}  // namespace varnok
