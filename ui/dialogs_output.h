#pragma once
// Output and recording dialogs: Data Output Setup, Maximum Filesize and Video
// Recording Rate; and the About box.

#include <cstdint>
#include <functional>

#include "engine/recorder.h"
#include "ui/dialogs_common.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace varnok {

enum class OutputFileType { S7P, S7B };

// How the dialog opens, closes and asks about the .S7P and .S7B files. A member
// left empty means that file type cannot be written by this build.
struct OutputFileOps {
    std::function<bool(OutputFileType)> IsOpen;
    std::function<void(OutputFileType)> Open;  // asks for the name, then opens
    std::function<void(OutputFileType)> Close;
};

// The file operations of the program.
OutputFileOps ProgramOutputFileOps(SonarState& state);

class DataOutputSetupDialog : public VarnokDialog {
    Q_OBJECT
public:
    DataOutputSetupDialog(SonarState& state, QWidget* parent, OutputFileOps ops);
    void Store();
    // Shows where the datagrams go and how many left since the previous call;
    // the dialog's timer calls it once a second while the dialog is open.
    void RefreshOutputReadout();

private:
    void Select(int type);
    void FileButton(OutputFileType type);
    void UpdateButtons();
    bool IsOpen(OutputFileType type) const;

    OutputFileOps ops_;
    QButtonGroup* type_;
    QCheckBox* intensities_;
    QPushButton* s7p_;
    QPushButton* s7b_;
    QLabel* destination_;
    QLabel* packetRate_;
    QTimer* readoutTimer_;
    uint64_t lastDatagramsSent_ = 0;
};

class MaximumFilesizeBox : public VarnokDialog {
    Q_OBJECT
public:
    MaximumFilesizeBox(SonarState& state, QWidget* parent);
    bool Store();
    int Value() const { return model_.Value; }

private:
    MaximumFilesizeDialog model_;
    NumberField* size_;
};

class VideoRecordingRateDialog : public VarnokDialog {
    Q_OBJECT
public:
    VideoRecordingRateDialog(SonarState& state, QWidget* parent);
    bool Store();
    double WorkingValue() const { return working_; }

private:
    void ShowWorking();

    NumberField* rate_;
    double working_ = 3.0;
    float stored_ = 3.0f;
    bool showing_ = false;  // the dialog itself is writing the field
};

class AboutBox : public VarnokDialog {
    Q_OBJECT
public:
    AboutBox(SonarState& state, QWidget* parent);
};

}  // namespace varnok
