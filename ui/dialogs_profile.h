#pragma once
// The profile point dialogs: Profile Point Setup (detection method, depth
// window, display choices), Advanced Filter Settings and Profile Tilt Angle.

#include "ui/dialogs_common.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace varnok {

// The filter values the settings file does not keep.
struct FilterCounters {
    int MaxPoints = 10;
    int SegmentCount = 7;
    int DepthBinCount = 10;
    int DeepOutlierSwitch = 1;
};
// Kept with the main window for the rest of the run.
FilterCounters ReadFilterCounters(SonarState& state);
void WriteFilterCounters(SonarState& state, const FilterCounters& counters);

class ProfilePointSetupDialog : public VarnokDialog {
    Q_OBJECT
public:
    ProfilePointSetupDialog(SonarState& state, QWidget* parent);
    bool Store();
    void Defaults();
    QPushButton* advancedButton() const { return advanced_; }

private:
    void StepDepth(NumberField* field, double low, int direction);
    void UpdateAdvancedButton();

    QCheckBox* detection_;
    QButtonGroup* method_;
    NumberField* minDepth_;
    NumberField* maxDepth_;
    QCheckBox* alongTrack_;
    QButtonGroup* mix_;
    QCheckBox* artificialBottom_;
    QButtonGroup* dots_;
    QPushButton* advanced_;

    int units_ = 0;
    double toDisplay_ = 1.0;  // metres to the display unit
    double toMeters_ = 1.0;
    double rangeShown_ = 0.0;  // range in the display unit
    double limitShown_ = 0.0;  // largest maximum depth in the display unit
    double spinLimit_ = 0.0;  // where the arrows stop
    const char* unitWord_ = "Meters";
};

class AdvancedFilterSettingsDialog : public VarnokDialog {
    Q_OBJECT
public:
    AdvancedFilterSettingsDialog(SonarState& state, QWidget* parent);
    bool Store();
    void Defaults();

private:
    void ShowValues();

    NumberField* maxPoints_;
    NumberField* segments_;
    NumberField* depthBins_;
    NumberField* backgroundLevel_;
    NumberField* percentage_;
    QCheckBox* flatBottom_;
    QCheckBox* mainFilter_;
    QCheckBox* shortOutliers_;
    QCheckBox* showRemoved_;
    QCheckBox* fillBeams_;
    QCheckBox* deepOutliers_;  // no visible control; kept with the others

    // Working values of the arrows.
    int maxPointsValue_ = 10;
    int segmentsValue_ = 7;
    int depthBinsValue_ = 10;
    double levelValue_ = 0.10;
    int percentageValue_ = 10;
    int dataPoints_ = 500;
};

class ProfileTiltAngleDialog : public VarnokDialog {
    Q_OBJECT
public:
    ProfileTiltAngleDialog(SonarState& state, QWidget* parent);
    bool Store();

private:
    NumberField* tilt_;
    float current_ = 0.0f;
};

}  // namespace varnok
