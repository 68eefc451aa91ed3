/*
 * Runs the three serial sensor ports. ScanPorts probes COM1..COM32 and gives each enabled device a
 * present port. OpenPort takes the device lock and an exclusive open, ConfigurePort applies the
 * line settings and starts a reader thread (plus a CTS watcher on the GPS port), and ClosePort
 * stops those threads before releasing the port. Each device's runtime is a SerialPortRuntime in
 * SonarState indexed by SensorDevice, and its settings keys are reached through member pointers,
 * so one code path serves GPS, MRU and SV. Readers hold the state lock only while parsing, which
 * is why the open and close paths must run without it.
 */
#include "core/device_lock.h"
#include "engine/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "core/event_log.h"
#include "core/settings_file.h"
#include "state/sonar_state.h"
#include "sensors/clock_sync.h"
#include "engine/gpsd_source.h"
#include "engine/sensors/sensor_source.h"
#include "sensors/nmea.h"
#include "sensors/sound_velocity.h"
#include "sensors/tss1.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

// This is how long a reader blocks in poll before rechecking its running flag; the wake eventfd
// normally ends the wait sooner.
constexpr int kReaderWaitMs = 2000;
// This pause after a hangup or failed read keeps a dead port from spinning the reader thread.
constexpr int kErrorBackoffMs = 100;
constexpr int kDefaultSerialDevices = 16;  // COM1..COM16 on ttyS, COM17..COM32 on ttyUSB
constexpr const std::array<int, 6>& kSpeeds = kSerialSpeeds;

// Holds member pointers to one device's settings keys, so the same code reads and writes the GPS,
// MRU and SV fields; FallbackSpeed is the baud rate used when the stored speed index is not
// recognised.
struct DeviceKeys {
    int Settings::*Enable;
    int Settings::*Port;
    int Settings::*Speed;
    int Settings::*DataBits;
    int Settings::*Parity;
    int Settings::*StopBits;
    int FallbackSpeed;
};

// The table is indexed by size_t(SensorDevice), so its rows must follow the enum's order: GPS,
// MRU, SV.
constexpr std::array<DeviceKeys, kSensorDeviceCount> kKeys = {{
    {&Settings::ComPortGPSEnable, &Settings::ComPortGPS, &Settings::ComPortGPS_bits_per_second,
     &Settings::ComPortGPS_data_bits, &Settings::ComPortGPS_parity, &Settings::ComPortGPS_stop_bits, 4800},
    {&Settings::ComPortPRHEnable, &Settings::ComPortPRH, &Settings::ComPortPRH_bits_per_second,
     &Settings::ComPortPRH_data_bits, &Settings::ComPortPRH_parity, &Settings::ComPortPRH_stop_bits, 38400},
    {&Settings::ComPortSVEnable, &Settings::ComPortSV, &Settings::ComPortSV_bits_per_second,
     &Settings::ComPortSV_data_bits, &Settings::ComPortSV_parity, &Settings::ComPortSV_stop_bits, 38400},
}};

const DeviceKeys& Keys(SensorDevice d) { return kKeys[size_t(d)]; }
SerialPortRuntime& Runtime(SonarState& state, SensorDevice d) { return state.sensors.ports.Devices[size_t(d)]; }
// Only the stored value 1 counts as enabled; any other number means off.
bool Enabled(const Settings& s, SensorDevice d) { return s.*Keys(d).Enable == 1; }
// A GPS read through gpsd needs no serial port.
bool NeedsSerialPort(const Settings& s, SensorDevice d) {
    // This is false for a GPS whose selected source has no serial row (gpsd), so the scan gives it
    // no port and it is never opened.
    return Enabled(s, d) && !PortlessSourceSelected(s, d);
}

// Starts the selected sources that have drivers of their own (gpsd).
void OpenPortlessSources(SonarState& state) {
    for (const SensorSource* row : SensorSources())
        if (!row->OnSerialPort && row->Open && row->Selected(state.settings)) row->Open(state);
}

// Devices are scanned and opened in this order, and ScanPorts' positional assignment depends on
// it.
constexpr std::array<SensorDevice, kSensorDeviceCount> kDevices = {SensorDevice::Gps, SensorDevice::Mru,
                                                                   SensorDevice::Sv};

