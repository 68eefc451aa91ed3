#include "engine/gpsd_source.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#ifdef VARNOK_HAVE_LIBGPS
#include <gps.h>
#endif

#include "core/event_log.h"
#include "state/sonar_state.h"
#include "sensors/nmea.h"

namespace varnok {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kIdleWaitMs = 2000;
// Far longer than any sentence; a longer line arrives cut and is dropped.
constexpr size_t kLineCapacity = 1024;

std::string Endpoint(const std::string& host, int port) { return host + ":" + std::to_string(port); }

const char* LinkText(GpsdLink link) {
    switch (link) {
        case GpsdLink::Connecting: return "connecting";
        case GpsdLink::Connected: return "connected";
        case GpsdLink::Lost: return "lost";
        case GpsdLink::Off: break;
    }
    return "closed";
}

void StopClient(GpsdRuntime& rt) {
    rt.Running = false;
    if (rt.WakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(rt.WakeFd, &one, sizeof one);
    }
    if (rt.Client.joinable()) rt.Client.join();
    if (rt.WakeFd >= 0) ::close(rt.WakeFd);
    rt.WakeFd = -1;
}

#ifdef VARNOK_HAVE_LIBGPS

// Changes the link state under the lock; each change is worth a line in the
// event log, and the GPS Clock Diagnostics window shows the newest.
void SetLink(SonarState& state, GpsdLink link) {
    std::lock_guard<std::mutex> guard(state.Lock);
    GpsdRuntime& rt = state.sensors.gpsd;
    if (link == GpsdLink::Connected) ++rt.Connections;
    if (link == GpsdLink::Lost) ++rt.Losses;
    rt.Link = link;
    const bool changed = rt.Status != Endpoint(rt.Host, rt.Port) + " - " + LinkText(link);
    rt.Status = Endpoint(rt.Host, rt.Port) + " - " + LinkText(link);
    if (changed) LogEvent("gpsd", rt.Status);
    RequestRepaint(state.host, RepaintArea::InformationWindows);
}

// Waits `ms` or until the source is closed; false when it was closed.
bool Pause(SonarState& state, int wakeFd, const std::atomic<bool>& running) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        delay = state.sensors.gpsd.RetryDelay;
    }
    pollfd wake{wakeFd, POLLIN, 0};
    ::poll(&wake, 1, int(delay.count()));
    return running.load();
}

