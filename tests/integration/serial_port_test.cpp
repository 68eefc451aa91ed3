// The serial sensor ports on real pseudo-terminals: the test writes what a
// receiver, motion sensor or probe would send into the master side, the port
// reads the slave side with its reader thread.
//
// A pseudo-terminal has no modem lines: CTS cannot be toggled and TIOCMIWAIT is
// refused, so the CTS helper thread is checked only for starting, giving up on
// such a port and leaving the port to close cleanly. The pulse handling itself is
// covered by the clock synchronisation unit tests.

#include "core/device_lock.h"
#include "engine/serial_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <iomanip>
#include <fstream>
#include <filesystem>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/event_log.h"
#include "core/settings_file.h"
#include "link/return_decoding.h"
#include "formats/s7p_output.h"
#include "sensors/gps_display.h"
#include "sensors/tss1.h"
#include "tests/support/sensor_test_state.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;
using testing_support::Sentence;
using testing_support::SensorTestState;

// Owns the master side of a pseudo-terminal: the tests write device output into it, while the port
// under test opens the slave by its path; copying is deleted because the destructor closes the
// descriptor.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // On any failure the slave path stays empty, so Ready() is false; a master that did open
        // is still closed by the destructor.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
    ~PseudoTerminal() { CloseMaster(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ready() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& SlavePath() const { return slave_; }

    // Loops over partial writes and stops silently on an error or a zero-length write, for
    // instance once CloseMaster has set the descriptor to -1.
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // The slave's line settings as the port left them.
    termios LineSettings() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }

    // Closing twice does nothing; closing the master hangs up the slave side, which the hang-up
    // test relies on.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Three pseudo-terminals, with a COM-number-to-terminal map that each test fills; the device path
// resolver reads that map on every call, so MapCom and UnmapCom take effect at once.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& p : ptys_) ASSERT_TRUE(p.Ready()) << "no pseudo-terminal available";
        // No opening pause, and no PPS box, so no CTS helper thread starts unless a test turns it
        // on, as the CTS test does.
        state->sensors.ports.SetupPause = 0ms;
        state->settings.UsePPSBox = 0;
        // COM1..COM5 are the pseudo-terminals; no other port exists.
        state->sensors.ports.DevicePathFor = [this](const SonarState&, int com) -> std::string {
            const auto it = comToPty_.find(com);
            return it == comToPty_.end() ? std::string() : ptys_[size_t(it->second)].SlavePath();
        };
    }
    // All ports close here, joining their reader threads, before the fixture's pseudo-terminals
    // are destroyed.
    void TearDown() override { CloseSerialPorts(*state); }

    void MapCom(int com, int pty) { comToPty_[com] = pty; }
    void UnmapCom(int com) { comToPty_.erase(com); }
    PseudoTerminal& Pty(int i) { return ptys_[size_t(i)]; }

    // Polls a condition on the state under its lock.
    bool WaitFor(const std::function<bool(const SonarState&)>& done, std::chrono::milliseconds timeout = 5s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> guard(state->Lock);
                if (done(*state)) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool OpenAndConfigure(SensorDevice device, int port) {
        // ConfigurePort runs only when the open succeeded.
        return OpenPort(*state, device, port) && ConfigurePort(*state, device);
    }

    SensorTestState state;

private:
    std::array<PseudoTerminal, 3> ptys_;
    std::map<int, int> comToPty_;
};

TEST_F(SerialPortTest, DevicePathsFromTheSettingsOrTheDefaultMapping) {
    // Without a resolver, SerialDevicePath uses the settings' `SerialDevices` entries, then the
    // default mapping.
    state->sensors.ports.DevicePathFor = nullptr;
    state->settings.SerialDevices = {{"COM1", Pty(0).SlavePath()}, {"COM2", "/etc/passwd"}};
    EXPECT_EQ(SerialDevicePath(*state, 1), Pty(0).SlavePath());
    EXPECT_EQ(SerialDevicePath(*state, 2), "/dev/ttyS1");  // not a device path: the default
    // COM1..COM16 map to /dev/ttyS0..15 and COM17..COM32 to /dev/ttyUSB0..15; COM0 and COM33 give
    // an empty path.
    EXPECT_EQ(SerialDevicePath(*state, 16), "/dev/ttyS15");
    EXPECT_EQ(SerialDevicePath(*state, 17), "/dev/ttyUSB0");
    EXPECT_EQ(SerialDevicePath(*state, 32), "/dev/ttyUSB15");
    EXPECT_EQ(SerialDevicePath(*state, 33), "");
    EXPECT_EQ(SerialDevicePath(*state, 0), "");

    // The configured entry is what the port opens.
    ASSERT_TRUE(OpenPort(*state, SensorDevice::Gps, 0));
    EXPECT_EQ(state->sensors.ports.Devices[0].DevicePath, Pty(0).SlavePath());
    ClosePort(*state, SensorDevice::Gps);
}