// Any speed not listed, 115200 included, gives B115200.
speed_t SpeedConstant(int speed) {
    switch (speed) {
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        default: return B115200;
    }
}

// Anything other than 5, 6 or 7 gives 8 data bits.
tcflag_t CharacterSize(int bits) {
    switch (bits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

// Interrupts the CTS helper's TIOCMIWAIT when its port closes.
int WakeSignal() { return SIGRTMIN + 4; }

void IgnoreSignal(int) {}

// Installs a do-nothing handler once per process, and only while the signal still has its default
// action, so a handler set elsewhere is kept. Without a handler, the default action of a real-time
// signal would end the process when StopThreads sends it.
void InstallWakeSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(WakeSignal(), nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: the waiting ioctl returns EINTR
        sigaction(WakeSignal(), &action, nullptr);
    });
}

// Two steps below normal, as the readers only collect sensor lines.
void LowerThreadPriority() {
    // Uses the kernel thread id, so only this thread's nice value changes, not the whole
    // process's.
    const auto tid = id_t(syscall(SYS_gettid));
    // getpriority may legitimately return -1, so success is judged by errno alone.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice + 2);
}

// Clears the device's active flag first, so the sensor counts as active again only through data
// parsed from this port. Each poll ends on data, on the eventfd written by StopThreads, or after
// kReaderWaitMs.
void RunReader(SonarState* state, SensorDevice device, int fd, int wakeFd, std::atomic<bool>* running) {
    LowerThreadPriority();
    {
        std::lock_guard<std::mutex> guard(state->Lock);
        if (device == SensorDevice::Mru) state->sensors.motion.MotionSensorActive = false;
        if (device == SensorDevice::Sv) MarkProbeInactive(*state);
    }
    uint8_t buffer[kSerialReadBlock];
    while (running->load()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kReaderWaitMs);
        // On wake the eventfd is never read, so it stays readable and every later poll returns at
        // once until the running check ends the loop.
        if (ready <= 0 || !running->load() || fds[1].revents != 0) continue;
        if (fds[0].revents & POLLIN) {
            // A read of zero bytes (hangup) or a hard error falls through to the backoff below.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard<std::mutex> guard(state->Lock);
                // Parsing runs under the state lock, which is why a caller joining this thread
                // must not hold that lock.
                SerialByteHandler(*state, device, buffer, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        }
        // Hung up or failing: read errors are ignored, but not in a tight loop.
        pollfd wake{wakeFd, POLLIN, 0};
        ::poll(&wake, 1, kErrorBackoffMs);
    }
}

// Turns each CTS change into a GPS line event. done is set on every exit, so StopThreads knows
// when to stop signalling.
void RunCtsWatcher(SonarState* state, int fd, std::atomic<bool>* running, std::atomic<bool>* done) {
    // The thread inherits its creator's signal mask; the wake signal must get through.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (running->load()) {
        // TIOCMIWAIT blocks until CTS changes. The wake signal interrupts it with EINTR, after
        // which running is checked again.
        if (::ioctl(fd, TIOCMIWAIT, TIOCM_CTS) == 0) {
            std::lock_guard<std::mutex> guard(state->Lock);
            GpsLineEvent(*state);
            continue;
        }
        if (errno == EINTR) continue;
        break;  // the port offers no line events (a pseudo-terminal, for one)
    }
    done->store(true);
}

// The order matters. Running is cleared before the eventfd write so the woken reader sees it, and
// the reader is joined. The CTS watcher is then signalled every 5 ms until it reports done,
// because a signal sent before it enters the ioctl would be missed.
void StopThreads(SerialPortRuntime& rt) {
    rt.Running = false;
    if (rt.WakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(rt.WakeFd, &one, sizeof one);
    }
    if (rt.Reader.joinable()) rt.Reader.join();
    if (rt.CtsWatcher.joinable()) {
        while (!rt.CtsWatcherDone.load()) {
            pthread_kill(rt.CtsWatcher.native_handle(), WakeSignal());
            std::this_thread::sleep_for(5ms);
        }
        rt.CtsWatcher.join();
    }
}

