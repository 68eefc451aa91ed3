#pragma once
// The dialogs that change the head and link settings: Set Switches, the
// read-only Switches of playback, Sound Velocity and IP Address.

#include <QString>
#include <functional>

#include "ui/dialogs_common.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace varnok {

class SetSwitchesDialog : public VarnokDialog {
    Q_OBJECT
public:
    SetSwitchesDialog(SonarState& state, QWidget* parent);

    // "Ok" and "Apply": false (dialog stays open) when the frequency was refused.
    bool Store(bool closeAfter);
    void Defaults();

protected:
    void Place() override;
    void done(int result) override;

private:
    void StepGain(int direction);
    void StepFrequency(int direction);

    QComboBox* range_;
    NumberField* gain_;
    NumberField* frequency_;
    QComboBox* transmit_;
    QComboBox* lna_;
    QComboBox* pga_;
    // Limits as the dialog was opened with.
    int minRangeIndex_ = 0;
    int maxRangeIndex_ = 0;
    int maxGain_ = 0;
    int minFrequency_ = 0;
    int maxFrequency_ = 0;
    int nominalFrequency_ = 0;
    int frequencyStep_ = 5;
};

class SwitchesDialog : public VarnokDialog {
    Q_OBJECT
public:
    SwitchesDialog(SonarState& state, QWidget* parent);
};

// Sound velocity limits and conversion for a display unit (0 m/s, 1 ft/s, 2 yds/s).
struct SoundVelocityUnit {
    double low, high;  // limits as shown in this unit
    double fromMeters;  // m/s to this unit
    double toMeters;  // this unit to m/s
    double defaultValue;
    const char* label;
    const char* warning;
};
const SoundVelocityUnit& SoundVelocityUnitFor(int units);

class SoundVelocityDialog : public VarnokDialog {
    Q_OBJECT
public:
    SoundVelocityDialog(SonarState& state, QWidget* parent);
    bool Store();
    void Default();

private:
    void Show(double metersPerSecond);
    void Step(int direction);

    NumberField* value_;
    const SoundVelocityUnit* unit_;
    float current_ = 1500.0f;
    // The value last put into the field by the dialog itself, kept exactly, so
    // that confirming it unchanged does not add the rounding of its text.
    QString shownText_;
    double shownMeters_ = 0.0;
};

class IpAddressDialog : public VarnokDialog {
    Q_OBJECT
public:
    IpAddressDialog(SonarState& state, QWidget* parent);
    void Store();

    // Closes and reopens the output socket for a new output address (called
    // without the state lock). Unset: done here.
    std::function<void()> reopenOutput;

private:
    QLineEdit* sonar_;
    QLineEdit* output_;
};

}  // namespace varnok
