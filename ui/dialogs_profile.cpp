/*
 * Builds the three profile point dialogs and moves their values between the widgets and
 * SonarState. Each constructor copies the settings it needs under WithStateLock, fills its
 * controls and wires the arrow steps of its NumberFields. Store validates the text, writes back
 * under the lock, sets applied_ and accepts; Defaults only resets the controls, so nothing is kept
 * until OK. Profile Point Setup converts depths between metres and the chosen unit, and opens
 * Advanced Filter Settings only while Bottom Following is selected. The four filter counters live
 * in state.points rather than Settings and pass through ReadFilterCounters and
 * WriteFilterCounters.
 */
#include "ui/dialogs_profile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/display_actions.h"
#include "core/setting_limits.h"
#include "state/sonar_model.h"
#include "engine/apply_range_frequency.h"
#include "ui/dialog_placement.h"
#include "core/units.h"

namespace varnok {
namespace {

// Captions for the warning boxes; each dialog's title is passed to VarnokDialog separately.
constexpr const char* kProfileSetupCaption = "Profile Setup";
constexpr const char* kAdvancedCaption = "Advanced Filter Settings";
constexpr const char* kTiltCaption = "Profile Tilt Angle";



// Creates a radio button owned by parent and registers it in group under id. That id is the number
// the dialogs write to Settings and read back through checkedId().
QRadioButton* Radio(const QString& text, const QString& name, QButtonGroup* group, int id, QWidget* parent) {
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    group->addButton(button, id);
    return button;
}

QCheckBox* Check(const QString& text, const QString& name, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

// Checks the button with id, or the fallback button when no button has that id, so an out-of-range
// stored value still leaves a choice selected. For example, a stored filter of 5 selects id 2. If
// neither button exists, nothing changes.
void Select(QButtonGroup* group, int id, int fallback) {
    QAbstractButton* button = group->button(id);
    if (!button) button = group->button(fallback);
    if (button) button->setChecked(true);
}

// Rounding after each 0.1 or 0.01 step removes the binary error of repeated adds: 0.1 + 0.2 gives
// 0.30000000000000004, which RoundToTenth returns as 0.3.
double RoundToTenth(double v) { return std::round(v * 10.0) / 10.0; }
double RoundToHundredth(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

// Copies the four counters out of state.points under the state lock, so the caller works on a
// snapshot.
FilterCounters ReadFilterCounters(SonarState& state) {
    FilterCounters c;
    WithStateLock(state, [&] {
        const ProfilePoints& p = state.points;
        c = {p.MaxPoints, p.SegmentCount, p.DepthBinCount, p.DeepOutlierSwitch};
    });
    return c;
}

// Writes all four counters in one locked block, so code holding the lock never sees a mix of old
// and new counters.
void WriteFilterCounters(SonarState& state, const FilterCounters& c) {
    WithStateLock(state, [&] {
        ProfilePoints& p = state.points;
        p.MaxPoints = c.MaxPoints;
        p.SegmentCount = c.SegmentCount;
        p.DepthBinCount = c.DepthBinCount;
        p.DeepOutlierSwitch = c.DeepOutlierSwitch;
    });
}

// ---------------------------------------------------------------------------
// Profile Point Setup

ProfilePointSetupDialog::ProfilePointSetupDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, "Profile Point Setup") {
    int detection = 1, filter = 2, alongTrack = 0, displayType = 2, pointType = 0, dotSize = 0;
    double minMeters = 0.1, maxMeters = 0.0, rangeMeters = 0.0, limitMeters = 0.0;
    WithStateLock(state_, [&] {
        const Settings& s = state_.settings;
        detection = s.ProfilePointDetection;
        filter = s.ProfilePointFilter;
        alongTrack = s.ProfilePointFilter_g_along_track_avg_sw;
        displayType = s.ProfileDisplayType;
        pointType = s.ProfilePointType;
        dotSize = s.ProfilePointDotSize;
        minMeters = s.ProfileMinDepthBelowSonar;
        maxMeters = s.ProfileMaxDepthBelowSonar;
        rangeMeters = state_.range.RangeMeters;
        // The largest allowed maximum depth depends on the head's MaxRangeIndex and is read here
        // in metres.
        limitMeters = ProfileMaxDepthLimitFor(state_.head.MaxRangeIndex);
        units_ = s.Units;
    });
    // units_ 1 is feet and 2 is yards; any other value leaves metres with both factors at 1.0.
    // spinLimit_ uses the rounded factors 3.28 and 1.09, while limitShown_ uses toDisplay_, so the
    // point where the arrows stop can differ slightly from the largest value Store accepts.
    switch (units_) {
        case 1:
            toDisplay_ = kFeetPerMetre;
            toMeters_ = kMetresPerFoot;
            spinLimit_ = limitMeters * 3.28;
            unitWord_ = "Feet";
            break;
        case 2:
            toDisplay_ = kYardsPerMetre;
            toMeters_ = 0.9144;
            spinLimit_ = limitMeters * 1.09;
            unitWord_ = "Yards";
            break;
        default:
            spinLimit_ = limitMeters;
            break;
    }
    rangeShown_ = rangeMeters * toDisplay_;
    limitShown_ = limitMeters * toDisplay_;
    const double minShown = minMeters * toDisplay_;
    double maxShown = maxMeters * toDisplay_;
    // A window narrower than 5% of the range is widened by moving the maximum to the full range,
    // and the maximum is then capped at the limit. Example: range 50 m, minimum 2 m, stored
    // maximum 3 m gives 2.5 + 2 = 4.5 >= 3, so the field shows 50.0. A stored maximum of 0 is
    // replaced the same way.
    if (0.05 * rangeShown_ + minShown >= maxShown) maxShown = rangeShown_;
    if (maxShown > limitShown_) maxShown = limitShown_;

    detection_ = Check("Profile Point Detection", "detection", detection == 1, this);
    method_ = new QButtonGroup(this);
    auto* methodBox = new QGroupBox("Detection Method", this);
    auto* methodLayout = new QVBoxLayout(methodBox);
    methodLayout->addWidget(Radio("First Return", "firstReturn", method_, 0, methodBox));
    methodLayout->addWidget(Radio("Maximum Return", "maximumReturn", method_, 1, methodBox));
    methodLayout->addWidget(Radio("Bottom Following", "bottomFollowing", method_, 2, methodBox));
    // Method ids 0, 1 and 2 are the values of ProfilePointFilter; an unknown stored value falls
    // back to Bottom Following.
    Select(method_, filter, 2);

    minDepth_ = new NumberField("minDepth", this);
    minDepth_->setText(QPrintf("%4.1f", minShown));
    // Both fields step by 0.1; the second argument is only the lowest value the arrows reach, 0.1
    // for the minimum and 0.5 for the maximum.
    minDepth_->onStep = [this](int d) { StepDepth(minDepth_, 0.1, d); };
    maxDepth_ = new NumberField("maxDepth", this);
    maxDepth_->setText(QPrintf("%4.1f", maxShown));
    maxDepth_->onStep = [this](int d) { StepDepth(maxDepth_, 0.5, d); };
    auto* depthBox = new QGroupBox("Detection Window", this);
    auto* depthGrid = new QGridLayout(depthBox);
    depthGrid->addWidget(new QLabel("Minimum Depth:", depthBox), 0, 0);
    depthGrid->addWidget(minDepth_, 0, 1);
    depthGrid->addWidget(new QLabel(unitWord_, depthBox), 0, 2);
    depthGrid->addWidget(new QLabel("Maximum Depth:", depthBox), 1, 0);
    depthGrid->addWidget(maxDepth_, 1, 1);
    depthGrid->addWidget(new QLabel(unitWord_, depthBox), 1, 2);

    alongTrack_ = Check("Along Track Averaging", "alongTrack", alongTrack == 1, this);

    mix_ = new QButtonGroup(this);
    dots_ = new QButtonGroup(this);
    auto* displayBox = new QGroupBox("Display", this);
    auto* displayGrid = new QGridLayout(displayBox);
    // The ids 0 to 3 of mix_ and 0 to 1 of dots_ are what Store writes to ProfileDisplayType and
    // ProfilePointDotSize.
    displayGrid->addWidget(Radio("High Mix", "highMix", mix_, 0, displayBox), 0, 0);
    displayGrid->addWidget(Radio("Med Mix", "medMix", mix_, 1, displayBox), 1, 0);
    displayGrid->addWidget(Radio("Low Mix", "lowMix", mix_, 2, displayBox), 2, 0);
    displayGrid->addWidget(Radio("Points Only", "pointsOnly", mix_, 3, displayBox), 3, 0);
    artificialBottom_ = Check("Artificial Bottom", "artificialBottom", pointType == 1, displayBox);
    displayGrid->addWidget(artificialBottom_, 0, 1);
    displayGrid->addWidget(Radio("Small Dots", "smallDots", dots_, 0, displayBox), 2, 1);
    displayGrid->addWidget(Radio("Large Dots", "largeDots", dots_, 1, displayBox), 3, 1);
    Select(mix_, displayType, 2);
    Select(dots_, dotSize, 0);

    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] { Defaults(); };
    auto* buttons = AddOkDefaultsCancelRow(actions);
    advanced_ = AddButton(buttons, "Advanced Filter Settings...", "advanced");
    // The handler repeats the Bottom Following test that also disables the button. The nested
    // dialog writes its own settings when accepted, so its applied flag is copied into applied_
    // even if this dialog is later cancelled.
    connect(advanced_, &QPushButton::clicked, this, [this] {
        if (method_->checkedId() != 2) return;
        AdvancedFilterSettingsDialog dialog(state_, this);
        dialog.exec();
        if (dialog.Applied()) applied_ = true;
    });
    // idToggled fires for the button turned off as well as the one turned on, so the enabled state
    // is recomputed from checkedId() each time. The call after the connect sets the state for the
    // loaded method.
    connect(method_, &QButtonGroup::idToggled, this, [this](int, bool) { UpdateAdvancedButton(); });
    UpdateAdvancedButton();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(detection_);
    layout->addWidget(methodBox);
    layout->addWidget(depthBox);
    layout->addWidget(alongTrack_);
    layout->addWidget(displayBox);
    layout->addLayout(buttons);
}

void ProfilePointSetupDialog::UpdateAdvancedButton() { advanced_->setEnabled(method_->checkedId() == 2); }

// Reads the number at the start of the text into v, which starts at low, steps it by 0.1 and
// rounds to a tenth, then clamps it to low..spinLimit_. std::max keeps the upper bound at or above
// low, as std::clamp requires. Example: a maximum field at 12.3 steps down to 12.2, and a minimum
// field at 0.1 stays at 0.1.
void ProfilePointSetupDialog::StepDepth(NumberField* field, double low, int direction) {
    double v = low;
    ParseLeadingDouble(field->text(), v);
    field->setText(QPrintf("%4.1f", std::clamp(RoundToTenth(v + 0.1 * direction), low, std::max(low, spinLimit_))));
}

// Checks in a fixed order and reports only the first failure: the minimum must lie within 0.1 to
// the limit minus 5% of the range, the maximum must be at least that 5% above the minimum, and the
// maximum must lie within 0.5 to the limit. Example with range 50 m and limit 100 m: the margin is
// 2.5, the minimum may be 0.1 to 97.5, and a 10 m minimum needs a maximum of 12.5 or more. The
// message rounds the margin to 3.
bool ProfilePointSetupDialog::Store() {
    double minShown = 0.0, maxShown = 0.0;
    ParseLeadingDouble(minDepth_->text(), minShown);
    ParseLeadingDouble(maxDepth_->text(), maxShown);
    const double margin = 0.05 * rangeShown_;
    const double minUpper = limitShown_ - margin;
    std::string problem;
    if (minShown < 0.1 || minShown > minUpper)
        problem = Printf("Minimum Depth is out of range!\nUse 0.1 to %3.1f %s.", minUpper, unitWord_);
    else if (maxShown < minShown + margin)
        problem = Printf("Maximum Depth must be at least %d %s greater than Minimum Depth!", int(margin + 0.5),
                         unitWord_);
    else if (maxShown < 0.5 || maxShown > limitShown_)
        problem = Printf("Maximum Depth is out of range!\nUse 0.5 to %3.1f %s.", limitShown_, unitWord_);
    // On failure the fields are rewritten with the parsed numbers in %4.1f form, and the dialog
    // stays open because accept() is never reached.
    if (!problem.empty()) {
        Warn(kProfileSetupCaption, problem);
        minDepth_->setText(QPrintf("%4.1f", minShown));
        maxDepth_->setText(QPrintf("%4.1f", maxShown));
        return false;
    }
    WithStateLock(state_, [&] {
        Settings& s = state_.settings;
        s.ProfilePointDetection = detection_->isChecked() ? 1 : 0;
        // checkedId() is -1 when no button in the group is checked; std::max stores 0 in that
        // case.
        s.ProfilePointFilter = std::max(method_->checkedId(), 0);
        // Depths go back to metres through toMeters_; for yards the factor is 0.9144, so 10.0 yd
        // stores 9.144 m.
        s.ProfileMinDepthBelowSonar = float(minShown * toMeters_);
        s.ProfileMaxDepthBelowSonar = float(maxShown * toMeters_);
        s.ProfilePointFilter_g_along_track_avg_sw = alongTrack_->isChecked() ? 1 : 0;
        s.ProfileDisplayType = std::max(mix_->checkedId(), 0);
        s.ProfilePointType = artificialBottom_->isChecked() ? 1 : 0;
        s.ProfilePointDotSize = std::max(dots_->checkedId(), 0);
        // The profile display restarts while the lock is still held, after all the new settings
        // are in place.
        RestartProfileDisplay(state_);
    });
    applied_ = true;
    RequestRepaint(state_.host, RepaintArea::Everything);
    accept();
    return true;
}

// Resets only the controls; Settings are written when OK calls Store. The maximum is set to
// limitShown_, the largest value Store accepts.
void ProfilePointSetupDialog::Defaults() {
    detection_->setChecked(true);
    minDepth_->setText(QPrintf("%4.1f", 0.1));
    maxDepth_->setText(QPrintf("%4.1f", limitShown_));
    Select(method_, 2, 2);
    alongTrack_->setChecked(false);
    Select(mix_, 2, 2);
    artificialBottom_->setChecked(false);
    Select(dots_, 0, 0);
}

// ---------------------------------------------------------------------------
// Advanced Filter Settings

AdvancedFilterSettingsDialog::AdvancedFilterSettingsDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, "Advanced Filter Settings") {
    // The counters are read under their own lock, before the Settings block below, so the two
    // reads are not one snapshot.
    const FilterCounters counters = ReadFilterCounters(state);
    maxPointsValue_ = counters.MaxPoints;
    segmentsValue_ = counters.SegmentCount;
    depthBinsValue_ = counters.DepthBinCount;
    int flat = 1, main = 1, shortOut = 1, show = 0, fill = 1;
    WithStateLock(state_, [&] {
        const Settings& s = state_.settings;
        // dataPoints_ is kept at 1 or more because it divides the outlier value on the next line
        // and multiplies it back in Store.
        dataPoints_ = std::max(s.DataPoints, 1);
        levelValue_ = s.ProfilePointFilter_g_bgd_lev;
        // The stored outlier value is a count of data points, shown here as a whole percentage of
        // DataPoints: 50 of 500 points shows as 10.
        percentageValue_ = s.ProfilePointFilter_g_ol_fil_val * 100 / dataPoints_;
        flat = s.ProfilePointFilter_g_pre_filter_sw;
        main = s.ProfilePointFilter_g_main_filter_sw;
        shortOut = s.ProfilePointFilter_g_short_outliers_sw;
        show = s.ProfilePointFilter_g_show_outliers_sw;
        fill = s.ProfilePointFilter_g_fill_beams_sw;
    });

    maxPoints_ = new NumberField("maxPoints", this);
    segments_ = new NumberField("segments", this);
    depthBins_ = new NumberField("depthBins", this);
    backgroundLevel_ = new NumberField("backgroundLevel", this);
    percentage_ = new NumberField("percentage", this);
    // The arrows step the working values, not the field text, so a number typed into a field is
    // replaced by the next step from the last working value.
    maxPoints_->onStep = [this](int d) {
        maxPointsValue_ = std::clamp(maxPointsValue_ + d, 1, 10);
        maxPoints_->setText(QString::number(maxPointsValue_));
    };
    segments_->onStep = [this](int d) {
        segmentsValue_ = std::clamp(segmentsValue_ + d, 1, 10);
        segments_->setText(QString::number(segmentsValue_));
    };
    depthBins_->onStep = [this](int d) {
        depthBinsValue_ = std::clamp(depthBinsValue_ + d, 1, 10);
        depthBins_->setText(QString::number(depthBinsValue_));
    };
    // Steps the background level by 0.01 within 0.10 to 1.00. Rounding first keeps 0.10 + 0.01
    // from landing just beside 0.11.
    backgroundLevel_->onStep = [this](int d) {
        const double next = RoundToHundredth(levelValue_ + 0.01 * d);
        levelValue_ = next <= 0.10 ? 0.10 : std::min(next, 1.00);
        backgroundLevel_->setText(QPrintf("%4.2f", levelValue_));
    };
    // Percentage arrows stop at 2 and 100.
    percentage_->onStep = [this](int d) {
        percentageValue_ = std::clamp(percentageValue_ + d, 2, 100);
        percentage_->setText(QString::number(percentageValue_));
    };

    flatBottom_ = Check("Flat Bottom Filter", "flatBottom", flat == 1, this);
    mainFilter_ = Check("Main Filter", "mainFilter", main == 1, this);
    shortOutliers_ = Check("Remove short outliers:", "shortOutliers", shortOut == 1, this);
    showRemoved_ = Check("Show removed points", "showRemoved", show == 1, this);
    fillBeams_ = Check("Fill between beams", "fillBeams", fill == 1, this);
    deepOutliers_ = Check("Remove deep outliers", "deepOutliers", counters.DeepOutlierSwitch == 1, this);
    // The box is hidden, but Store still writes its state to DeepOutlierSwitch and Defaults still
    // resets it.
    deepOutliers_->hide();
    ShowValues();

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Max. Points:", this), 0, 0);
    grid->addWidget(maxPoints_, 0, 1);
    grid->addWidget(new QLabel("No. of Segments:", this), 1, 0);
    grid->addWidget(segments_, 1, 1);
    grid->addWidget(new QLabel("No. of Depth Bins:", this), 2, 0);
    grid->addWidget(depthBins_, 2, 1);
    grid->addWidget(new QLabel("(not used)", this), 2, 2);
    grid->addWidget(flatBottom_, 3, 0, 1, 3);
    grid->addWidget(mainFilter_, 4, 0, 1, 3);
    grid->addWidget(shortOutliers_, 5, 0);
    auto* outlierRow = new QHBoxLayout;
    outlierRow->addWidget(new QLabel("above", this));
    outlierRow->addWidget(percentage_);
    outlierRow->addWidget(new QLabel("% of range", this));
    grid->addLayout(outlierRow, 5, 1, 1, 2);
    grid->addWidget(showRemoved_, 6, 0, 1, 3);
    grid->addWidget(fillBeams_, 7, 0, 1, 3);
    grid->addWidget(new QLabel("Background Level:", this), 8, 0);
    grid->addWidget(backgroundLevel_, 8, 1);
    grid->addWidget(new QLabel("(for Artificial Bottom)", this), 8, 2);

    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] { Defaults(); };
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// Writes every working value into its field; it runs after construction and after Defaults.
void AdvancedFilterSettingsDialog::ShowValues() {
    maxPoints_->setText(QPrintf("%d", maxPointsValue_));
    segments_->setText(QPrintf("%d", segmentsValue_));
    depthBins_->setText(QPrintf("%d", depthBinsValue_));
    backgroundLevel_->setText(QPrintf("%4.2f", levelValue_));
    percentage_->setText(QPrintf("%d", percentageValue_));
}

// Only Max. Points and No. of Segments are read from their text, and only the first two characters
// of each; 10 is the largest value allowed. Depth bins, percentage and background level are stored
// from the working values the arrows keep, so text typed in those fields is not read.
bool AdvancedFilterSettingsDialog::Store() {
    int maxPoints = 0, segments = 0;
    const bool maxOk = ParseWholeInt(maxPoints_->text().left(2), maxPoints) && maxPoints >= 1 && maxPoints <= 10;
    const bool segmentsOk = ParseWholeInt(segments_->text().left(2), segments) && segments >= 1 && segments <= 10;
    // When both values are bad, the message names Max. Points, which is tested first. Only the
    // Max. Points field is restored from its working value.
    if (!maxOk || !segmentsOk) {
        Warn(kAdvancedCaption, maxOk ? "No. of Segments is out of range!\nUse 1 to 10."
                                     : "Max. Points is out of range!\nUse 1 to 10.");
        maxPoints_->setText(QPrintf("%d", maxPointsValue_));
        return false;
    }
    maxPointsValue_ = maxPoints;
    segmentsValue_ = segments;
    // The counters go to state.points and everything else to Settings, each under its own lock.
    WriteFilterCounters(state_,
                        {maxPoints, segments, depthBinsValue_, deepOutliers_->isChecked() ? 1 : 0});
    WithStateLock(state_, [&] {
        Settings& s = state_.settings;
        s.ProfilePointFilter_g_bgd_lev = float(levelValue_);
        s.ProfilePointFilter_g_pre_filter_sw = flatBottom_->isChecked() ? 1 : 0;
        s.ProfilePointFilter_g_main_filter_sw = mainFilter_->isChecked() ? 1 : 0;
        s.ProfilePointFilter_g_short_outliers_sw = shortOutliers_->isChecked() ? 1 : 0;
        s.ProfilePointFilter_g_show_outliers_sw = showRemoved_->isChecked() ? 1 : 0;
        s.ProfilePointFilter_g_fill_beams_sw = fillBeams_->isChecked() ? 1 : 0;
        // Turns the percentage back into a point count: 10% of 500 gives 50. int() truncates, so
        // 7% of 333 gives 23.
        s.ProfilePointFilter_g_ol_fil_val = int(percentageValue_ * 0.01 * dataPoints_);
    });
    applied_ = true;
    accept();
    return true;
}

// Resets the working values and check boxes, including the hidden deep outlier switch, and shows
// them; nothing is stored until OK.
void AdvancedFilterSettingsDialog::Defaults() {
    maxPointsValue_ = 10;
    segmentsValue_ = 7;
    depthBinsValue_ = 10;
    levelValue_ = 0.10;
    percentageValue_ = 10;
    flatBottom_->setChecked(true);
    mainFilter_->setChecked(true);
    shortOutliers_->setChecked(true);
    deepOutliers_->setChecked(true);
    showRemoved_->setChecked(false);
    fillBeams_->setChecked(true);
    ShowValues();
}

// ---------------------------------------------------------------------------
// Profile Tilt Angle

ProfileTiltAngleDialog::ProfileTiltAngleDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, "Profile Tilt Angle") {
    float reference = 0.0f;
    WithStateLock(state_, [&] {
        current_ = state_.settings.ProfileTiltAngle;
        // In file run mode, the reference shown in parentheses is the tilt from the playback file;
        // in other modes it equals the current setting.
        reference = state_.settings.RunMode == kFileRunMode ? state_.recording.playback.file.TiltAngle : current_;
    });
    tilt_ = new NumberField("tilt", this);
    tilt_->setText(QPrintf("%3.1f", current_));
    // Steps the number at the start of the text by 0.1, rounds it to a tenth and clamps it to
    // -90..90.
    tilt_->onStep = [this](int d) {
        double v = current_;
        ParseLeadingDouble(tilt_->text(), v);
        tilt_->setText(QPrintf("%3.1f", std::clamp(RoundToTenth(v + 0.1 * d), -90.0, 90.0)));
    };
    auto* referenceLabel = new QLabel(QPrintf("(%3.1f) :", reference), this);
    referenceLabel->setObjectName("reference");
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Profile Tilt Angle", this));
    row->addWidget(referenceLabel);
    row->addWidget(tilt_);
    row->addWidget(new QLabel("Degrees", this));
    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] { tilt_->setText(QPrintf("%3.1f", 0.0)); };
    actions.defaultsText = "Default";
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