TEST_F(SerialPortTest, GpsSentencesThroughThePortReachTheState) {
    MapCom(1, 0);
    state->settings.GPSHeadingType = 1;
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Gps, 0));
    // Binary bytes and a sentence with a bad checksum go first, so the parser has to skip them and
    // find the next `$` before the good sentences.
    Pty(0).Write("\x01\xff garbage $GPGGA,broken*00\r\n");
    Pty(0).Write(Sentence("GNGGA,171926.00,4404.14063,N,12118.85478,W,1,12,0.91,1147.2,M,-21.3,M,,"));
    Pty(0).Write(Sentence("GPHDT,274.07,T"));
    ASSERT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.gps.GPSHeadingValid; }));
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        const GpsState& g = state->sensors.gps;
        // The GGA fields 4404.14063,N and 12118.85478,W become degrees, minutes and hemispheres in
        // a fixed-width text.
        EXPECT_EQ(std::string(g.PositionText.data(), kPositionTextLength), " 44.04.14063 N121.18.85478 W");
        EXPECT_EQ(g.Satellites, 12);
        EXPECT_FLOAT_EQ(g.GPSTrueHeading, 274.07f);
        // The one GGA makes one track entry.
        EXPECT_EQ(state->sensors.track.WriteIndex, 1);
        // The display text keeps three decimals of the minutes.
        EXPECT_EQ(state->sensors.display.Latitude.Text, " 44.04.140 N");
    }
    ClosePort(*state, SensorDevice::Gps);
    EXPECT_FALSE(PortIsOpen(*state, SensorDevice::Gps));
    // Closing joins the reader thread.
    EXPECT_FALSE(state->sensors.ports.Devices[0].Reader.joinable());

    // Nothing is read any more once closed.
    Pty(0).Write(Sentence("GPHDT,10.00,T"));
    // Gives a reader that was still running time to parse the sentence; the heading must stay at
    // the value from before the close.
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> guard(state->Lock);
    EXPECT_FLOAT_EQ(state->sensors.gps.GPSTrueHeading, 274.07f);
}

// The sentence rules of the unit tests hold for bytes that come through a port:
// each step writes its sentences, then a ZDA whose time marks the step as read.
TEST_F(SerialPortTest, SentenceRulesThroughThePort) {
    MapCom(1, 0);
    state->settings.GPSHeadingType = 1;  // GGA
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Gps, 0));
    int step = 0;
    // Each call appends a ZDA with seconds equal to the step number and waits until the clock text
    // shows it. For example, step 3 sends `GPZDA,120003.00,...` and waits for "12:00:03.000";
    // because the ZDA follows the bytes under test, everything before it has been parsed by then.
    auto send = [&](const std::string& bytes) {
        ++step;
        char zda[64];
        std::snprintf(zda, sizeof zda, "GPZDA,1200%02d.00,07,03,2024,00,00", step);
        Pty(0).Write(bytes + Sentence(zda));
        char text[16];
        std::snprintf(text, sizeof text, "12:00:%02d.000", step);
        const std::string expected = text;
        return WaitFor([expected](const SonarState& s) { return s.sensors.clock.UtcTimeText == expected; });
    };
    auto gps = [this]() -> const GpsState& { return state->sensors.gps; };
    const std::string hdt = "GPHDT,123.40,T";
    char wrong[8];
    // XOR with 0x10 flips one bit, so the sent checksum always differs from the right one, written
    // as two hex digits.
    std::snprintf(wrong, sizeof wrong, "%02X", testing_support::NmeaChecksum(hdt) ^ 0x10);

    ASSERT_TRUE(send("$" + hdt + "*" + wrong + "\r\n"));
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FALSE(gps().GPSHeadingValid) << "wrong checksum"; }
    ASSERT_TRUE(send("$GPHDTXYZ,77.0,T\r\n"));
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FALSE(gps().GPSHeadingValid) << "identifier of 8 characters"; }
    ASSERT_TRUE(send("$" + hdt + "\r\n"));
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_TRUE(gps().GPSHeadingValid) << "without checksum"; }
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FLOAT_EQ(gps().GPSTrueHeading, 123.4f); }
    ASSERT_TRUE(send(Sentence("GPHDT,360.0,T")));
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FLOAT_EQ(gps().GPSTrueHeading, 123.4f) << "360.0 is ignored"; }
    ASSERT_TRUE(send(Sentence("GPHDT,0.0,T")));
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FLOAT_EQ(gps().GPSTrueHeading, 0.0f) << "0.0 is taken"; }

    // GGA chosen: GLL and RMC leave the position, VTG still gives speed and course.
    ASSERT_TRUE(send(Sentence("GPGGA,120000,2000.00,N,02000.00,E,1,08,1.0,0,M,0,M,,")));
    // GLL, RMC and VTG go in one write, followed by the step's ZDA.
    ASSERT_TRUE(send(Sentence("GPGLL,1000.00,N,01000.00,E,,A") +
                     Sentence("GPRMC,120000,A,3000.00,N,03000.00,E,5.0,45.0,010120,,") +
                     Sentence("GPVTG,330.63,T,345.26,M,4.20,N,7.78,K,A")));
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_NEAR(gps().LatitudeDegrees, 20.0, 1e-9); }
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_NEAR(gps().LongitudeDegrees, 20.0, 1e-9); }
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FLOAT_EQ(gps().CourseOverGround, 330.63f); }
    { std::lock_guard<std::mutex> guard(state->Lock); EXPECT_FLOAT_EQ(gps().SpeedOverGround, 4.2f); }
}

