/*
 * Dialogs for data output, recording limits and the About box. Data Output Setup maps a radio
 * choice (0 None, 1 S7P, 2 S7B) to DataOutputType. It drives optional file callbacks through
 * OutputFileOps and refreshes a destination and packet-count readout every second from the shared
 * UDP channel. Maximum Filesize edits a model obtained from the state and commits it with
 * AcceptMaximumFilesize. Video Recording Rate keeps a working value that follows typing and arrow
 * steps and is range-checked on Ok. Every state read or write goes through WithStateLock, and the
 * Open functions run each dialog through RunDialog.
 */
#include "ui/dialogs_output.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "engine/udp_output.h"
#include "ui/dialog_placement.h"

namespace varnok {
namespace {

// These rate limits match the warning text in Store; kVideoRateCharacters caps both the field
// length and ParseRateText.
constexpr double kMinVideoRate = 0.1;
constexpr double kMaxVideoRate = 20.0;
constexpr double kDefaultVideoRate = 3.0;
constexpr int kVideoRateCharacters = 6;
// The readout refresh period; the packet count shown is the difference over one period.
constexpr int kOutputReadoutIntervalMs = 1000;

// Where the profile points or beams go: the channel's destination (an external
// controller may have replaced the configured one), or the configured address
// and port when the channel cannot send.
QString OutputDestinationText(const SonarState& state) {
    const UdpChannel& c = state.outputs.channel;
    DatagramPeer peer;
    // The live peer is shown only when OutputDestination finds one and the socket is open;
    // otherwise the configured address and port are shown marked as not sending.
    if (OutputDestination(state, peer) && c.Socket.IsOpen())
        return QString("Destination: %1, port %2").arg(QString::fromStdString(FormatIPv4Address(peer.Address))).arg(peer.Port);
    return QString("Destination: %1, port %2 (not sending)")
        .arg(QString::fromStdString(state.settings.IPAddress_Output1))
        .arg(state.settings.RemotePort_Output1);
}

// The leading number of up to six characters, 0 when there is none.
double ParseRateText(const QString& text) {
    double v = 0.0;
    // Only the first six characters are parsed; a 0 returned on failure is below kMinVideoRate, so
    // Store refuses it.
    if (!ParseLeadingDouble(text.left(kVideoRateCharacters), v)) return 0.0;
    return v;
}

// A small picture of a sonar fan for the About box.
QPixmap LogoPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::black);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF apex(size / 2.0, size * 0.15);
    QPainterPath fan;
    fan.moveTo(apex);
    // Qt counts angles counter-clockwise from three o'clock, so starting at 240° with a 60° sweep
    // spans 240..300°: a wedge of radius 0.8×size opening downward from the apex.
    fan.arcTo(QRectF(apex.x() - size * 0.8, apex.y() - size * 0.8, size * 1.6, size * 1.6), 240, 60);
    fan.closeSubpath();
    QLinearGradient shade(apex, QPointF(apex.x(), size));
    shade.setColorAt(0.0, QColor(0, 40, 120));
    shade.setColorAt(1.0, QColor(0, 180, 220));
    p.fillPath(fan, shade);
    p.setPen(QPen(QColor(255, 200, 0), 2));
    // drawArc takes sixteenths of a degree, here 245..295°, drawing a narrower arc at radius
    // 0.55×size inside the fan.
    p.drawArc(QRectF(apex.x() - size * 0.55, apex.y() - size * 0.55, size * 1.1, size * 1.1), 245 * 16, 50 * 16);
    return pixmap;
}

}  // namespace

// ---------------------------------------------------------------------------
// Data Output Setup

OutputFileOps ProgramOutputFileOps(SonarState&) {
    // The .S7P and .S7B writers are not part of this build: the file buttons stay
    // greyed until they are.
    return {};
}