// A failed parse or a value outside -90 to 90 restores the field to the setting read at open, and
// the dialog stays open.
bool ProfileTiltAngleDialog::Store() {
    double tilt = 0.0;
    if (!ParseLeadingDouble(tilt_->text(), tilt) || tilt < -90.0 || tilt > 90.0) {
        Warn(kTiltCaption, "Profile Tilt Angle is out of range!\nUse -90 to 90 Degrees.");
        tilt_->setText(QPrintf("%3.1f", current_));
        return false;
    }
    WithStateLock(state_, [&] {
        state_.settings.ProfileTiltAngle = float(tilt);
        // The flag is set only in file run mode, the same mode in which the constructor shows the
        // file's tilt as the reference.
        if (state_.settings.RunMode == kFileRunMode) state_.recording.playback.UserTiltOverride = true;
        // The tilt turns every beam: geometry and display tables follow.
        ForceApplyRangeAndFrequency(state_, CurrentFrequencyKHz(state_));
    });
    applied_ = true;
    RequestRepaint(state_.host, RepaintArea::Everything);
    accept();
    return true;
}

// ---------------------------------------------------------------------------

bool OpenProfilePointSetupDialog(QWidget* parent, SonarState& state) {
    // Each opener builds its dialog on the stack and returns what RunDialog returns for it.
    ProfilePointSetupDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

bool OpenAdvancedFilterSettingsDialog(QWidget* parent, SonarState& state) {
    AdvancedFilterSettingsDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

bool OpenProfileTiltAngleDialog(QWidget* parent, SonarState& state) {
    ProfileTiltAngleDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

}  // namespace varnok