TEST_F(SerialPortTest, LineSettingsAreApplied) {
    MapCom(1, 0);
    // speed, bits, parity and stop are the settings' codes. From the cases: speed 0, 2, 3 and 5
    // give 4800, 19200, 38400 and 115200; bits 0, 2 and 3 give 5, 7 and 8; parity 0 is even, 1 odd
    // and 2 none; stop 0 is one bit and 1 is two. Unknown codes give 8 bits, no parity, one stop
    // bit and the device's own default speed.
    const struct {
        const char* name;
        SensorDevice device;
        int speed, bits, parity, stop;
        speed_t baud;
        tcflag_t size;
        bool parityOn, odd, twoStops;
    } cases[] = {
        {"GPS factory: 4800 8N1", SensorDevice::Gps, 0, 3, 2, 0, B4800, CS8, false, false, false},
        {"MRU 38400 7E1", SensorDevice::Mru, 3, 2, 0, 0, B38400, CS7, true, false, false},
        {"SV 19200 8O2", SensorDevice::Sv, 2, 3, 1, 1, B19200, CS8, true, true, true},
        {"GPS 115200 5N2", SensorDevice::Gps, 5, 0, 2, 1, B115200, CS5, false, false, true},
        {"MRU unknown speed gives 38400", SensorDevice::Mru, 9, 7, 9, 9, B38400, CS8, false, false, false},
        {"GPS unknown speed gives 4800", SensorDevice::Gps, -1, 3, 2, 0, B4800, CS8, false, false, false},
    };
    for (const auto& c : cases) {
        Settings& s = state->settings;
        // Writes the case into the chosen device's own setting fields; each case then opens that
        // device on COM1.
        switch (c.device) {
            case SensorDevice::Gps:
                s.ComPortGPS_bits_per_second = c.speed, s.ComPortGPS_data_bits = c.bits;
                s.ComPortGPS_parity = c.parity, s.ComPortGPS_stop_bits = c.stop;
                break;
            case SensorDevice::Mru:
                s.ComPortPRH_bits_per_second = c.speed, s.ComPortPRH_data_bits = c.bits;
                s.ComPortPRH_parity = c.parity, s.ComPortPRH_stop_bits = c.stop;
                break;
            case SensorDevice::Sv:
                s.ComPortSV_bits_per_second = c.speed, s.ComPortSV_data_bits = c.bits;
                s.ComPortSV_parity = c.parity, s.ComPortSV_stop_bits = c.stop;
                break;
        }
        // Taken before opening, so the check after closing can compare against it.
        const termios before = Pty(0).LineSettings();
        // Data bits and parity as asked of the terminal: a pseudo-terminal
        // forces 8 bits without parity, so they are checked on the request.
        const termios requested = LineTermios(before, LineSettingsFor(state->settings, c.device));
        EXPECT_EQ(requested.c_cflag & CSIZE, c.size) << c.name;
        EXPECT_EQ((requested.c_cflag & PARENB) != 0, c.parityOn) << c.name;
        if (c.parityOn) {
            EXPECT_EQ((requested.c_cflag & PARODD) != 0, c.odd) << c.name;
        }
        // Input parity checking is requested in every case, even without parity.
        EXPECT_NE(requested.c_iflag & INPCK, 0u) << c.name;

        ASSERT_TRUE(OpenAndConfigure(c.device, 0)) << c.name;
        const termios t = Pty(0).LineSettings();
        EXPECT_EQ(cfgetispeed(&t), c.baud) << c.name;
        EXPECT_EQ(cfgetospeed(&t), c.baud) << c.name;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.name;
        EXPECT_NE(t.c_cflag & CREAD, 0u) << c.name;
        EXPECT_NE(t.c_cflag & CLOCAL, 0u) << c.name;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.name;
        EXPECT_NE(t.c_iflag & INPCK, 0u) << c.name;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << c.name;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.name;  // binary
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.name;
        // With VMIN and VTIME both 0, a read returns at once with whatever bytes are waiting,
        // possibly none.
        EXPECT_EQ(t.c_cc[VMIN], 0) << c.name;
        EXPECT_EQ(t.c_cc[VTIME], 0) << c.name;

        ClosePort(*state, c.device);
        // Closing restores what the port had before.
        const termios after = Pty(0).LineSettings();
        EXPECT_EQ(after.c_cflag, before.c_cflag) << c.name;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
        EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before)) << c.name;
    }
}

