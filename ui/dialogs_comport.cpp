/*
 * The ComPort Setup dialog for the GPS, motion and sound-velocity inputs. The constructor copies
 * each device's settings into choices_ under the state lock, then builds one group box per device.
 * Fill rebuilds a device's combos from its choice, and Take reads them back. Every event that
 * rebuilds the combos (the enable box, the GPS source switch, Defaults) calls Take before Fill so
 * edits are kept. Store rejects two devices on one port, builds a ComPortSetup, and applies it
 * with the lock released before accepting.
 */
#include "ui/dialogs_comport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "state/sonar_state.h"
#include "engine/gpsd_source.h"
#include "engine/serial_port.h"
#include "ui/state_lock.h"

namespace varnok {
namespace {

constexpr const char* kCaption = "ComPort Setup";
constexpr const char* kNotAvailable = " N/A";
// The settings store positions in these lists, not the values themselves.
const char* const kSpeeds[] = {"4800", "9600", "19200", "38400", "57600", "115200"};
const char* const kDataBits[] = {"5", "6", "7", "8"};
const char* const kParities[] = {"Even", "Odd", "None"};
const char* const kStopBits[] = {"1", "2"};
const char* const kDeviceTitles[] = {"GPS Input", "MRU Input", "Sound Velocity Input"};
const char* const kDeviceNames[] = {"gps", "mru", "sv"};
// Line settings of "Defaults": GPS 4800, MRU 38400, SV 19200 bits per second.
constexpr int kDefaultSpeeds[] = {0, 3, 2};

// Pointers to Settings members, so one loop reads all three devices. The rows follow the order of
// kDeviceNames: GPS, MRU (the PRH keys), SV.
struct DeviceKeys {
    int Settings::*enable;
    int Settings::*port;
    int Settings::*speed;
    int Settings::*dataBits;
    int Settings::*parity;
    int Settings::*stopBits;
};
constexpr DeviceKeys kKeys[kDialogSerialDevices] = {
    {&Settings::ComPortGPSEnable, &Settings::ComPortGPS, &Settings::ComPortGPS_bits_per_second,
     &Settings::ComPortGPS_data_bits, &Settings::ComPortGPS_parity, &Settings::ComPortGPS_stop_bits},
    {&Settings::ComPortPRHEnable, &Settings::ComPortPRH, &Settings::ComPortPRH_bits_per_second,
     &Settings::ComPortPRH_data_bits, &Settings::ComPortPRH_parity, &Settings::ComPortPRH_stop_bits},
    {&Settings::ComPortSVEnable, &Settings::ComPortSV, &Settings::ComPortSV_bits_per_second,
     &Settings::ComPortSV_data_bits, &Settings::ComPortSV_parity, &Settings::ComPortSV_stop_bits},
};

template <size_t N>
void FillCombo(QComboBox* combo, const char* const (&items)[N], int selected) {
    combo->clear();
    for (const char* item : items) combo->addItem(item);
    // An index outside the list leaves nothing selected. Take then keeps the stored value.
    combo->setCurrentIndex(selected >= 0 && selected < int(N) ? selected : -1);
}

QComboBox* Combo(const QString& name, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    return combo;
}

}  // namespace

QString ComPortDevice(const SonarState& state, int comNumber) {
    return QString::fromStdString(SerialDevicePath(state, comNumber));
}

// Settings are copied under the lock and the widgets are built outside it. portDevices_[k] is the
// device file of COM k+1, matching the 0-based port number held as item data in the port combos.
ComPortSetupDialog::ComPortSetupDialog(SonarState& state, QWidget* parent)
    : VarnokDialog(state, parent, kCaption) {
    int nmea = 1, svType = 0;
    bool gpsd = false;
    QString gpsdHost;
    int gpsdPort = kDefaultGpsdPort;
    WithStateLock(state_, [&] {
        const Settings& s = state_.settings;
        for (int d = 0; d < kDialogSerialDevices; ++d) {
            const DeviceKeys& k = kKeys[d];
            choices_[size_t(d)] = {s.*k.enable, s.*k.port, s.*k.speed, s.*k.dataBits, s.*k.parity, s.*k.stopBits};
        }
        nmea = s.GPSHeadingType;
        svType = s.SVDeviceType;
        gpsd = GpsFromGpsd(s);
        gpsdHost = QString::fromStdString(GpsdHostOf(s));
        gpsdPort = GpsdPortOf(s);
        for (int n = 1; n <= kDialogComPorts; ++n) portDevices_[size_t(n - 1)] = ComPortDevice(state_, n);
        presentPorts_ = state_.sensors.ports.PresentPorts;
    });

    auto* devices = new QHBoxLayout;
    for (int d = 0; d < kDialogSerialDevices; ++d) {
        const QString name = kDeviceNames[d];
        auto* box = new QGroupBox(kDeviceTitles[d], this);
        auto* grid = new QGridLayout(box);
        DeviceControls& c = controls_[size_t(d)];
        c.enable = new QCheckBox("Enable Port", box);
        c.enable->setObjectName(name + "Enable");
        c.enable->setChecked(choices_[size_t(d)].Enable == 1);
        c.port = Combo(name + "Port", box);
        c.device = new QLabel(box);
        c.device->setObjectName(name + "Device");
        // The label follows the port combo's item data. The " N/A" entry has no data, so the label
        // is cleared.
        connect(c.port, &QComboBox::currentIndexChanged, c.device, [this, d](int index) {
            const DeviceControls& controls = controls_[size_t(d)];
            const QVariant port = controls.port->itemData(index);
            controls.device->setText(port.isValid() ? portDevices_[size_t(port.toInt())] : QString());
        });
        c.speed = Combo(name + "Speed", box);
        c.dataBits = Combo(name + "DataBits", box);
        c.parity = Combo(name + "Parity", box);
        c.stopBits = Combo(name + "StopBits", box);
        grid->addWidget(c.enable, 0, 0, 1, 2);
        const std::pair<const char*, QWidget*> rows[] = {{"ComPort:", c.port},
                                                          {"", c.device},
                                                          {"Bits per second:", c.speed},
                                                            {"Data bits:", c.dataBits},
                                                            {"Parity:", c.parity},
                                                            {"Stop bits:", c.stopBits}};
        int row = 1;
        for (const auto& [label, control] : rows) {
            grid->addWidget(new QLabel(label, box), row, 0);
            grid->addWidget(control, row, 1);
            ++row;
        }
        auto* typeBox = new QGroupBox(d == 0 ? "NMEA Position" : "Device Type", box);
        auto* typeLayout = new QVBoxLayout(typeBox);
        auto radio = [&](const QString& text, const QString& objectName, QButtonGroup* group, int id) {
            auto* button = new QRadioButton(text, typeBox);
            button->setObjectName(objectName);
            if (group) group->addButton(button, id);
            typeLayout->addWidget(button);
            return button;
        };
        if (d == 0) {
            // Where the sentences come from: the port above, or gpsd sharing the receiver.
            auto* sourceBox = new QGroupBox("GPS Source", box);
            auto* sourceLayout = new QGridLayout(sourceBox);
            // Button ids 0 (serial port) and 1 (gpsd) are what GpsdChosen and UpdateGpsSource
            // test.
            gpsSource_ = new QButtonGroup(this);
            auto* serial = new QRadioButton("Serial port", sourceBox);
            serial->setObjectName("gpsSerial");
            auto* daemon = new QRadioButton("gpsd", sourceBox);
            daemon->setObjectName("gpsGpsd");
            gpsSource_->addButton(serial, 0);
            gpsSource_->addButton(daemon, 1);
            (gpsd ? daemon : serial)->setChecked(true);
            if (!GpsdSupportBuilt()) {
                daemon->setEnabled(false);
                daemon->setToolTip(kGpsdNotBuiltText);
            }
            gpsdHost_ = new QLineEdit(gpsdHost, sourceBox);
            gpsdHost_->setObjectName("gpsdHost");
            gpsdHost_->setMaxLength(79);
            gpsdPort_ = new QSpinBox(sourceBox);
            gpsdPort_->setObjectName("gpsdPort");
            gpsdPort_->setRange(1, 65535);
            gpsdPort_->setValue(gpsdPort);
            sourceLayout->addWidget(serial, 0, 0);
            sourceLayout->addWidget(daemon, 0, 1);
            sourceLayout->addWidget(new QLabel("Host:", sourceBox), 1, 0);
            sourceLayout->addWidget(gpsdHost_, 1, 1);
            sourceLayout->addWidget(new QLabel("Port:", sourceBox), 2, 0);
            sourceLayout->addWidget(gpsdPort_, 2, 1);
            grid->addWidget(sourceBox, row++, 0, 1, 2);
            // idToggled fires for the button turning off as well as the one turning on; only the
            // latter is handled. Fill re-enables the GPS combos when the port is enabled, and
            // UpdateGpsSource then disables them again if gpsd is chosen. Switching back to the
            // serial port therefore restores them.
            connect(gpsSource_, &QButtonGroup::idToggled, this, [this](int, bool on) {
                if (!on) return;
                Take(0);
                Fill(0);
                UpdateGpsSource();
            });
            nmea_ = new QButtonGroup(this);
            radio("GLL", "gll", nmea_, 0);
            radio("GGA", "gga", nmea_, 1);
            radio("RMC", "rmc", nmea_, 2);
            // Clamping ensures one button is checked even for an out-of-range stored value; for
            // example, 5 selects RMC.
            if (QAbstractButton* b = nmea_->button(std::clamp(nmea, 0, 2))) b->setChecked(true);
        } else if (d == 1) {
            // These buttons join no group, so Store never reads an MRU type.
            radio("TSS1", "tss1", nullptr, 0)->setChecked(true);
            // Room for further motion sensors; none is supported yet.
            radio("", "mruType2", nullptr, 0)->setEnabled(false);
            radio("", "mruType3", nullptr, 0)->setEnabled(false);
        } else {
            svType_ = new QButtonGroup(this);
            radio("Digibar Pro", "digibarPro", svType_, 0);
            radio("SBE 37", "sbe37", svType_, 1);
            if (QAbstractButton* b = svType_->button(std::clamp(svType, 0, 1))) b->setChecked(true);
        }
        grid->addWidget(typeBox, row, 0, 1, 2);
        devices->addWidget(box);
        // Take runs before Enable changes, while the combos still hold the operator's entries, so
        // they survive the rebuild.
        connect(c.enable, &QCheckBox::toggled, this, [this, d](bool on) {
            Take(d);
            choices_[size_t(d)].Enable = on ? 1 : 0;
            Fill(d);
            UpdateNmea();
            UpdateGpsSource();
        });
        Fill(d);
    }
    // Run after the loop because nmea_ and gpsSource_ are only created while building the GPS box.
    UpdateNmea();
    UpdateGpsSource();

    ButtonRowActions actions;
    actions.ok = [this] { Store(); };
    actions.defaults = [this] { Defaults(); };
    auto* buttons = AddOkDefaultsCancelRow(actions);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(devices);
    layout->addLayout(buttons);
}

// Every currentIndexChanged fired while the combos are cleared and refilled updates the device
// label. A disabled device gets a single disabled " N/A" entry in each combo.
void ComPortSetupDialog::Fill(int device) {
    const ComPortSelection& choice = choices_[size_t(device)];
    const DeviceControls& c = controls_[size_t(device)];
    const bool enabled = choice.Enable == 1;
    for (QComboBox* combo : {c.port, c.speed, c.dataBits, c.parity, c.stopBits}) {
        combo->clear();
        combo->setEnabled(enabled);
        if (!enabled) combo->addItem(kNotAvailable);
    }
    if (!enabled) return;
    // The ports the last scan found; before any scan found one, every COMn is
    // offered. The label below names the device file of the chosen one.
    std::vector<int> ports = presentPorts_;
    // Entries from the scan outside 0..31 are skipped.
    if (ports.empty())
        for (int n = 0; n < kDialogComPorts; ++n) ports.push_back(n);
    for (int n : ports) {
        if (n < 0 || n >= kDialogComPorts) continue;
        c.port->addItem(QString("COM%1").arg(n + 1), n);
        c.port->setItemData(c.port->count() - 1, portDevices_[size_t(n)], Qt::ToolTipRole);
    }
    // A saved port missing from the scanned list leaves no selection. Example: the scan found
    // {0,4} and the choice is 2, so COM1 and COM5 are offered with neither selected, and Take
    // keeps Port 2.
    c.port->setCurrentIndex(c.port->findData(choice.Port));
    FillCombo(c.speed, kSpeeds, choice.Speed);
    FillCombo(c.dataBits, kDataBits, choice.DataBits);
    FillCombo(c.parity, kParities, choice.Parity);
    FillCombo(c.stopBits, kStopBits, choice.StopBits);
}

void ComPortSetupDialog::Take(int device) {
    ComPortSelection& choice = choices_[size_t(device)];
    const DeviceControls& c = controls_[size_t(device)];
    // This also skips the GPS combos when gpsd has disabled them, so their stored values stay.
    if (!c.port->isEnabled()) return;  // " N/A" is no choice
    // An entry outside its list leaves the setting as it was.
    auto take = [](QComboBox* combo, int& value) {
        if (combo->currentIndex() >= 0) value = combo->currentIndex();
    };
    // The port is read from item data, not the combo position, because the list may be filtered by
    // the scan.
    if (c.port->currentIndex() >= 0) choice.Port = c.port->currentData().toInt();
    take(c.speed, choice.Speed);
    take(c.dataBits, choice.DataBits);
    take(c.parity, choice.Parity);
    take(c.stopBits, choice.StopBits);
}

bool ComPortSetupDialog::GpsdChosen() const { return gpsSource_->checkedId() == 1; }

void ComPortSetupDialog::UpdateGpsSource() {
    const bool gps = choices_[0].Enable == 1;
    const bool gpsd = GpsdChosen();
    gpsSource_->button(0)->setEnabled(gps);
    gpsSource_->button(1)->setEnabled(gps && GpsdSupportBuilt());
    gpsdHost_->setEnabled(gps && gpsd);
    gpsdPort_->setEnabled(gps && gpsd);
    // The line settings mean nothing to gpsd, which owns the receiver's port.
    if (gps && gpsd) {
        const DeviceControls& c = controls_[0];
        for (QComboBox* combo : {c.port, c.speed, c.dataBits, c.parity, c.stopBits}) combo->setEnabled(false);
    }
}

void ComPortSetupDialog::UpdateNmea() {
    const bool gps = choices_[0].Enable == 1;
    for (QAbstractButton* b : nmea_->buttons()) b->setEnabled(gps);
}

// Only the line settings change: each device's speed, 8 data bits (index 3), no parity (index 2)
// and 1 stop bit (index 0). Enable and Port are kept. The Take before each reset saves an unsaved
// port choice from the rebuild.
void ComPortSetupDialog::Defaults() {
    for (int d = 0; d < kDialogSerialDevices; ++d) {
        Take(d);
        ComPortSelection& choice = choices_[size_t(d)];
        choice.Speed = kDefaultSpeeds[d];
        choice.DataBits = 3;
        choice.Parity = 2;
        choice.StopBits = 0;
        Fill(d);
    }
}

// The checks compare the pairs (GPS,MRU), (GPS,SV) and (MRU,SV). A GPS read through gpsd may share
// its configured port with another device. On any failure the dialog stays open and applied_ stays
// false.
bool ComPortSetupDialog::Store() {
    for (int d = 0; d < kDialogSerialDevices; ++d) Take(d);
    const bool gpsd = GpsdChosen();
    // A GPS read through gpsd leaves its port to the others.
    auto usesPort = [&](int d) { return choices_[size_t(d)].Enable == 1 && !(d == 0 && gpsd); };
    for (int a = 0; a < kDialogSerialDevices; ++a)
        for (int b = a + 1; b < kDialogSerialDevices; ++b)
            if (usesPort(a) && usesPort(b) && choices_[size_t(a)].Port == choices_[size_t(b)].Port) {
                Warn(kCaption, "ComPorts can not be the same.");
                return false;
            }
    ComPortSetup setup;
    for (int d = 0; d < kDialogSerialDevices; ++d) {
        const ComPortSelection& c = choices_[size_t(d)];
        setup.Devices[size_t(d)] = {c.Enable, c.Port, c.Speed, c.DataBits, c.Parity, c.StopBits};
    }
    setup.GPSHeadingType = nmea_->checkedId();
    setup.SVDeviceType = svType_->checkedId();
    setup.GPSSource = gpsd ? 1 : 0;
    const QString host = gpsdHost_->text().trimmed();
    // An empty host entry falls back to the default gpsd host.
    setup.GpsdHost = host.isEmpty() ? std::string(kDefaultGpsdHost) : host.toStdString();
    setup.GpsdPort = gpsdPort_->value();
    {
        // Closing the ports waits for their reader threads, which take the lock.
        UiStateUnlock unlock;
        if (!ApplyComPortSetup(state_, setup)) return false;
    }
    applied_ = true;
    accept();
    return true;
}

// Returns true only when Store applied a setup. A cancelled dialog, or one closed after a failed
// Ok, returns false.
bool OpenComPortSetupDialog(QWidget* parent, SonarState& state) {
    ComPortSetupDialog dialog(state, parent);
    return RunDialog(dialog, state);
}

}  // namespace varnok
