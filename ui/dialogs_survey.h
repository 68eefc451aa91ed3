#pragma once
// Survey Setup: what the georeferencing of the soundings needs to know — the
// head's offsets and mount angles (0.01° and 1 mm), the sensors' standard
// deviations, the IHO S-44 order, the widest beam used, the CRS and the
// sound-velocity profile and tide files. "Ok" checks every value (and reads
// the files) before anything is stored; the "[Survey]" section of the
// settings file is written from then on.

#include <map>
#include <string>

#include "ui/dialogs_common.h"

class QComboBox;
class QFormLayout;
class QLineEdit;

namespace varnok {

class SurveySetupDialog : public VarnokDialog {
    Q_OBJECT
public:
    SurveySetupDialog(SonarState& state, QWidget* parent);
    bool Store();  // false (with a warning, the dialog open) when a value is refused

private:
    QLineEdit* AddField(QFormLayout* form, const char* name, const QString& label, const QString& text);
    std::map<std::string, QLineEdit*> fields_;
    QComboBox* order_ = nullptr;
};

bool OpenSurveySetupDialog(QWidget* parent, SonarState& state);

}  // namespace varnok