TEST_F(SerialPortTest, APortThatCannotBeOpenedStaysClosed) {
    // Port 7 is COM8, which has no mapping, so the path is empty.
    EXPECT_FALSE(OpenPort(*state, SensorDevice::Gps, 7));  // no such port
    // Configuring a port that never opened fails too.
    EXPECT_FALSE(ConfigurePort(*state, SensorDevice::Gps));
    EXPECT_FALSE(PortIsOpen(*state, SensorDevice::Gps));
    // /dev/null opens as a file but is not a terminal.
    state->sensors.ports.DevicePathFor = [](const SonarState&, int) { return std::string("/dev/null"); };
    EXPECT_FALSE(OpenPort(*state, SensorDevice::Gps, 0));  // not a terminal
    // Neither failure puts a message in front of the operator.
    EXPECT_TRUE(state.host.messages.empty());
}

TEST_F(SerialPortTest, ThePortIsOpenedExclusively) {
    MapCom(1, 0);
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Gps, 0));
    const std::string path = Pty(0).SlavePath();
    // Exclusive use does not bind root; as root a child that gave up its
    // rights tries the second open.
    const bool root = geteuid() == 0;
    // The child that drops its rights must still be allowed to open the file; otherwise it would
    // fail for a reason other than exclusive use and exit with 2.
    if (root) {
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, since after setuid the process could no longer
        // change its group.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        // Only EBUSY, the refusal of an exclusive terminal, gives 0; `_exit` keeps the child from
        // running the test framework's exit handlers.
        _exit(fd >= 0 ? 1 : errno == EBUSY ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened a second time, 2: refused for another reason, 3: no rights to drop";

    // Closed, the port may be opened again.
    ClosePort(*state, SensorDevice::Gps);
    // The exclusive hold ends with the close.
    const int again = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
}

TEST_F(SerialPortTest, ScanGivesEnabledDevicesThePresentPorts) {
    // Only COM1 and COM5 exist; the GPS is configured on the absent COM3.
    MapCom(1, 0);
    MapCom(5, 1);
    Settings& s = state->settings;
    s.ComPortGPSEnable = s.ComPortPRHEnable = s.ComPortSVEnable = 1;
    s.ComPortGPS = 2;
    s.ComPortPRH = 1;
    s.ComPortSV = 2;
    // Present ports are indices 0 and 4 (COM1, COM5). The GPS's COM3 is absent, so it takes the
    // first free present port, 0. The MRU's COM2 is absent, so it takes 4. No present port is left
    // for the SV, so it is disabled.
    ScanPorts(*state);
    const SerialPorts& ports = state->sensors.ports;
    EXPECT_EQ(ports.PresentPorts, (std::vector<int>{0, 4}));
    EXPECT_TRUE(ports.Present[0]);
    EXPECT_FALSE(ports.Present[2]);
    EXPECT_EQ(s.ComPortGPS, 0);
    EXPECT_EQ(s.ComPortPRH, 4);
    EXPECT_TRUE(ports.Devices[0].Available);
    EXPECT_TRUE(ports.Devices[1].Available);
    EXPECT_FALSE(ports.Devices[2].Available);
    EXPECT_EQ(s.ComPortSVEnable, 0);  // switched off
}

// One start before the USB adapter is plugged in must not disable the sensor for good.
TEST_F(SerialPortTest, AMissingDeviceIsOffForTheRunSaidAndSavedAsTheOperatorLeftIt) {
    const std::string pty = Pty(0).SlavePath();
    // COM1 is the pseudo-terminal and COM3 a path that does not exist; any other port is empty.
    state->sensors.ports.DevicePathFor = [pty](const SonarState&, int com) -> std::string {
        return com == 1 ? pty : com == 3 ? "/nonexistent/ttyUSB7" : std::string();
    };
    Settings& s = state->settings;
    s.ComPortGPSEnable = s.ComPortPRHEnable = 1;
    s.ComPortSVEnable = 0;
    s.ComPortGPS = 0;
    // Port 2 is COM3, the missing path, as the log line below names.
    s.ComPortPRH = 2;
    EventLogCapture log;
    ScanPorts(*state);
    EXPECT_EQ(s.ComPortPRHEnable, 0) << "off for this run";
    EXPECT_FALSE(state->sensors.ports.Devices[1].Available);
    // An empty result from WaitForLine means the line did not appear.
    EXPECT_NE(log.WaitForLine({"[serial] motion sensor switched off for this run: COM3 (/nonexistent/ttyUSB7) is missing"}),
              "");

    // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
    char folder[] = "/tmp/varnok-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    state->settingsFile.Path = std::string(folder) + "/Varnok.INI";
    ASSERT_TRUE(SaveSettings(*state));
    std::FILE* f = std::fopen(state->settingsFile.Path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    std::fclose(f);
    // The newlines on both sides make the search match a whole line, so a value such as 10 would
    // not pass as 1.
    EXPECT_NE(text.find("\nComPortPRHEnable=1\n"), std::string::npos) << "saved as the operator chose";
    EXPECT_NE(text.find("\nComPortSVEnable=0\n"), std::string::npos) << "a device the operator switched off stays off";
    EXPECT_EQ(s.ComPortPRHEnable, 0) << "still off in this run after the save";
    std::remove(state->settingsFile.Path.c_str());
    ::rmdir(folder);
}

// A GPS read through gpsd takes no port: the two present ones go to the others.
TEST_F(SerialPortTest, ScanLeavesThePortsToTheOthersWhenGpsdIsTheGpsSource) {
    MapCom(1, 0);
    MapCom(5, 1);
    Settings& s = state->settings;
    s.ComPortGPSEnable = s.ComPortPRHEnable = s.ComPortSVEnable = 1;
    // GPSSource 1 is gpsd, per the comment above; the GPS is then not given a port but stays
    // enabled and keeps port 0.
    s.GPSSource = 1;
    s.ComPortGPS = 0;
    s.ComPortPRH = 1;
    s.ComPortSV = 2;
    ScanPorts(*state);
    const SerialPorts& ports = state->sensors.ports;
    EXPECT_FALSE(ports.Devices[0].Available);
    EXPECT_EQ(s.ComPortGPSEnable, 1);
    EXPECT_EQ(s.ComPortGPS, 0);  // kept for a return to the port
    // With the GPS leaving the ports, the MRU gets COM1 (index 0) and the SV gets COM5 (index 4).
    EXPECT_EQ(s.ComPortPRH, 0);
    EXPECT_EQ(s.ComPortSV, 4);
    EXPECT_TRUE(ports.Devices[1].Available);
    EXPECT_TRUE(ports.Devices[2].Available);
}

TEST_F(SerialPortTest, ScanKeepsPresentConfiguredPortsAndNeverGivesOnePortTwice) {
    MapCom(1, 0);
    MapCom(2, 1);
    Settings& s = state->settings;
    s.ComPortGPSEnable = s.ComPortPRHEnable = s.ComPortSVEnable = 1;
    s.ComPortGPS = 9;  // absent: would take COM1 by position
    s.ComPortPRH = 0;  // present: keeps COM1
    s.ComPortSV = 9;   // absent, and no port left
    ScanPorts(*state);
    // A device whose configured port is present keeps it before the others are placed, so the GPS
    // gets the next free one, COM2 (index 1).
    EXPECT_EQ(s.ComPortPRH, 0);
    EXPECT_EQ(s.ComPortGPS, 1);
    EXPECT_FALSE(state->sensors.ports.Devices[2].Available);
    EXPECT_EQ(s.ComPortSVEnable, 0);

    // A disabled device takes no port and is not available; a GPS without a
    // port stays enabled.
    SensorTestState other;
    // A second state where no port exists at all.
    other->sensors.ports.DevicePathFor = [](const SonarState&, int) { return std::string(); };
    other->settings.ComPortPRHEnable = 0;
    ScanPorts(*other);
    EXPECT_FALSE(other->sensors.ports.Devices[1].Available);
    EXPECT_FALSE(other->sensors.ports.Devices[0].Available);
    EXPECT_EQ(other->settings.ComPortGPSEnable, 1);
}

TEST_F(SerialPortTest, AllThreeDevicesReadAtOnce) {
    MapCom(1, 0);
    MapCom(2, 1);
    MapCom(3, 2);
    // SV type 0 reads plain numeric lines like " 1492.5"; five are written because a probe is
    // accepted only once five readings are in.
    state->settings.SVDeviceType = 0;
    state->settings.GPSHeadingType = 0;
    StartSerialPorts(*state);
    ASSERT_TRUE(PortIsOpen(*state, SensorDevice::Gps));
    ASSERT_TRUE(PortIsOpen(*state, SensorDevice::Mru));
    ASSERT_TRUE(PortIsOpen(*state, SensorDevice::Sv));

    for (int i = 0; i < 5; ++i) Pty(2).Write(" 1492.5\r\n");
    Pty(1).Write(":00A4BC -0123F+0250 -0100\r\n");
    // 5130.25 N is 51 + 30.25 / 60 = 51.504167 degrees.
    Pty(0).Write(Sentence("GPGLL,5130.25,N,00740.5,W,120000,A"));
    ASSERT_TRUE(WaitFor([](const SonarState& s) {
        return s.sensors.sv.ProbeActive && s.sensors.motion.MotionSensorActive && s.sensors.gps.PositionReceived;
    }));
    std::lock_guard<std::mutex> guard(state->Lock);
    EXPECT_FLOAT_EQ(state->sensors.sv.ProbeValue, 1492.5f);
    // The TSS1 field -0123 is heave in hundredths: -1.23.
    EXPECT_FLOAT_EQ(state->sensors.motion.Table.Heave[0], -1.23f);
    EXPECT_NEAR(state->sensors.gps.LatitudeDegrees, 51.504167, 1e-6);
}

// The S7P's motion-sensor pitch and roll (bytes 138, 142) are the sensor's
// newest readings as the motion input keeps them (with the integrated roll
// added), while bytes 64 and 66 carry the offset-corrected attitude.
TEST_F(SerialPortTest, S7pMotionFieldsCarryTheSensorsOwnReadings) {
    // `integratedRoll` is the setting under test; the applied angles are the expected values in
    // bytes 64 and 66, and the sensor angles the expected floats at 138 and 142.
    struct Case {
        int integratedRoll;
        float appliedPitch, appliedRoll, sensorPitch, sensorRoll;
    };
    // The message: roll +2.50, pitch -1.00; offsets pitch +2, roll -3; tilt 10.
    for (const Case& c : {Case{0, 1.0f, -0.5f, -1.0f, 2.5f}, Case{1, 1.0f, 9.5f, -1.0f, 12.5f}}) {
        // From the message: applied pitch is -1.00 + 2 = 1.0, and applied roll is 2.50 - 3 = -0.5.
        // With integrated roll on, the tilt of 10 is added to roll: the sensor roll becomes 12.5
        // and the applied roll 9.5.
        SCOPED_TRACE(c.integratedRoll);
        MapCom(2, 1);
        {
            std::lock_guard<std::mutex> guard(state->Lock);
            state->settings.PitchOffset = 2.0f;
            state->settings.RollOffset = -3.0f;
            state->settings.ProfileTiltAngle = 10.0f;
            state->settings.IntegratedRoll = c.integratedRoll;
            // Cleared so that the wait below can only see a record made from this case's message.
            state->navigation.attitude.TakeAttitudeRecord = {};
            MotionPingStart(*state);  // as before every ping: this message starts the table
        }
        // Each case opens the ports afresh, since the last step closes them.
        StartSerialPorts(*state);
        ASSERT_TRUE(PortIsOpen(*state, SensorDevice::Mru));
        Pty(1).Write(":00A4BC -0123F+0250 -0100\r\n");
        ASSERT_TRUE(WaitFor([](const SonarState& s) { return s.navigation.attitude.TakeAttitudeRecord[0] == 4; }));

        std::lock_guard<std::mutex> guard(state->Lock);
        // What the acquisition thread does when the ping completes, then the output.
        TakeAttitude(*state);
        state->outputs.S7pBuilt = false;
        BuildS7pPacket(*state);
        const std::span<const uint8_t> p(state->outputs.S7pPacket.data(), size_t(state->outputs.S7pLength));
        ASSERT_GE(p.size(), 146u);
        EXPECT_EQ(p[137] & 0x06, 0x06);
        // Bytes 64 and 66 are big-endian encoded angles, while 138 and 142 are little-endian
        // floats.
        EXPECT_EQ(bytes::GetU16BE(p, 64), EncodeAttitudeAngle(c.appliedPitch, false));
        EXPECT_EQ(bytes::GetU16BE(p, 66), EncodeAttitudeAngle(c.appliedRoll, true));
        EXPECT_NEAR(bytes::GetF32LE(p, 138), c.sensorPitch, 1e-4);
        EXPECT_NEAR(bytes::GetF32LE(p, 142), c.sensorRoll, 1e-4);
        CloseSerialPorts(*state);
    }
}

TEST_F(SerialPortTest, PortsOpenOnlyWithTheHeadAsDataSource) {
    MapCom(1, 0);
    // RunMode 1 makes a file the data source, so no serial port opens.
    state->settings.RunMode = 1;
    StartSerialPorts(*state);
    EXPECT_FALSE(PortIsOpen(*state, SensorDevice::Gps));
}

// Every port is opened after a pause of its own: each pause is recorded with
// the number of ports open at that moment.
TEST_F(SerialPortTest, APauseGoesBeforeEveryPortOpened) {
    struct Case {
        const char* name;
        int runMode;
        std::array<int, 3> enable;  // GPS, MRU, SV
        // COM1..COMn are mapped to the pseudo-terminals; the rest are unmapped.
        int comsPresent;  // COM1..COMn exist
        std::vector<int> openAtPause;
    } cases[] = {
        {"all three", 0, {1, 1, 1}, 3, {0, 1, 2}},
        {"GPS off", 0, {0, 1, 1}, 3, {0, 1}},
        {"one port for two devices", 0, {1, 1, 0}, 1, {0}},
        {"no port at all", 0, {1, 1, 1}, 0, {}},
        {"file as data source", 1, {1, 1, 1}, 3, {}},
    };
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<int> openAtPause;
    state->sensors.ports.SetupPause = 250ms;
    // The sleep hook records each pause with the number of ports open at that moment. A record of
    // {0, 1, 2} therefore means a pause came before the first, second and third open.
    state->sensors.ports.Sleep = [&](std::chrono::milliseconds ms) {
        pauses.push_back(ms);
        int open = 0;
        for (SensorDevice d : {SensorDevice::Gps, SensorDevice::Mru, SensorDevice::Sv}) open += PortIsOpen(*state, d);
        openAtPause.push_back(open);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int com = 1; com <= 3; ++com) {
            if (com <= c.comsPresent)
                MapCom(com, com - 1);
            else
                UnmapCom(com);
        }
        Settings& s = state->settings;
        s.RunMode = c.runMode;
        s.ComPortGPSEnable = c.enable[0];
        s.ComPortPRHEnable = c.enable[1];
        s.ComPortSVEnable = c.enable[2];
        s.ComPortGPS = 0;
        s.ComPortPRH = 1;
        s.ComPortSV = 2;
        pauses.clear();
        openAtPause.clear();
        StartSerialPorts(*state);
        EXPECT_EQ(openAtPause, c.openAtPause);
        // One 250 ms pause per opened port: for "one port for two devices" only COM1 exists, the
        // GPS takes it and the MRU gets none, so there is a single pause.
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.openAtPause.size(), 250ms));
        int open = 0;
        for (SensorDevice d : {SensorDevice::Gps, SensorDevice::Mru, SensorDevice::Sv}) open += PortIsOpen(*state, d);
        EXPECT_EQ(open, int(c.openAtPause.size()));
        CloseSerialPorts(*state);
    }

    // ComPort Setup pauses once after closing and once before each port it opens.
    for (int com = 1; com <= 3; ++com) MapCom(com, com - 1);
    state->settings.RunMode = 0;
    pauses.clear();
    openAtPause.clear();
    ComPortSetup setup = CurrentComPortSetup(*state);
    for (int i = 0; i < 3; ++i) setup.Devices[size_t(i)] = {1, i, 0, 3, 2, 0};
    ASSERT_TRUE(ApplyComPortSetup(*state, setup));
    // One pause after closing, with none open, then one before each of the three opens.
    EXPECT_EQ(openAtPause, (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(pauses.size(), 4u);
}

TEST_F(SerialPortTest, CtsHelperOnAPseudoTerminal) {
    MapCom(1, 0);
    state->settings.UsePPSBox = 1;
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Gps, 0));
    // The runtime is held by reference so its thread and flag can be checked after the close.
    SerialPortRuntime& rt = state->sensors.ports.Devices[0];
    EXPECT_TRUE(rt.CtsWatcher.joinable());
    // A pseudo-terminal refuses TIOCMIWAIT; the helper gives up on it and the
    // reader goes on.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!rt.CtsWatcherDone.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(rt.CtsWatcherDone.load());
    Pty(0).Write(Sentence("GPHDT,12.5,T"));
    EXPECT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.gps.GPSHeadingValid; }));
    ClosePort(*state, SensorDevice::Gps);
    // Closing joins the helper thread as well.
    EXPECT_FALSE(rt.CtsWatcher.joinable());
    std::lock_guard<std::mutex> guard(state->Lock);
    // No CTS edge can come from a pseudo-terminal, so no pulse is recorded.
    EXPECT_FALSE(state->sensors.clock.PulseSeen);
}

