/*
 * Builds the Survey Setup dialog, which edits the head's installation offsets, the standard
 * deviation for each sensor and the sounding options. Two tables drive the numeric rows: the
 * constructor creates one QLineEdit per row and registers it in fields_ under its object name, and
 * Store looks each field up by that same name. Store validates every field before changing any
 * state, and it reads the profile and tide files so that bad ones are refused. It then writes the
 * offsets to Settings and the rest to the survey state in one locked block.
 */
#include "ui/dialogs_survey.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

#include "engine/survey_ping.h"
#include "core/survey_names.h"
#include "engine/survey_choices.h"

namespace varnok {
namespace {

constexpr const char* kCaption = "Survey Setup";

// One numeric row: Format sets how the constructor shows the value, and Low and High are the
// bounds Store accepts.
struct NumberRow {
    const char* Name;   // object name of the field
    const char* Label;
    const char* Format;
    double Low, High;
};

// Offsets of the head, as the rest of the program keeps them.
const NumberRow kOffsetRows[] = {
    {"rollOffset", "Roll offset (deg)", "%.2f", -30, 30},
    {"pitchOffset", "Pitch offset (deg)", "%.2f", -30, 30},
    {"headingOffset", "Heading offset (deg)", "%.2f", -180, 180},
    {"xOffset", "Head forward of the antenna (m)", "%.3f", -100, 100},
    {"yOffset", "Head to starboard (m)", "%.3f", -100, 100},
    {"depthOffset", "Head below the water line (m)", "%.3f", -100, 6000},
    {"antennaHeight", "Antenna above the water line (m)", "%.3f", -100, 100},
};

// Field points to this row's SensorSigmas member, so one loop fills the form and one loop reads it
// back. The lower bound is always 0, and High is the upper bound.
struct SigmaRow {
    const char* Name;
    const char* Label;
    double SensorSigmas::*Field;
    double High;
};

// The table order is only the form order; each value is reached through its Field pointer.
const SigmaRow kSigmaRows[] = {
    {"rangeSigma", "Range (m)", &SensorSigmas::RangeMeters, 10},
    {"beamAngleSigma", "Beam pointing (deg)", &SensorSigmas::BeamAngleDegrees, 10},
    {"rollSigma", "Roll (deg)", &SensorSigmas::RollDegrees, 10},
    {"pitchSigma", "Pitch (deg)", &SensorSigmas::PitchDegrees, 10},
    {"headingSigma", "Heading (deg)", &SensorSigmas::HeadingDegrees, 10},
    {"rollMountSigma", "Roll mount (deg)", &SensorSigmas::RollMountDegrees, 10},
    {"pitchMountSigma", "Pitch mount (deg)", &SensorSigmas::PitchMountDegrees, 10},
    {"headingMountSigma", "Heading mount (deg)", &SensorSigmas::HeadingMountDegrees, 10},
    {"heaveSigma", "Heave (m)", &SensorSigmas::HeaveMeters, 10},
    {"heavePercent", "Heave (% of heave)", &SensorSigmas::HeavePercent, 100},
    {"soundSpeedHeadSigma", "Sound speed at the head (m/s)", &SensorSigmas::SoundSpeedHead, 100},
    {"soundSpeedColumnSigma", "Mean sound speed (m/s)", &SensorSigmas::SoundSpeedColumn, 100},
    {"draftSigma", "Head depth (m)", &SensorSigmas::DraftMeters, 10},
    {"tideSigma", "Tide (m)", &SensorSigmas::TideMeters, 10},
    {"latencySigma", "Latency (s)", &SensorSigmas::LatencySeconds, 10},
    {"positionSigma", "Position without fix quality (m)", &SensorSigmas::PositionMeters, 1000},
    {"offsetSigma", "Each offset (m)", &SensorSigmas::OffsetMeters, 10},
};

// Accepts only trimmed text that converts fully to a finite number within low..high, so empty text
// fails. out is written only on success.
bool ReadNumber(const QLineEdit* edit, double low, double high, double& out) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

// Registers the edit in fields_ under name; Store and the Defaults action look fields up by this
// exact string.
QLineEdit* SurveySetupDialog::AddField(QFormLayout* form, const char* name, const QString& label, const QString& text) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(name);
    form->addRow(label, edit);
    fields_[name] = edit;
    return edit;
}

SurveySetupDialog::SurveySetupDialog(SonarState& state, QWidget* parent) : VarnokDialog(state, parent, kCaption) {
    // Copies both settings blocks under the lock, then builds the widgets outside it.
    Settings settings;
    SurveySettings survey;
    WithStateLock(state_, [&] {
        settings = state_.settings;
        survey = state_.survey.settings;
    });
    // Must follow the order of kOffsetRows: index i here fills row i. Store writes offsets[0] to
    // offsets[5] to Settings and offsets[6] to AntennaHeight.
    const double offsets[] = {settings.RollOffset,         settings.PitchOffset,        settings.HeadingOffset,
                              settings.SonarXOffsetMeters, settings.SonarYOffsetMeters, settings.SonarDepthMeters,
                              survey.AntennaHeight};

    auto* installation = new QGroupBox("Installation", this);
    auto* installationForm = new QFormLayout(installation);
    for (size_t i = 0; i < std::size(kOffsetRows); ++i)
        AddField(installationForm, kOffsetRows[i].Name, kOffsetRows[i].Label,
                 QString::asprintf(kOffsetRows[i].Format, offsets[i]));

    auto* sigmas = new QGroupBox("Standard deviations (1 sigma)", this);
    auto* sigmaForm = new QFormLayout(sigmas);
    for (const SigmaRow& row : kSigmaRows)
        AddField(sigmaForm, row.Name, row.Label, QString::asprintf("%g", survey.Sigmas.*row.Field));

    auto* run = new QGroupBox("Soundings", this);
    auto* runForm = new QFormLayout(run);
    order_ = new QComboBox(this);
    order_->setObjectName("order");
    // Five orders, with the combo index equal to the IhoOrder value; Store clamps the index back
    // to 0..4.
    for (int o = 0; o < 5; ++o) order_->addItem(IhoOrderName(IhoOrder(o)));
    order_->setCurrentIndex(int(survey.Order));
    runForm->addRow("IHO S-44 order", order_);
    AddField(runForm, "maxBeamAngle", "Widest beam used (deg)", QString::asprintf("%g", survey.MaxBeamAngleDegrees));
    // A CrsEpsg of 0 shows as an empty field, the choice the label describes as the UTM zone of
    // the first position.
    AddField(runForm, "crs", "CRS (EPSG:N, empty: UTM zone of the first position)",
             survey.CrsEpsg ? QString("EPSG:%1").arg(survey.CrsEpsg) : QString());
    AddField(runForm, "profileFile", "Sound-velocity profile file", QString::fromStdString(survey.SoundVelocityProfileFile));
    AddField(runForm, "tideFile", "Tide file", QString::fromStdString(survey.TideFile));

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(installation);
    left->addWidget(run);
    columns->addLayout(left);
    columns->addWidget(sigmas);
    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    // Defaults resets only the sigmas, the order and the widest beam angle, taking them from a
    // default SurveySettings; offsets, CRS and file names keep their text.
    actions.defaults = [this] {
        const SurveySettings d;
        for (const SigmaRow& row : kSigmaRows) fields_[row.Name]->setText(QString::asprintf("%g", d.Sigmas.*row.Field));
        order_->setCurrentIndex(int(d.Order));
        fields_["maxBeamAngle"]->setText(QString::asprintf("%g", d.MaxBeamAngleDegrees));
    };
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(AddOkDefaultsCancelRow(actions));
}

bool SurveySetupDialog::Store() {
    // Offsets are checked first, and the first bad one stops Store, with its range in the message,
    // before any state is read or written.
    double offsets[std::size(kOffsetRows)];
    for (size_t i = 0; i < std::size(kOffsetRows); ++i) {
        const NumberRow& row = kOffsetRows[i];
        if (!ReadNumber(fields_[row.Name], row.Low, row.High, offsets[i])) {
            Warn(kCaption, Printf("%s is out of range!\nUse %g to %g.", row.Label, row.Low, row.High));
            return false;
        }
    }
    SurveySettings survey;
    // The sigmas are read straight into a copy of the current survey settings. If a later check
    // fails, the copy is dropped, so no partial change reaches the state.
    WithStateLock(state_, [&] { survey = state_.survey.settings; });
    for (const SigmaRow& row : kSigmaRows) {
        if (!ReadNumber(fields_[row.Name], 0.0, row.High, survey.Sigmas.*row.Field)) {
            Warn(kCaption, Printf("%s is out of range!\nUse 0 to %g.", row.Label, row.High));
            return false;
        }
    }
    if (!ReadNumber(fields_["maxBeamAngle"], 0.0, 90.0, survey.MaxBeamAngleDegrees)) {
        Warn(kCaption, "Widest beam used is out of range!\nUse 0 to 90 degrees.");
        return false;
    }
    // currentIndex() is -1 for an empty combo; the clamp turns that into order 0.
    survey.Order = IhoOrder(std::clamp(order_->currentIndex(), 0, 4));
    const std::string crsText = fields_["crs"]->text().trimmed().toStdString();
    // CheckCrsChoice is given the trimmed text and survey.CrsEpsg, and its error message is shown
    // unchanged.
    if (std::string error; !CheckCrsChoice(crsText, survey.CrsEpsg, error)) {
        Warn(kCaption, error);
        return false;
    }
    survey.SoundVelocityProfileFile = fields_["profileFile"]->text().trimmed().toStdString();
    survey.TideFile = fields_["tideFile"]->text().trimmed().toStdString();
    // The files are read now, so that a damaged one is refused here.
    {
        std::string error;
        if (!CheckSurveyFiles(survey.SoundVelocityProfileFile, survey.TideFile, error)) {
            Warn(kCaption, "The file is refused:\n" + error);
            return false;
        }
    }
    survey.AntennaHeight = offsets[6];
    // Present is set on every successful OK.
    survey.Present = true;
    WithStateLock(state_, [&] {
        Settings& s = state_.settings;
        s.RollOffset = float(offsets[0]);
        s.PitchOffset = float(offsets[1]);
        s.HeadingOffset = float(offsets[2]);
        s.SonarXOffsetMeters = float(offsets[3]);
        s.SonarYOffsetMeters = float(offsets[4]);
        s.SonarDepthMeters = float(offsets[5]);
        SurveyState& st = state_.survey;
        // Only a changed EPSG code discards the run's CRS; an unchanged code keeps both the CRS
        // and its problem text.
        if (survey.CrsEpsg != st.settings.CrsEpsg) {
            st.Crs = RunCrs{};  // chosen again at the next position
            st.CrsProblem.clear();
        }
        st.settings = survey;
        // The load error is not shown, since the same file names passed CheckSurveyFiles above.
        std::string ignored;
        LoadSurveyFiles(state_, ignored);
    });
    applied_ = true;
    accept();
    return true;
}

bool OpenSurveySetupDialog(QWidget* parent, SonarState& state) {
    SurveySetupDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

}  // namespace varnok
