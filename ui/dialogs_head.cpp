/*
 * Dialogs for the sonar head and its network link: Set Switches edits range, gain, frequency and
 * receiver switches; Switches shows playback values read-only; Sound Velocity edits the speed of
 * sound in the display unit; IP Address edits the sonar and output addresses. Each constructor
 * copies what it needs from the shared SonarState inside WithStateLock, then builds its widgets
 * outside the lock. On Ok or Apply, Store validates the field text, writes the settings under the
 * lock, calls the engine's apply functions where the change affects the head, sets applied_ and
 * requests a repaint. The Open functions build each dialog on the stack and run it through
 * RunDialog.
 */
#include "ui/dialogs_head.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "engine/acquisition.h"
#include "core/range_table.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "engine/udp_output.h"
#include "ui/child_windows.h"
#include "ui/dialog_placement.h"

namespace varnok {
namespace {

// Name of the dynamic property on the main window that holds the last Set Switches position
// between openings; done() writes it and Place() reads it.
constexpr const char* kSetSwitchesPositionProperty = "varnokSetSwitchesPosition";
// Display texts indexed by the LNA and PGA switch settings; both switch dialogs clamp the index to
// 0..2 and 0..1 so it stays inside these arrays.
constexpr const char* kLnaTexts[] = {"12 dB", "18 dB", "24 dB"};
constexpr const char* kPgaTexts[] = {"24 dB", "30 dB"};
constexpr int kDefaultGain = 3;
constexpr int kDefaultLna = 2;  // 24 dB
constexpr int kDefaultPga = 1;  // 30 dB
// Head type code that selects a 50 kHz frequency step in Set Switches instead of 5 kHz.
constexpr int kWideFrequencyStepTypeCode = 9;

// Live only in the head run mode; Set Switches and IP Address push changes to the head link only
// in that case.
bool Live(const SonarState& state) { return state.settings.RunMode == kHeadRunMode; }

// Builds the QString from the RangeLabel data with its explicit size, so the label does not need a
// terminating null.
QString RangeText(int rangeIndex, int units, int resolution) {
    return QString::fromUtf8(RangeLabel(rangeIndex, units, resolution).data(),
                             int(RangeLabel(rangeIndex, units, resolution).size()));
}

QLabel* Label(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

// Used for every row of the playback Switches dialog.
QLineEdit* ReadOnlyField(const QString& text, const QString& name, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set Switches

SetSwitchesDialog::SetSwitchesDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, "Set Switches") {
    // The locals are filled inside the lock so that the widgets can be built after it is released.
    int range = 0, units = 0, resolution = 0, gain = 0, frequency = 0, transmit = 0, lna = 0, pga = 0;
    WithStateLock(state_, [&] {
        const Settings& s = state_.settings;
        const HeadInfo& h = state_.head;
        // Clamps the limits into the range table and keeps max at or above min, so the combo
        // always has at least one entry; for example, head limits 2 and 10 give nine entries for
        // indices 2..10.
        minRangeIndex_ = std::clamp(h.MinRangeIndex, 0, kRangeCount - 1);
        maxRangeIndex_ = std::clamp(h.MaxRangeIndex, minRangeIndex_, kRangeCount - 1);
        maxGain_ = h.MaxGain;
        minFrequency_ = h.MinFrequency;
        maxFrequency_ = h.MaxFrequency;
        nominalFrequency_ = h.NominalFrequency;
        frequencyStep_ = h.SonarTypeCode == kWideFrequencyStepTypeCode ? 50 : 5;
        range = s.Range;
        units = s.Units;
        resolution = s.SampleResolution;
        gain = s.Gain;
        frequency = s.Frequency;
        transmit = s.Transmit;
        lna = s.LNASwitch;
        pga = s.PGASwitch;
    });

    range_ = new QComboBox(this);
    range_->setObjectName("range");
    for (int i = minRangeIndex_; i <= maxRangeIndex_; ++i) range_->addItem(RangeText(i, units, resolution));
    // Combo rows are offset by minRangeIndex_: with min 2, a stored range of 5 selects row 3. A
    // stored range outside the head's limits leaves no row selected (-1), and Store then treats
    // that as no range change.
    range_->setCurrentIndex(range >= minRangeIndex_ && range <= maxRangeIndex_ ? range - minRangeIndex_ : -1);

    gain_ = new NumberField("gain", this);
    gain_->setText(QString::number(gain));
    // The arrow steps on these number fields go to StepGain and StepFrequency, which clamp to the
    // head limits copied above.
    gain_->onStep = [this](int d) { StepGain(d); };
    frequency_ = new NumberField("frequency", this);
    frequency_->setText(QString::number(frequency));
    frequency_->onStep = [this](int d) { StepFrequency(d); };

    transmit_ = new QComboBox(this);
    transmit_->setObjectName("transmit");
    transmit_->addItems({"Enable", "Disable"});
    // Clamped so that a stored value outside the list still selects an existing entry.
    transmit_->setCurrentIndex(std::clamp(transmit, 0, 1));
    lna_ = new QComboBox(this);
    lna_->setObjectName("lna");
    for (const char* t : kLnaTexts) lna_->addItem(t);
    lna_->setCurrentIndex(std::clamp(lna, 0, 2));
    pga_ = new QComboBox(this);
    pga_->setObjectName("pga");
    for (const char* t : kPgaTexts) pga_->addItem(t);
    pga_->setCurrentIndex(std::clamp(pga, 0, 1));

    auto* grid = new QGridLayout;
    grid->addWidget(Label("Range:", this), 0, 0);
    grid->addWidget(range_, 0, 1);
    grid->addWidget(Label("Start Gain:", this), 1, 0);
    grid->addWidget(gain_, 1, 1);
    grid->addWidget(Label("dB", this), 1, 2);
    grid->addWidget(Label("Frequency:", this), 2, 0);
    grid->addWidget(frequency_, 2, 1);
    grid->addWidget(Label("kHz", this), 2, 2);
    grid->addWidget(Label("Transmit:", this), 3, 0);
    grid->addWidget(transmit_, 3, 1);
    grid->addWidget(Label("LNA Gain:", this), 4, 0);
    grid->addWidget(lna_, 4, 1);
    grid->addWidget(Label("PGA Gain:", this), 5, 0);
    grid->addWidget(pga_, 5, 1);

    ButtonRowActions actions;
    // Ok and Apply share Store; only Ok closes the dialog, and only when Store succeeds.
    actions.ok = [this] { Store(true); };
    actions.apply = [this] { Store(false); };
    actions.defaults = [this] { Defaults(); };
    auto* buttons = AddOkDefaultsCancelRow(actions);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

void SetSwitchesDialog::StepGain(int direction) {
    int gain = 0;
    // Unreadable text restarts from 0. The upper bound is max(maxGain_, 0) so that std::clamp
    // never gets a high bound below its low one; for example, "7" with direction +1 and maxGain_
    // 40 gives 8.
    if (!ParseWholeInt(gain_->text(), gain)) gain = 0;
    gain_->setText(QString::number(std::clamp(gain + direction, 0, std::max(maxGain_, 0))));
}

void SetSwitchesDialog::StepFrequency(int direction) {
    // Seeded with the nominal frequency before the field text is parsed.
    int frequency = nominalFrequency_;
    ParseWholeInt(frequency_->text(), frequency);
    // Moves by frequencyStep_ (5 or 50 kHz), and the high bound is lifted to at least
    // minFrequency_ to keep std::clamp's bounds in order; for example, 200 with step 5 and
    // direction -1 gives 195 unless the minimum is higher.
    const int next = std::clamp(frequency + direction * frequencyStep_, minFrequency_, std::max(minFrequency_, maxFrequency_));
    frequency_->setText(QString::number(next));
}

bool SetSwitchesDialog::Store(bool closeAfter) {
    int frequency = 0;
    // Frequency is checked before anything is written, so a refused frequency leaves every setting
    // untouched and the dialog open.
    if (!ParseWholeInt(frequency_->text(), frequency) || frequency < minFrequency_ || frequency > maxFrequency_) {
        // Equal limits mean the head has one fixed frequency, so the message names the nominal
        // value instead of a range.
        if (minFrequency_ == maxFrequency_)
            Warn("Set Switches", Printf("Frequency is out of range!\nFrequency must be %d kHz.", nominalFrequency_));
        else
            Warn("Set Switches", Printf("Frequency is out of range!\nUse %d to %d kHz.", minFrequency_, maxFrequency_));
        return false;
    }
    int gain = 0;
    // A bad gain does not refuse the Store: an unreadable or out-of-range gain simply keeps the
    // stored gain.
    const bool gainAccepted = ParseWholeInt(gain_->text(), gain) && gain >= 0 && gain <= maxGain_;

    WithStateLock(state_, [&] {
        Settings& s = state_.settings;
        bool rangeChanged = false;
        if (range_->currentIndex() >= 0) {
            const int requested = range_->currentIndex() + minRangeIndex_;
            if (requested != s.Range) {
                // ApplyHalfRangeRule runs while s.Range still holds the previous range; the new
                // index is stored only afterwards.
                ApplyHalfRangeRule(state_, requested);
                s.Range = requested;
                rangeChanged = true;
            }
        }
        if (gainAccepted) s.Gain = gain;
        // FrequencyF mirrors the stored integer frequency as a float.
        s.Frequency = RoundFrequencyTo5kHz(frequency);
        s.FrequencyF = float(s.Frequency);
        s.Transmit = transmit_->currentIndex();
        s.LNASwitch = lna_->currentIndex();
        s.PGASwitch = pga_->currentIndex();
        // Only live operation pushes to the head; a range change uses the forcing variant, and any
        // other change uses ApplyRangeAndFrequency with the new frequency.
        if (Live(state_)) {
            if (rangeChanged)
                ForceApplyRangeAndFrequency(state_, float(s.Frequency));
            else
                ApplyRangeAndFrequency(state_, float(s.Frequency));
        }
    });
    // Set on every accepted Store, Apply included, to record that settings changed.
    applied_ = true;
    RequestRepaint(state_.host, RepaintArea::Everything);
    if (closeAfter) accept();
    return true;
}

void SetSwitchesDialog::Defaults() {
    // Maps the default range index to a combo row and clamps it into the list; for example, a
    // default index of 5 with min 2 selects row 3.
    range_->setCurrentIndex(std::clamp(kDefaultRangeIndex - minRangeIndex_, 0, range_->count() - 1));
    gain_->setText(QString::number(kDefaultGain));
    frequency_->setText(QString::number(nominalFrequency_));
    transmit_->setCurrentIndex(0);
    lna_->setCurrentIndex(kDefaultLna);
    pga_->setCurrentIndex(kDefaultPga);
    // These take effect at once; range, frequency and transmitter wait for Ok or Apply.
    WithStateLock(state_, [&] {
        Settings& s = state_.settings;
        s.Gain = kDefaultGain;
        s.AutoPulseLength = 1;
        // Pulse length is worked out from the range still in the settings, not from the combo's
        // default row.
        s.PulseLength = PulseLengthByRange(state_, s.Range);
        s.RangeOffset = 0;
        s.LNASwitch = kDefaultLna;
        s.PGASwitch = kDefaultPga;
    });
    applied_ = true;
    // Only the panel is repainted here, unlike the full repaint after Store.
    RequestRepaint(state_.host, RepaintArea::Panel);
}

void SetSwitchesDialog::Place() {
    QWidget* main = MainWindowOf(parentWidget());
    // With no remembered position, or no main window found, the base placement is used.
    const QVariant remembered = main ? main->property(kSetSwitchesPositionProperty) : QVariant();
    if (!remembered.isValid()) {
        VarnokDialog::Place();
        return;
    }
    // The remembered point is kept on the main window's screen for the dialog's current frame
    // size.
    move(KeepOnScreen(remembered.toPoint(), frameGeometry().size(), PlacementMetricsFor(main).screen));
}

void SetSwitchesDialog::done(int result) {
    if (QWidget* main = MainWindowOf(parentWidget()); main && main != this)
        main->setProperty(kSetSwitchesPositionProperty, pos());
    VarnokDialog::done(result);
}

// ---------------------------------------------------------------------------
// Switches (playback)

SwitchesDialog::SwitchesDialog(SonarState& state, QWidget* parent) : VarnokDialog(state, parent, "Switches") {
    QString range, offset, gain, pulse, frequency, lna, pga;
    WithStateLock(state_, [&] {
        const Settings& s = state_.settings;
        const FileValues& file = state_.recording.playback.file;
        range = RangeText(s.Range, s.Units, s.SampleResolution);
        offset = QString::number(s.RangeOffset);
        gain = QPrintf("%d dB", s.Gain);
        pulse = QPrintf("%d usec", s.PulseLength);
        // Frequency is the one recorded in playback, rounded to whole kHz, not the settings value.
        frequency = QPrintf("%d kHz", int(std::lround(state_.playback.RecordFrequencyKHz)));
        // LNA and PGA come from the playback file values, clamped so the array index stays valid.
        lna = kLnaTexts[std::clamp(file.LNASwitch, 0, 2)];
        pga = kPgaTexts[std::clamp(file.PGASwitch, 0, 1)];
    });
    auto* grid = new QGridLayout;
    const std::pair<const char*, QLineEdit*> rows[] = {
        {"Range:", ReadOnlyField(range, "range", this)},
        {"Range Offset:", ReadOnlyField(offset, "rangeOffset", this)},
        {"Start Gain:", ReadOnlyField(gain, "gain", this)},
        {"Pulse Length:", ReadOnlyField(pulse, "pulseLength", this)},
        {"Frequency:", ReadOnlyField(frequency, "frequency", this)},
        {"LNA Gain:", ReadOnlyField(lna, "lna", this)},
        {"PGA Gain:", ReadOnlyField(pga, "pga", this)},
    };
    // Each row puts its label in column 0 and its field in column 1.
    int row = 0;
    for (const auto& [label, field] : rows) {
        grid->addWidget(Label(label, this), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = AddButton(buttons, "Ok", "ok");
    ok->setDefault(true);
    // The only button is Ok, and closing changes nothing in the state.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// ---------------------------------------------------------------------------
// Sound Velocity

const SoundVelocityUnit& SoundVelocityUnitFor(int units) {
    // Each unit holds its limits, conversions and default value; for example, 1500 m/s ×
    // 3.2808398950131 ≈ 4921.26 ft/s, which is the feet default.
    static const SoundVelocityUnit kUnits[] = {
        {1400.0, 1600.0, 1.0, 1.0, 1500.0, "m/s", "Speed of Sound is out of range!\nUse 1400.0 to 1600.0 m/s."},
        {4593.2, 5249.3, 3.2808398950131, 0.3048, 4921.26, "ft/s",
         "Speed of Sound is out of range!\nUse 4593.2 to 5249.3 ft/s."},
        {1531.1, 1749.8, 1.0936132983377, 0.9144, 1640.42, "yds/s",
         "Speed of Sound is out of range!\nUse 1531.1 to 1749.8 yds/s."},
    };
    // Units outside metres..yards fall back to the metre entry.
    return kUnits[units >= kMetres && units <= kYards ? units : kMetres];
}

SoundVelocityDialog::SoundVelocityDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, "Sound Velocity") {
    float reference = 1500.0f;
    WithStateLock(state_, [&] {
        unit_ = &SoundVelocityUnitFor(state_.settings.Units);
        current_ = state_.settings.SoundVelocityMeters;
        // In file mode the bracketed reference is the velocity recorded in the file; otherwise it
        // repeats the current setting.
        reference = state_.settings.RunMode == kFileRunMode ? state_.playback.RecordSoundVelocity : current_;
    });
    value_ = new NumberField("velocity", this);
    value_->onStep = [this](int d) { Step(d); };
    Show(current_);
    // The reference is shown in the display unit; for example, 1500 m/s in yards appears as
    // "(1640.4) :".
    auto* referenceLabel = Label(QPrintf("(%06.1f) :", reference * unit_->fromMeters), this);
    referenceLabel->setObjectName("reference");

    auto* row = new QHBoxLayout;
    row->addWidget(Label("Speed of Sound", this));
    row->addWidget(referenceLabel);
    row->addWidget(value_);
    row->addWidget(Label(unit_->label, this));
    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] { Default(); };
    actions.defaultsText = "Default";
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

void SoundVelocityDialog::Show(double metersPerSecond) {
    // Keeps the exact metres next to the text it wrote, so Store can reuse them.
    shownText_ = QPrintf("%06.1f", metersPerSecond * unit_->fromMeters);
    shownMeters_ = metersPerSecond;
    value_->setText(shownText_);
}

void SoundVelocityDialog::Step(int direction) {
    // Starts from the last shown value in this unit; the field text replaces it when it parses.
    double v = shownMeters_ * unit_->fromMeters;
    ParseLeadingDouble(value_->text(), v);
    // Moves by 0.1 and rounds to tenths before clamping; for example, 4921.26 + 0.1 gives
    // round(49213.6) / 10 = 4921.4.
    v = std::clamp(std::round((v + 0.1 * direction) * 10.0) / 10.0, unit_->low, unit_->high);
    shownText_ = QPrintf("%06.1f", v);
    // Metres are derived from the rounded value, so the kept metres match the text just written.
    shownMeters_ = v * unit_->toMeters;
    value_->setText(shownText_);
}

void SoundVelocityDialog::Default() {
    value_->setText(QPrintf("%06.1f", unit_->defaultValue));
    shownText_ = value_->text();
    // The default is 1500 m/s in every unit; each table default is that speed expressed in its own
    // unit.
    shownMeters_ = 1500.0;
}

bool SoundVelocityDialog::Store() {
    double v = 0.0;
    // Unreadable or out-of-range text brings a warning and puts the current setting back in the
    // field.
    if (!ParseLeadingDouble(value_->text(), v) || v < unit_->low || v > unit_->high) {
        Warn("Sound Velocity", unit_->warning);
        Show(current_);
        return false;
    }
    // For example, 1500 m/s shows as "4921.3" in ft/s, and converting that text back gives about
    // 1500.01, so unchanged text uses the kept 1500 instead.
    const double meters = value_->text() == shownText_ ? shownMeters_ : v * unit_->toMeters;
    WithStateLock(state_, [&] {
        // The yard limit converts to a hair above 1600 m/s, which the settings file would refuse.
        state_.settings.SoundVelocityMeters = float(std::clamp(meters, 1400.0, 1600.0));
        // In file mode this flag records that the user overrode the recorded velocity.
        if (state_.settings.RunMode == kFileRunMode) state_.recording.playback.UserSoundVelocityOverride = true;
        // Range and frequency are re-applied at the present frequency so the new velocity takes
        // effect.
        ForceApplyRangeAndFrequency(state_, CurrentFrequencyKHz(state_));
    });
    applied_ = true;
    RequestRepaint(state_.host, RepaintArea::Everything);
    // A successful Store always closes the dialog, because there is no Apply button here.
    accept();
    return true;
}

// ---------------------------------------------------------------------------
// IP Address

IpAddressDialog::IpAddressDialog(SonarState& state, QWidget* parent) : VarnokDialog(state, parent, "IP Address") {
    QString sonar, output;
    WithStateLock(state_, [&] {
        sonar = QString::fromStdString(state_.settings.IPAddress_Sonar1);
        output = QString::fromStdString(state_.settings.IPAddress_Output1);
    });
    sonar_ = new QLineEdit(sonar, this);
    sonar_->setObjectName("sonarAddress");
    output_ = new QLineEdit(output, this);
    output_->setObjectName("outputAddress");
    // Fifteen characters fit the longest dotted IPv4 address.
    for (QLineEdit* e : {sonar_, output_}) e->setMaxLength(15);

    auto* grid = new QGridLayout;
    grid->addWidget(Label("Sonar IP Address:", this), 0, 0);
    grid->addWidget(sonar_, 0, 1);
    grid->addWidget(Label("Output IP Address:", this), 1, 0);
    grid->addWidget(output_, 1, 1);
    ButtonRowActions actions;
    actions.ok = [this] {
        // Ok closes the dialog after Store in every case; Defaults only refills the fields.
        Store();
        accept();
    };
    actions.defaults = [this] {
        sonar_->setText(kFactorySonarAddress);
        output_->setText(kFactoryOutputAddress);
    };
    actions.defaultsText = "Default";
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

void IpAddressDialog::Store() {
    // The texts are read before locking; comparing with the settings happens under the lock, and
    // the actions follow afterwards.
    const std::string sonar = sonar_->text().toStdString();
    const std::string output = output_->text().toStdString();
    bool live = false, sonarChanged = false, outputChanged = false;
    WithStateLock(state_, [&] {
        live = Live(state_);
        sonarChanged = sonar != state_.settings.IPAddress_Sonar1;
        outputChanged = output != state_.settings.IPAddress_Output1;
    });
    // The head link follows a new sonar address in live operation only.
    if (sonarChanged && live) {
        // The acquisition thread takes the state lock itself; stop and start without it.
        StopAcquisition(state_);
        WithStateLock(state_, [&] { state_.settings.IPAddress_Sonar1 = sonar; });
        StartAcquisition(state_);
        applied_ = true;
    }
    // Outside live operation a changed sonar address is not written to the settings, while the
    // output address is stored in any run mode.
    if (outputChanged) {
        WithStateLock(state_, [&] { state_.settings.IPAddress_Output1 = output; });
        // A supplied reopenOutput runs without the lock; otherwise the UDP channel is closed and
        // reopened under it.
        if (reopenOutput) {
            reopenOutput();
        } else {
            WithStateLock(state_, [&] {
                CloseUdpChannel(state_);
                OpenUdpChannel(state_);
            });
        }
        applied_ = true;
    }
    // Information windows are repainted even when nothing changed.
    RequestRepaint(state_.host, RepaintArea::InformationWindows);
}

// ---------------------------------------------------------------------------

bool OpenSetSwitchesDialog(QWidget* parent, SonarState& state) {
    SetSwitchesDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

bool OpenSwitchesDialog(QWidget* parent, SonarState& state) {
    SwitchesDialog dialog(state, parent);
    dialog.exec();
    // Playback Switches only shows values, so this returns false whichever way the dialog closes.
    return false;
}

bool OpenSoundVelocityDialog(QWidget* parent, SonarState& state) {
    SoundVelocityDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

bool OpenIpAddressDialog(QWidget* parent, SonarState& state, std::function<void()> reopenOutput) {
    IpAddressDialog dialog(state, parent);
    dialog.reopenOutput = std::move(reopenOutput);
    // The callback is set before RunDialog so that Store can see it.
    return RunDialog(dialog, state);
}

}  // namespace varnok