TEST_F(SerialPortTest, AHungUpLineIsSurvivedAndClosesCleanly) {
    MapCom(1, 0);
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Mru, 0));
    Pty(0).Write(":00A4BC -0123F+0250 -0100\r\n");
    ASSERT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.motion.MessageCount == 1; }));
    Pty(0).CloseMaster();  // the device goes away
    // Gives the reader time to meet the hang-up before the close.
    std::this_thread::sleep_for(100ms);
    ClosePort(*state, SensorDevice::Mru);
    EXPECT_FALSE(PortIsOpen(*state, SensorDevice::Mru));
}

TEST_F(SerialPortTest, TheReaderThreadClearsTheActiveFlagsWhenItStarts) {
    MapCom(1, 0);
    MapCom(2, 1);
    // Set before opening, so that the wait below shows the reader threads cleared them.
    state->sensors.motion.MotionSensorActive = true;
    state->sensors.sv.ProbeActive = true;
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Mru, 0));
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Sv, 1));
    EXPECT_TRUE(WaitFor([](const SonarState& s) {
        return !s.sensors.motion.MotionSensorActive && !s.sensors.sv.ProbeActive;
    }));
}

TEST_F(SerialPortTest, ComPortSetupRefusesOnePortForTwoDevices) {
    MapCom(1, 0);
    MapCom(2, 1);
    ComPortSetup setup = CurrentComPortSetup(*state);
    // Both the GPS and the MRU ask for port 1, COM2.
    setup.Devices[0] = {1, 1, 0, 3, 2, 0};
    setup.Devices[1] = {1, 1, 3, 3, 2, 0};
    setup.Devices[2].Enable = 0;
    EXPECT_FALSE(ApplyComPortSetup(*state, setup));
    // Exactly one message, with the caption and text below.
    ASSERT_EQ(state.host.messages.size(), 1u);
    EXPECT_EQ(state.host.messages[0].caption, "ComPort Setup");
    EXPECT_EQ(state.host.messages[0].text, "ComPorts can not be the same.");
    EXPECT_EQ(state->settings.ComPortPRH, 1);  // unchanged: the factory COM2
    // After a refusal, no port is open.
    EXPECT_FALSE(PortIsOpen(*state, SensorDevice::Gps));

    // A disabled device may share a port.
    setup.Devices[1].Enable = 0;
    EXPECT_TRUE(ApplyComPortSetup(*state, setup));
}