// Must follow StopThreads, so no thread still uses Fd or WakeFd. Every field is reset to its
// closed value, so PortIsOpen then reports false and a later OpenPort starts clean.
void ReleasePort(SerialPortRuntime& rt, bool gps) {
    if (rt.Fd >= 0) {
        int dtr = TIOCM_DTR;
        ::ioctl(rt.Fd, TIOCMBIC, &dtr);
        ::tcflush(rt.Fd, gps ? TCOFLUSH : TCIOFLUSH);
        if (rt.SavedLineSettings) ::tcsetattr(rt.Fd, TCSANOW, rt.SavedLineSettings.get());
        ::ioctl(rt.Fd, TIOCNXCL);
        ::close(rt.Fd);
    }
    if (rt.WakeFd >= 0) ::close(rt.WakeFd);
    ReleaseDeviceLock(rt.LockFile);
    rt.LockFile.clear();
    rt.Fd = -1;
    rt.WakeFd = -1;
    rt.PortNumber = -1;
    rt.DevicePath.clear();
    rt.SavedLineSettings.reset();
}

// Checks the half-open range [0, count).
bool ValidIndex(int value, int count) { return value >= 0 && value < count; }

// Uses the injected Sleep when one is set, else sleeps the calling thread.
void Pause(const SonarState& state) {
    const SerialPorts& ports = state.sensors.ports;
    if (ports.Sleep)
        ports.Sleep(ports.SetupPause);
    else
        std::this_thread::sleep_for(ports.SetupPause);
}

const char* DeviceText(SensorDevice device) {
    switch (device) {
        case SensorDevice::Gps: return "GPS";
        case SensorDevice::Mru: return "motion sensor";
        case SensorDevice::Sv: return "sound-velocity probe";
    }
    return "";
}

// A port whose settings are not accepted stays closed.
void OpenAndConfigure(SonarState& state, SensorDevice device, int port) {
    // Port numbers are 0-based, while COM numbers are 1-based: port 2 is COM3.
    const std::string path = SerialDevicePath(state, port + 1);
    const std::string what = std::string(DeviceText(device)) + " port COM" + std::to_string(port + 1) + " (" +
                             (path.empty() ? "no device" : path) + ")";
    // Clearing errno makes a failure that sets no errno read "cannot be opened" instead of showing
    // a stale error.
    errno = 0;
    if (!OpenPort(state, device, port)) {
        const int error = errno;
        // In the message, a lock holder's PID takes precedence over errno.
        const int holder = Runtime(state, device).InUseBy;
        LogEvent("serial", what + " failed: " +
                               (holder > 0    ? "in use by PID " + std::to_string(holder)
                                : error != 0 ? std::string(std::strerror(error))
                                             : std::string("cannot be opened")));
        return;
    }
    if (!ConfigurePort(state, device)) {
        LogEvent("serial", what + " failed: line settings not accepted");
        ClosePort(state, device);
        return;
    }
    // The logged settings are the ones requested; ConfigurePort verified only that the speed took.
    const LineSettings line = LineSettingsFor(state.settings, device);
    LogEvent("serial", what + " opened at " + std::to_string(line.Speed) + " " + std::to_string(line.DataBits) +
                           line.Parity + std::to_string(line.StopBits));
}

}  // namespace

// Stops and releases every device, so threads holding pointers into Devices end before it is
// destroyed.
SerialPorts::~SerialPorts() {
    for (size_t i = 0; i < Devices.size(); ++i) {
        StopThreads(Devices[i]);
        ReleasePort(Devices[i], i == size_t(SensorDevice::Gps));
    }
}

// Starts from the port's current settings so fields not touched here keep their values; clearing
// CRTSCTS turns hardware flow control off.
termios LineTermios(const termios& current, const LineSettings& line) {
    termios t = current;
    ::cfmakeraw(&t);  // binary
    const speed_t speed = SpeedConstant(line.Speed);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CharacterSize(line.DataBits) | CLOCAL | CREAD;
    if (line.Parity != 'N') t.c_cflag |= PARENB;
    if (line.Parity == 'O') t.c_cflag |= PARODD;
    if (line.StopBits == 2) t.c_cflag |= CSTOPB;
    // With IGNPAR and PARMRK cleared below, a byte that fails the parity check reaches the reader
    // as a NUL byte.
    t.c_iflag |= INPCK;  // parity checking on
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | IGNPAR | PARMRK);
    // With VMIN and VTIME both 0, a read returns at once with whatever is queued, possibly
    // nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VEOF] = 0;
    return t;
}