// libgps connects with a blocking connect, which can hang for minutes on a host
// that does not answer; the close would wait as long. This connect can be cut
// short, so libgps is only asked once gpsd is known to answer.
bool GpsdAnswers(const std::string& host, int port, int wakeFd) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    for (addrinfo* a = found; a && !answered; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd fds[2] = {{s, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, kConnectTimeoutMs) > 0 && fds[1].revents == 0 && (fds[0].revents & POLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                answered = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::close(s);
    }
    ::freeaddrinfo(found);
    return answered;
}

// Reads until gpsd goes away or the source is closed. Silence is no loss: the
// GPS age shows a receiver that stopped talking, as it does on a serial port.
void ReadUntilLost(SonarState& state, gps_data_t& data, int wakeFd, const std::atomic<bool>& running) {
    std::vector<std::string> lines;
    char line[kLineCapacity];
    while (running.load()) {
        pollfd fds[2] = {{data.gps_fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kIdleWaitMs);
        if (ready < 0 && errno != EINTR) return;
        if (!running.load() || fds[1].revents != 0) return;
        if (ready <= 0) continue;
        lines.clear();
        bool lost = false;
        for (;;) {
            const int n = ::gps_read(&data, line, int(sizeof line));
            if (n < 0) {
                lost = true;  // closed by gpsd, or a line too long for libgps
                break;
            }
            if (n == 0) break;  // nothing complete left
            lines.emplace_back(line);
        }
        if (!lines.empty()) {
            std::lock_guard<std::mutex> guard(state.Lock);
            for (const std::string& l : lines) HandleGpsdLine(state, l);
        }
        if (lost) return;
    }
}

void RunClient(SonarState* state, std::string host, int port, int wakeFd, const std::atomic<bool>* running) {
    const std::string service = std::to_string(port);
    while (running->load()) {
        if (!GpsdAnswers(host, port, wakeFd)) {
            if (!Pause(*state, wakeFd, *running)) break;
            continue;
        }
        gps_data_t data{};
        if (::gps_open(host.c_str(), service.c_str(), &data) != 0) {
            if (!Pause(*state, wakeFd, *running)) break;
            continue;
        }
        // The reads below must come back when nothing complete is waiting.
        const int flags = ::fcntl(data.gps_fd, F_GETFL);
        if (flags >= 0) ::fcntl(data.gps_fd, F_SETFL, flags | O_NONBLOCK);
        // The receiver's own sentences: the NMEA parser reads them as from the port.
        if (::gps_stream(&data, WATCH_ENABLE | WATCH_NMEA, nullptr) != 0) {
            ::gps_close(&data);
            if (!Pause(*state, wakeFd, *running)) break;
            continue;
        }
        SetLink(*state, GpsdLink::Connected);
        ReadUntilLost(*state, data, wakeFd, *running);
        ::gps_close(&data);
        if (!running->load()) break;
        SetLink(*state, GpsdLink::Lost);
        if (!Pause(*state, wakeFd, *running)) break;
    }
}

#endif  // VARNOK_HAVE_LIBGPS

}  // namespace

GpsdRuntime::~GpsdRuntime() { StopClient(*this); }

bool GpsdSupportBuilt() {
#ifdef VARNOK_HAVE_LIBGPS
    return true;
#else
    return false;
#endif
}

std::string GpsdHostOf(const Settings& settings) {
    return settings.GPSDHost && !settings.GPSDHost->empty() ? *settings.GPSDHost : std::string(kDefaultGpsdHost);
}

int GpsdPortOf(const Settings& settings) {
    const int port = settings.GPSDPort.value_or(kDefaultGpsdPort);
    return port >= 1 && port <= 65535 ? port : kDefaultGpsdPort;
}

bool OpenGpsdSource(SonarState& state) {
    CloseGpsdSource(state);
    GpsdRuntime& rt = state.sensors.gpsd;
    std::string host;
    int port;
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        host = GpsdHostOf(state.settings);
        port = GpsdPortOf(state.settings);
        rt.Host = host;
        rt.Port = port;
        rt.Connections = 0;
        rt.Losses = 0;
        rt.Link = GpsdLink::Off;
        rt.Status.clear();
    }
#ifdef VARNOK_HAVE_LIBGPS
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return false;
    {
        std::lock_guard<std::mutex> guard(state.Lock);
        rt.Link = GpsdLink::Connecting;
        rt.Status = Endpoint(host, port) + " - " + LinkText(rt.Link);
        RequestRepaint(state.host, RepaintArea::InformationWindows);
    }
    rt.WakeFd = wake;
    rt.Running = true;
    rt.Client = std::thread(RunClient, &state, host, port, wake, &rt.Running);
    return true;
#else
    return false;
#endif
}

void CloseGpsdSource(SonarState& state) {
    GpsdRuntime& rt = state.sensors.gpsd;
    const bool wasOpen = rt.Client.joinable();
    StopClient(rt);
    if (!wasOpen) return;
    std::lock_guard<std::mutex> guard(state.Lock);
    rt.Link = GpsdLink::Off;
    rt.Status.clear();
    RequestRepaint(state.host, RepaintArea::InformationWindows);
}

bool GpsdSourceOpen(const SonarState& state) { return state.sensors.gpsd.Client.joinable(); }

void HandleGpsdLine(SonarState& state, std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // gpsd's own reports (VERSION, DEVICES, WATCH) are JSON; only sentences count.
    if (line.empty() || line.front() != '$' || line.size() >= kLineCapacity - 1) return;
    std::string bytes(line);
    bytes.append("\r\n");
    GpsByteHandler(state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string GpsdStatusText(const SonarState& state) {
    if (!GpsFromGpsd(state.settings)) return {};
    const std::string endpoint = Endpoint(GpsdHostOf(state.settings), GpsdPortOf(state.settings));
    if (!GpsdSupportBuilt()) return endpoint + " - not built in";
    const GpsdRuntime& rt = state.sensors.gpsd;
    if (rt.Link == GpsdLink::Off || rt.Status.empty()) return endpoint + " - " + LinkText(GpsdLink::Off);
    return rt.Status;
}

GpsClockDiagnostics GpsClockWindowDiagnostics(const SonarState& state) {
    GpsClockDiagnostics d = MakeGpsClockDiagnostics(state);
    d.GpsSource = GpsdStatusText(state);
    return d;
}

}  // namespace varnok