TEST_F(SerialPortTest, ComPortSetupReopensWithTheNewChoices) {
    MapCom(1, 0);
    MapCom(2, 1);
    MapCom(3, 2);
    state->sensors.sv.ProbeActive = true;
    ComPortSetup setup = CurrentComPortSetup(*state);
    // Resets to the default speed codes: 0, 3 and 2, which are 4800, 38400 and 19200 baud.
    ApplyComPortDefaults(setup);
    EXPECT_EQ(setup.Devices[0].Speed, 0);
    EXPECT_EQ(setup.Devices[1].Speed, 3);
    EXPECT_EQ(setup.Devices[2].Speed, 2);
    setup.Devices[0].Speed = 1;  // 9600
    setup.Devices[1].Parity = 7;  // outside the list: ignored
    setup.GPSHeadingType = 2;
    setup.SVDeviceType = 1;
    ASSERT_TRUE(ApplyComPortSetup(*state, setup));
    EXPECT_TRUE(PortIsOpen(*state, SensorDevice::Gps));
    {
        std::lock_guard<std::mutex> guard(state->Lock);  // the readers run now
        EXPECT_EQ(state->settings.ComPortGPS_bits_per_second, 1);
        // The MRU's parity stays at code 2, no parity, because 7 was not taken.
        EXPECT_EQ(state->settings.ComPortPRH_parity, 2);
        EXPECT_EQ(state->settings.GPSHeadingType, 2);
        EXPECT_EQ(state->settings.SVDeviceType, 1);
        // Applying the setup clears the probe flag set above.
        EXPECT_FALSE(state->sensors.sv.ProbeActive);
    }
    const termios t = Pty(0).LineSettings();
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));

    // SBE 37 lines now count on the SV port.
    for (int i = 0; i < 5; ++i) Pty(2).Write(" # 23.7658,  0.00013, 1487.912\r\n");
    EXPECT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.sv.ProbeValue > 1487.0f; }));
}