DataOutputSetupDialog::DataOutputSetupDialog(SonarState& state, QWidget* parent, OutputFileOps ops)
    : VarnokDialog(state, parent, "Data Output Setup"), ops_(std::move(ops)) {
    int type = 1, intensities = 1;
    WithStateLock(state_, [&] {
        type = state_.settings.DataOutputType;
        intensities = state_.settings.ProfilePointIntensityOutput;
    });
    type_ = new QButtonGroup(this);
    auto* typeBox = new QGroupBox("Output", this);
    auto* typeLayout = new QVBoxLayout(typeBox);
    // Button ids follow list order and equal the DataOutputType values; Select, FileButton and
    // UpdateButtons test ids 1 (S7P) and 2 (S7B).
    const std::pair<const char*, const char*> radios[] = {
        {"None", "none"}, {"S7P (Point Output)", "s7pOutput"}, {"S7B (Beam Output)", "s7bOutput"}};
    int id = 0;
    for (const auto& [text, name] : radios) {
        auto* radio = new QRadioButton(text, typeBox);
        radio->setObjectName(name);
        type_->addButton(radio, id++);
        typeLayout->addWidget(radio);
    }
    // Clamped so that any stored type checks one of the buttons.
    if (QAbstractButton* b = type_->button(std::clamp(type, 0, 2))) b->setChecked(true);
    intensities_ = new QCheckBox("Include Intensities", this);
    intensities_->setObjectName("intensities");
    intensities_->setChecked(intensities == 1);

    auto* files = new QVBoxLayout;
    s7p_ = AddButton(files, "", "s7pFile");
    s7b_ = AddButton(files, "", "s7bFile");
    connect(s7p_, &QPushButton::clicked, this, [this] { FileButton(OutputFileType::S7P); });
    connect(s7b_, &QPushButton::clicked, this, [this] { FileButton(OutputFileType::S7B); });
    // idClicked calls Select when the user clicks a radio button.
    connect(type_, &QButtonGroup::idClicked, this, [this](int t) { Select(t); });

    destination_ = new QLabel(this);
    destination_->setObjectName("destination");
    packetRate_ = new QLabel("Packets sent in the last second: -", this);
    packetRate_->setObjectName("packetRate");
    // The first second has no count yet: only the baseline is taken.
    WithStateLock(state_, [&] {
        lastDatagramsSent_ = state_.outputs.channel.DatagramsSent;
        destination_->setText(OutputDestinationText(state_));
    });
    readoutTimer_ = new QTimer(this);
    readoutTimer_->setInterval(kOutputReadoutIntervalMs);
    connect(readoutTimer_, &QTimer::timeout, this, &DataOutputSetupDialog::RefreshOutputReadout);
    readoutTimer_->start();

    auto* buttons = new QHBoxLayout;
    QPushButton* ok = AddButton(buttons, "Ok", "ok");
    ok->setDefault(true);
    QPushButton* cancel = AddButton(buttons, "Cancel", "cancel");
    // Ok stores and closes; Cancel stores nothing, but files already closed by Select stay closed.
    connect(ok, &QPushButton::clicked, this, [this] {
        Store();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(typeBox);
    layout->addWidget(intensities_);
    layout->addLayout(files);
    layout->addWidget(destination_);
    layout->addWidget(packetRate_);
    layout->addLayout(buttons);
    // Sets the file buttons' text and enabled state for the initial selection.
    UpdateButtons();
}

void DataOutputSetupDialog::RefreshOutputReadout() {
    uint64_t sent = 0;
    QString destination;
    WithStateLock(state_, [&] {
        sent = state_.outputs.channel.DatagramsSent;
        destination = OutputDestinationText(state_);
    });
    // Counts the datagrams since the previous tick; a counter below the baseline shows 0 instead
    // of wrapping the unsigned subtraction. For example, 120 now and 100 before gives 20.
    const uint64_t lastSecond = sent >= lastDatagramsSent_ ? sent - lastDatagramsSent_ : 0;
    lastDatagramsSent_ = sent;
    destination_->setText(destination);
    packetRate_->setText(QString("Packets sent in the last second: %1").arg(lastSecond));
}

// Without an IsOpen callback, every file counts as closed.
bool DataOutputSetupDialog::IsOpen(OutputFileType type) const { return ops_.IsOpen && ops_.IsOpen(type); }

void DataOutputSetupDialog::Select(int type) {
    // A file of a type that is no longer selected is closed at once.
    if (ops_.Close) {
        // Selecting None closes both files; selecting S7P closes an open S7B, and selecting S7B
        // closes an open S7P.
        if (type != 1 && IsOpen(OutputFileType::S7P)) ops_.Close(OutputFileType::S7P);
        if (type != 2 && IsOpen(OutputFileType::S7B)) ops_.Close(OutputFileType::S7B);
    }
    UpdateButtons();
}

void DataOutputSetupDialog::FileButton(OutputFileType type) {
    const int selected = type_->checkedId();
    // Acts only for the selected type: the S7P button needs id 1 and the S7B button needs id 2.
    if (selected != (type == OutputFileType::S7P ? 1 : 2)) return;
    if (IsOpen(type)) {
        if (ops_.Close) ops_.Close(type);
    } else if (ops_.Open) {
        ops_.Open(type);
    }
    UpdateButtons();
}

void DataOutputSetupDialog::UpdateButtons() {
    const bool s7pOpen = IsOpen(OutputFileType::S7P), s7bOpen = IsOpen(OutputFileType::S7B);
    s7p_->setText(s7pOpen ? "Close .S7P File" : "Record To .S7P File...");
    s7b_->setText(s7bOpen ? "Close .S7B File" : "Record To .S7B File...");
    // A file button is enabled only when both the Open and Close callbacks exist and its own type
    // is selected.
    const bool writers = ops_.Open && ops_.Close;
    s7p_->setEnabled(writers && type_->checkedId() == 1);
    s7b_->setEnabled(writers && type_->checkedId() == 2);
}

void DataOutputSetupDialog::Store() {
    // checkedId is -1 when no button is checked, and that case stores 0.
    const int type = std::max(type_->checkedId(), 0);
    WithStateLock(state_, [&] {
        Settings& s = state_.settings;
        // Compared before the assignment so that the range and frequency are forced again only on
        // a real type change.
        const bool changed = s.DataOutputType != type;
        s.DataOutputType = type;
        s.ProfilePointIntensityOutput = intensities_->isChecked() ? 1 : 0;
        // Beam output is on only for S7B (id 2).
        state_.output.BeamOutputOn = type == 2;
        // Beam output changes what the beams are formed for.
        if (changed) ForceApplyRangeAndFrequency(state_, CurrentFrequencyKHz(state_));
    });
    applied_ = true;
}

// ---------------------------------------------------------------------------
// Maximum Filesize

MaximumFilesizeBox::MaximumFilesizeBox(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, kMaximumFilesizeCaption) {
    // The model comes from the state under the lock; the arrows and Default change only the model
    // until Store.
    WithStateLock(state_, [&] { model_ = OpenMaximumFilesizeDialog(state_); });
    size_ = new NumberField("filesize", this);
    size_->setText(QString::fromStdString(model_.Text()));
    // A positive step calls ArrowUp and any other step calls ArrowDown; the field always shows
    // model_.Text() afterwards.
    size_->onStep = [this](int d) {
        if (d > 0)
            model_.ArrowUp();
        else
            model_.ArrowDown();
        size_->setText(QString::fromStdString(model_.Text()));
    };
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Maximum Filesize:", this));
    row->addWidget(size_);
    row->addWidget(new QLabel("MBytes", this));
    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] {
        model_.Default();
        size_->setText(QString::fromStdString(model_.Text()));
    };
    actions.defaultsText = "Default";
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

bool MaximumFilesizeBox::Store() {
    // Typed text is not read: only the arrows change the value.
    if (model_.Value < kMaximumFilesizeMin || model_.Value > kMaximumFilesizeMax) {
        Warn(kMaximumFilesizeCaption, kMaximumFilesizeWarning);
        // On refusal the model is reloaded from the state, discarding the arrow changes.
        WithStateLock(state_, [&] { model_ = OpenMaximumFilesizeDialog(state_); });
        size_->setText(QString::fromStdString(model_.Text()));
        return false;
    }
    // AcceptMaximumFilesize commits the model while the lock is held.
    WithStateLock(state_, [&] { AcceptMaximumFilesize(state_, model_); });
    applied_ = true;
    accept();
    return true;
}

// ---------------------------------------------------------------------------
// Video Recording Rate

VideoRecordingRateDialog::VideoRecordingRateDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, "Video Recording Rate") {
    // stored_ keeps the rate from when the dialog opened, for restoring after a refused Store;
    // working_ is the value the field edits.
    WithStateLock(state_, [&] { stored_ = state_.settings.RecordVideoRate; });
    working_ = stored_;
    rate_ = new NumberField("rate", this);
    rate_->edit()->setMaxLength(kVideoRateCharacters);
    rate_->onStep = [this](int d) {
        // Steps from working_ by 0.1, rounded to tenths and clamped: 3.0 stepped up gives 3.1, and
        // 20.0 stepped up stays 20.0.
        working_ = std::clamp(std::round((working_ + 0.1 * d) * 10.0) / 10.0, kMinVideoRate, kMaxVideoRate);
        ShowWorking();
    };
    connect(rate_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        // Typed text updates working_; showing_ stops ShowWorking's own setText from being parsed
        // back.
        if (!showing_) working_ = ParseRateText(text);
    });
    ShowWorking();

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Rate:", this));
    row->addWidget(rate_);
    row->addWidget(new QLabel("frames/sec", this));
    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] {
        working_ = kDefaultVideoRate;
        ShowWorking();
    };
    actions.defaultsText = "Default";
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // The minimum size is given in dialog units and converted for this dialog.
    setMinimumSize(DialogUnitsToPixels(this, 150, 48));
}