LineSettings LineSettingsFor(const Settings& s, SensorDevice device) {
    const DeviceKeys& k = Keys(device);
    LineSettings l;
    // The speed index is resolved through the shared speed table and falls back to the device's
    // FallbackSpeed.
    l.Speed = SerialSpeedForIndex(s.*k.Speed, k.FallbackSpeed);
    const int bits = s.*k.DataBits;
    // Indices 0..3 give 5..8 bits, so the default index 3 gives 8; any index outside that range
    // also gives 8.
    l.DataBits = ValidIndex(bits, 4) ? 5 + bits : 8;
    const int parity = s.*k.Parity;
    // Index 0 means even, 1 means odd, and anything else means none, so the default index 2 gives
    // 'N'.
    l.Parity = parity == 0 ? 'E' : parity == 1 ? 'O' : 'N';
    // Index 1 means two stop bits; every other value means one.
    l.StopBits = s.*k.StopBits == 1 ? 2 : 1;
    return l;
}

// COM3 gives /dev/ttyS2 and COM17 gives /dev/ttyUSB0. Out of range gives an empty path, which
// callers treat as no device.
std::string DefaultSerialDevicePath(int comNumber) {
    if (comNumber < 1 || comNumber > kComPortCount) return {};
    if (comNumber <= kDefaultSerialDevices) return "/dev/ttyS" + std::to_string(comNumber - 1);
    return "/dev/ttyUSB" + std::to_string(comNumber - 1 - kDefaultSerialDevices);
}

std::string SerialDevicePath(const SonarState& state, int comNumber) {
    if (comNumber < 1 || comNumber > kComPortCount) return {};
    // An injected DevicePathFor replaces both the configured lookup and the default.
    if (state.sensors.ports.DevicePathFor) return state.sensors.ports.DevicePathFor(state, comNumber);
    std::string configured = ConfiguredSerialDevice(state, comNumber);
    return configured.empty() ? DefaultSerialDevicePath(comNumber) : configured;
}

void SerialByteHandler(SonarState& state, SensorDevice device, const uint8_t* bytes, size_t count) {
    // Bytes for a device with no selected serial source are dropped.
    if (const SensorSource* source = SerialSourceFor(state.settings, device)) source->Bytes(state, bytes, count);
}

void ScanPorts(SonarState& state) {
    std::array<bool, kComPortCount> present{};
    std::array<std::string, kComPortCount> paths;
    std::vector<int> list;
    // Each candidate is opened without becoming the controlling terminal and without blocking,
    // then closed again. Only files that open and are terminals count as present. This probing
    // runs before the state lock is taken.
    for (int port = 0; port < kComPortCount; ++port) {
        const std::string path = SerialDevicePath(state, port + 1);
        paths[size_t(port)] = path;
        if (path.empty()) continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        present[size_t(port)] = ::isatty(fd) == 1;
        ::close(fd);
        if (present[size_t(port)]) list.push_back(port);
    }

    std::lock_guard<std::mutex> guard(state.Lock);
    SerialPorts& ports = state.sensors.ports;
    Settings& s = state.settings;
    ports.Present = present;
    ports.PresentPorts = list;

    // A device keeps its configured port when that port is present.
    std::array<int, kSensorDeviceCount> assigned{-1, -1, -1};
    std::array<bool, kComPortCount> taken{};
    // In the first pass, each device keeps its configured port when that port is present and not
    // already taken by an earlier device.
    for (SensorDevice d : kDevices) {
        const int port = s.*Keys(d).Port;
        if (!NeedsSerialPort(s, d) || !ValidIndex(port, kComPortCount) || !present[size_t(port)] ||
            taken[size_t(port)])
            continue;
        assigned[size_t(d)] = port;
        taken[size_t(port)] = true;
    }
    // Otherwise the present port at its position among the enabled devices; when
    // that one is given away already, the first one still free.
    size_t position = 0;
    for (SensorDevice d : kDevices) {
        SerialPortRuntime& rt = ports.Devices[size_t(d)];
        if (!NeedsSerialPort(s, d)) {
            rt.Available = false;
            continue;
        }
        int& port = assigned[size_t(d)];
        if (port < 0) {
            int candidate = position < list.size() ? list[position] : -1;
            if (candidate < 0 || taken[size_t(candidate)]) {
                candidate = -1;
                for (int p : list)
                    if (!taken[size_t(p)]) {
                        candidate = p;
                        break;
                    }
            }
            if (candidate >= 0) {
                port = candidate;
                taken[size_t(candidate)] = true;
            }
        }
        // A GPS left without a port stays enabled and is only marked unavailable; the other
        // devices are switched off below.
        rt.Available = port >= 0;
        if (rt.Available) {
            // The assigned port is written back to the settings, so a moved device now carries its
            // new port.
            s.*Keys(d).Port = port;
        } else if (d != SensorDevice::Gps) {
            // Off for this run, said with the device it looked for; a later
            // start with the adapter plugged in finds it again.
            const int configured = s.*Keys(d).Port;
            const std::string where = ValidIndex(configured, kComPortCount)
                                          ? "COM" + std::to_string(configured + 1) + " (" +
                                                (paths[size_t(configured)].empty() ? "no device"
                                                                                   : paths[size_t(configured)]) + ")"
                                          : std::string("its port");
            LogEvent("serial", std::string(DeviceText(d)) + " switched off for this run: " + where +
                                   " is missing and no other port is free; the setting stays on");
            // Clearing Enable makes later NeedsSerialPort calls skip the device. OffForThisRun
            // records that the scan, not the operator, turned it off.
            s.*Keys(d).Enable = 0;
            ports.OffForThisRun[size_t(d)] = true;
        }
        ++position;
    }
}