// Two programs on one device would each read half of every sentence: the
// second one is told who has it, and a lock left by a program that is gone
// does not stand in the way.
TEST_F(SerialPortTest, ASecondProgramOnTheSameDeviceIsToldWhoHasIt) {
    char pattern[] = "/tmp/varnok-locks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string locks = pattern;
    state->sensors.ports.LockFolder = locks;
    MapCom(1, 0);
    ASSERT_TRUE(OpenAndConfigure(SensorDevice::Gps, 0));
    // DeviceLockName turns the device path into the lock file's name inside the lock folder.
    const std::string lockFile = locks + "/" + DeviceLockName(Pty(0).SlavePath());
    ASSERT_TRUE(std::filesystem::exists(lockFile));

    SensorTestState other;
    other->sensors.ports.SetupPause = 0ms;
    other->sensors.ports.LockFolder = locks;
    other->sensors.ports.DevicePathFor = state->sensors.ports.DevicePathFor;
    // The second state shares the lock folder and the device mapping. Its open fails and reports
    // the holder's process id, which is this test process.
    EXPECT_FALSE(OpenPort(*other, SensorDevice::Gps, 0));
    EXPECT_EQ(other->sensors.ports.Devices[size_t(SensorDevice::Gps)].InUseBy, int(::getpid()));
    EXPECT_FALSE(PortIsOpen(*other, SensorDevice::Gps));

    // Only the first one reads the sentences.
    Pty(0).Write(Sentence("GPHDT,123.40,T"));
    EXPECT_TRUE(WaitFor([](const SonarState& s) { return s.sensors.gps.GPSHeadingValid; }));

    ClosePort(*state, SensorDevice::Gps);
    // Closing the port removes its lock file.
    EXPECT_FALSE(std::filesystem::exists(lockFile));

    // A lock whose program has ended is taken over.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    {
        std::ofstream stale(lockFile);
        // The dead process id is written padded to ten characters with a newline.
        stale << std::setw(10) << gone << "\n";
    }
    EXPECT_TRUE(OpenPort(*other, SensorDevice::Gps, 0));
    // Taking over a stale lock leaves no holder reported.
    EXPECT_EQ(other->sensors.ports.Devices[size_t(SensorDevice::Gps)].InUseBy, 0);
    ClosePort(*other, SensorDevice::Gps);
    std::filesystem::remove_all(locks);
}

}  // namespace
}  // namespace varnok