void VideoRecordingRateDialog::ShowWorking() {
    showing_ = true;
    // "%5.1f" pads to five characters, so 3.0 shows as "  3.0", within the six-character limit.
    rate_->setText(QPrintf("%5.1f", working_));
    showing_ = false;
}

bool VideoRecordingRateDialog::Store() {
    // This check also catches the 0 that ParseRateText returns for unreadable text.
    if (working_ < kMinVideoRate || working_ > kMaxVideoRate) {
        Warn("Video Recording Rate", "Recording Rate is out of range!\nUse 0.1 to 20.0 frames/sec");
        // Restores the rate the dialog opened with.
        working_ = stored_;
        ShowWorking();
        return false;
    }
    WithStateLock(state_, [&] { state_.settings.RecordVideoRate = float(working_); });
    applied_ = true;
    accept();
    return true;
}

// ---------------------------------------------------------------------------
// About

AboutBox::AboutBox(SonarState& state, QWidget* parent) : VarnokDialog(state, parent, "About Varnok") {
    // The size is in dialog units; the logo side is the smaller of half the width and a third of
    // the height.
    const QSize size = DialogUnitsToPixels(this, 180, 205);
    auto* logo = new QLabel(this);
    logo->setObjectName("logo");
    logo->setPixmap(LogoPixmap(std::min(size.width() / 2, size.height() / 3)));
    logo->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(logo);
    for (const QString& line : {QStringLiteral("Varnok Multibeam Sonar For Windows"),
                                QStringLiteral("Version " VARNOK_VERSION), QStringLiteral(" -- UDP Control --")}) {
        auto* label = new QLabel(line, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = AddButton(buttons, "OK", "ok");
    ok->setDefault(true);
    buttons->addStretch();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(buttons);
    // Fixed at the dialog-unit size, grown to the layout's size hint when the content needs more
    // room.
    setFixedSize(size.expandedTo(layout->sizeHint()));
}

// ---------------------------------------------------------------------------

bool OpenDataOutputSetupDialog(QWidget* parent, SonarState& state) {
    DataOutputSetupDialog dialog(state, parent, ProgramOutputFileOps(state));
    return RunDialog(dialog, state);
}

bool OpenMaximumFilesizeDialog(QWidget* parent, SonarState& state) {
    MaximumFilesizeBox dialog(state, parent);
    return RunDialog(dialog, state);
}

bool OpenVideoRecordingRateDialog(QWidget* parent, SonarState& state) {
    VideoRecordingRateDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

void OpenAboutBox(QWidget* parent, SonarState& state) {
    AboutBox box(state, parent);
    // The About box runs with exec directly and returns no result.
    box.exec();
}

}  // namespace varnok