// Any port already open for this device is closed first. Every failure path releases the lock and
// descriptor taken so far and leaves errno describing the cause for OpenAndConfigure's message.
// The runtime fields are set only on full success.
bool OpenPort(SonarState& state, SensorDevice device, int portNumber) {
    SerialPortRuntime& rt = Runtime(state, device);
    if (rt.Fd >= 0) ClosePort(state, device);
    const std::string path = SerialDevicePath(state, portNumber + 1);
    // Reset so a holder PID from an earlier failure is not reported again.
    rt.InUseBy = 0;
    if (path.empty()) return false;

    // Another program (or another port of this one) reading the device would
    // take half of every sentence: its lock file is respected, as the exclusive
    // mode below is by the kernel.
    const DeviceLockResult lock = TakeDeviceLock(state.sensors.ports.LockFolder, path);
    if (lock.Holder > 0) {
        rt.InUseBy = int(lock.Holder);
        errno = EBUSY;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The errno from open is saved across ReleaseDeviceLock and restored for the caller's
        // message.
        const int error = errno;
        ReleaseDeviceLock(lock.LockFile);
        errno = error;
        return false;
    }
    termios saved{};
    // Only a terminal whose settings can be read is accepted; those settings are kept so they can
    // be restored at close.
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        ReleaseDeviceLock(lock.LockFile);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    // A read returns at once with what has arrived; the reader waits in poll.
    termios immediate = saved;
    // Reads return at once even before ConfigurePort runs, and the input flush that follows drops
    // whatever arrived before the open.
    immediate.c_cc[VMIN] = 0;
    immediate.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &immediate);
    ::tcflush(fd, TCIFLUSH);
    // A nonblocking eventfd the reader polls beside the port; StopThreads writes to it to end the
    // reader's wait.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::tcsetattr(fd, TCSANOW, &saved);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        ReleaseDeviceLock(lock.LockFile);
        return false;
    }
    rt.LockFile = lock.LockFile;
    rt.Fd = fd;
    rt.WakeFd = wake;
    rt.PortNumber = portNumber;
    rt.DevicePath = path;
    rt.SavedLineSettings = std::make_shared<const termios>(saved);
    return true;
}

