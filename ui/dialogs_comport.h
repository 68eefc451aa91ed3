#pragma once
// The "ComPort Setup" dialog: port and line settings of the GPS, motion and
// sound-velocity inputs.

#include <array>
#include <vector>

#include "ui/dialogs_common.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace varnok {

// One serial device's settings, as indices into the dialog's lists.
struct ComPortSelection {
    int Enable = 0;
    int Port = 0;  // 0..31 for COM1..COM32
    int Speed = 0;  // 4800, 9600, 19200, 38400, 57600, 115200
    int DataBits = 3;  // 5, 6, 7, 8
    int Parity = 2;  // Even, Odd, None
    int StopBits = 0;  // 1, 2
    bool operator==(const ComPortSelection&) const = default;
};

inline constexpr int kDialogSerialDevices = 3;  // GPS, MRU, SV
inline constexpr int kDialogComPorts = 32;

// The device file COMn (n = 1..32) stands for: the "[Serial Devices]" entry, else
// /dev/ttyS0../dev/ttyS15 for COM1..COM16 and /dev/ttyUSB0../dev/ttyUSB15 for COM17..COM32.
QString ComPortDevice(const SonarState& state, int comNumber);

class ComPortSetupDialog : public VarnokDialog {
    Q_OBJECT
public:
    ComPortSetupDialog(SonarState& state, QWidget* parent);
    bool Store();
    void Defaults();

private:
    struct DeviceControls {
        QCheckBox* enable = nullptr;
        QComboBox* port = nullptr;
        QLabel* device = nullptr;  // the device file of the chosen port
        QComboBox* speed = nullptr;
        QComboBox* dataBits = nullptr;
        QComboBox* parity = nullptr;
        QComboBox* stopBits = nullptr;
    };
    void Fill(int device);
    void Take(int device);  // reads the combos into the working choice
    void UpdateNmea();
    void UpdateGpsSource();  // the GPS port's combos or gpsd's host and port
    bool GpsdChosen() const;

    std::array<ComPortSelection, kDialogSerialDevices> choices_;
    std::array<DeviceControls, kDialogSerialDevices> controls_;
    std::array<QString, kDialogComPorts> portDevices_;
    std::vector<int> presentPorts_;  // from the last port scan
    QButtonGroup* nmea_;
    QButtonGroup* svType_;
    QButtonGroup* gpsSource_ = nullptr;  // 0 serial port, 1 gpsd
    QLineEdit* gpsdHost_ = nullptr;
    QSpinBox* gpsdPort_ = nullptr;
};

}  // namespace varnok