// Refuses when the port is closed or its threads already run, so threads start at most once per
// open.
bool ConfigurePort(SonarState& state, SensorDevice device) {
    SerialPortRuntime& rt = Runtime(state, device);
    if (rt.Fd < 0 || rt.Running) return false;
    const LineSettings line = LineSettingsFor(state.settings, device);

    termios current{};
    if (::tcgetattr(rt.Fd, &current) != 0) return false;
    const termios t = LineTermios(current, line);
    if (::tcsetattr(rt.Fd, TCSANOW, &t) != 0) return false;
    // tcsetattr succeeds when any change took; the speed at least must hold.
    // (A pseudo-terminal forces 8 data bits and no parity whatever is asked.)
    termios applied{};
    // Only the input speed is compared.
    if (::tcgetattr(rt.Fd, &applied) != 0 || ::cfgetispeed(&applied) != ::cfgetispeed(&t)) return false;

    rt.Running = true;
    // The reader holds pointers to state and rt.Running. ClosePort joins it before the runtime
    // fields are reset.
    rt.Reader = std::thread(RunReader, &state, device, rt.Fd, rt.WakeFd, &rt.Running);
    if (device == SensorDevice::Gps && state.settings.UsePPSBox == 1) {
        InstallWakeSignal();
        // Reset before the thread starts, since an earlier watcher left it true.
        rt.CtsWatcherDone = false;
        rt.CtsWatcher = std::thread(RunCtsWatcher, &state, rt.Fd, &rt.Running, &rt.CtsWatcherDone);
    }
    // DTR is raised only after the threads are running; ReleasePort lowers it again.
    int dtr = TIOCM_DTR;
    ::ioctl(rt.Fd, TIOCMBIS, &dtr);
    return true;
}

void ClosePort(SonarState& state, SensorDevice device) {
    SerialPortRuntime& rt = Runtime(state, device);
    StopThreads(rt);
    ReleasePort(rt, device == SensorDevice::Gps);
}

bool PortIsOpen(const SonarState& state, SensorDevice device) {
    return state.sensors.ports.Devices[size_t(device)].Fd >= 0;
}

void StartSerialPorts(SonarState& state) {
    // Serial sensors are used only in the head run mode; in any other mode nothing is scanned or
    // opened.
    if (state.settings.RunMode != kHeadRunMode) return;
    ScanPorts(state);
    for (SensorDevice d : kDevices) {
        if (!NeedsSerialPort(state.settings, d) || !Runtime(state, d).Available) continue;
        // The setup pause comes before every open, including the first.
        Pause(state);
        OpenAndConfigure(state, d, state.settings.*Keys(d).Port);
    }
    OpenPortlessSources(state);
}

void CloseSerialPorts(SonarState& state) {
    for (SensorDevice d : kDevices) ClosePort(state, d);
    for (const SensorSource* row : SensorSources())
        if (!row->OnSerialPort && row->Close) row->Close(state);
}

ComPortSetup CurrentComPortSetup(const SonarState& state) {
    const Settings& s = state.settings;
    ComPortSetup setup;
    for (SensorDevice d : kDevices) {
        const DeviceKeys& k = Keys(d);
        // Values are copied as stored, even out-of-range ones; ApplyComPortSetup overwrites only
        // the fields whose wanted value is in range.
        setup.Devices[size_t(d)] = {s.*k.Enable, s.*k.Port, s.*k.Speed, s.*k.DataBits, s.*k.Parity, s.*k.StopBits};
    }
    setup.GPSHeadingType = s.GPSHeadingType;
    setup.SVDeviceType = s.SVDeviceType;
    setup.GPSSource = GpsFromGpsd(s) ? 1 : 0;
    setup.GpsdHost = GpsdHostOf(s);
    setup.GpsdPort = GpsdPortOf(s);
    return setup;
}

void ApplyComPortDefaults(ComPortSetup& setup) {
    static constexpr std::array<int, kSensorDeviceCount> kDefaultSpeeds = {0, 3, 2};  // 4800, 38400, 19200
    for (size_t i = 0; i < setup.Devices.size(); ++i) {
        ComPortChoice& c = setup.Devices[i];
        c.Speed = kDefaultSpeeds[i];
        // Indices 3, 2 and 0 mean 8 data bits, no parity and one stop bit, as LineSettingsFor maps
        // them.
        c.DataBits = 3;
        c.Parity = 2;
        c.StopBits = 0;
    }
}

void StoreGpsSource(Settings& settings, const ComPortSetup& setup) {
    if (setup.GPSSource == 1) {
        settings.GPSSource = 1;
        // An empty host falls back to kDefaultGpsdHost.
        settings.GPSDHost = setup.GpsdHost.empty() ? std::string(kDefaultGpsdHost) : setup.GpsdHost;
        settings.GPSDPort = setup.GpsdPort;
    } else if (settings.GPSSource) {
        settings.GPSSource = 0;  // host and port stay for the next time
    }
}

// The order matters. Ports are closed before any setting changes, and enable and port choices are
// stored before ScanPorts, so it assigns ports for the new setup. Line settings are stored only
// for devices that then get a port.
bool ApplyComPortSetup(SonarState& state, const ComPortSetup& wanted) {
    // Entries outside their lists keep what is set now.
    ComPortSetup setup = CurrentComPortSetup(state);
    for (size_t i = 0; i < setup.Devices.size(); ++i) {
        const ComPortChoice& w = wanted.Devices[i];
        ComPortChoice& c = setup.Devices[i];
        // A wanted value of -1 or any other out-of-range number keeps the current one; Speed 6
        // with six speeds, for example, keeps the current index.
        if (ValidIndex(w.Enable, 2)) c.Enable = w.Enable;
        if (ValidIndex(w.Port, kComPortCount)) c.Port = w.Port;
        if (ValidIndex(w.Speed, int(kSpeeds.size()))) c.Speed = w.Speed;
        if (ValidIndex(w.DataBits, 4)) c.DataBits = w.DataBits;
        if (ValidIndex(w.Parity, 3)) c.Parity = w.Parity;
        if (ValidIndex(w.StopBits, 2)) c.StopBits = w.StopBits;
    }
    if (ValidIndex(wanted.GPSHeadingType, 3)) setup.GPSHeadingType = wanted.GPSHeadingType;
    if (ValidIndex(wanted.SVDeviceType, 2)) setup.SVDeviceType = wanted.SVDeviceType;
    // gpsd only where this build can read it.
    if (ValidIndex(wanted.GPSSource, 2) && (wanted.GPSSource == 0 || GpsdSupportBuilt()))
        setup.GPSSource = wanted.GPSSource;
    if (!wanted.GpsdHost.empty()) setup.GpsdHost = wanted.GpsdHost;
    if (wanted.GpsdPort >= 1 && wanted.GpsdPort <= 65535) setup.GpsdPort = wanted.GpsdPort;

    // A GPS read through gpsd leaves its port to the others.
    auto usesPort = [&](size_t i) { return setup.Devices[i].Enable == 1 && !(i == 0 && setup.GPSSource == 1); };
    // The check compares every pair of the three devices. A refusal happens before anything is
    // closed, so a rejected setup leaves the running ports untouched.
    for (size_t i = 0; i < setup.Devices.size(); ++i)
        for (size_t j = i + 1; j < setup.Devices.size(); ++j)
            if (usesPort(i) && usesPort(j) && setup.Devices[i].Port == setup.Devices[j].Port) {
                ShowWarning(state.host, "ComPort Setup", "ComPorts can not be the same.");
                return false;
            }

    CloseSerialPorts(state);
    Pause(state);
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        for (SensorDevice d : kDevices) {
            state.sensors.ports.OffForThisRun[size_t(d)] = false;  // the operator chose now
            state.settings.*Keys(d).Enable = setup.Devices[size_t(d)].Enable;
            state.settings.*Keys(d).Port = setup.Devices[size_t(d)].Port;
        }
        StoreGpsSource(state.settings, setup);
    }
    // ScanPorts runs without the lock, since it probes devices and takes the lock itself.
    ScanPorts(state);
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        state.settings.GPSHeadingType = setup.GPSHeadingType;
    }
    for (SensorDevice d : kDevices) {
        if (!NeedsSerialPort(state.settings, d) || !Runtime(state, d).Available) continue;
        {
            std::lock_guard<std::mutex> guard(state.Lock);
            const ComPortChoice& c = setup.Devices[size_t(d)];
            const DeviceKeys& k = Keys(d);
            // A device that gets no port keeps its previous line settings.
            state.settings.*k.Speed = c.Speed;
            state.settings.*k.DataBits = c.DataBits;
            state.settings.*k.Parity = c.Parity;
            state.settings.*k.StopBits = c.StopBits;
        }
        Pause(state);
        OpenAndConfigure(state, d, state.settings.*Keys(d).Port);
    }
    OpenPortlessSources(state);
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        // The SV device type changes only after the ports have reopened, and the probe is marked
        // inactive under the same lock.
        state.settings.SVDeviceType = setup.SVDeviceType;
        MarkProbeInactive(state);
    }
    return true;
}

}  // namespace varnok
