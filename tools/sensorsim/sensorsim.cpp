/*
 * Formats what a vessel's GPS, motion sensor and sound-velocity probe send, and feeds it in real
 * time through three pseudo-terminals. The free functions turn the vessel options and a time into
 * text: PositionAfter asks the scenario for the track position, NmeaBurst, Tss1Message and
 * ProbeLine build the lines, and UtcFromUnixMilliseconds supplies the NMEA date and time.
 * SensorSimulator owns the three terminals and one thread running Run, which schedules each stream
 * at its own rate. The newest GPS position is the one value shared with other threads, under
 * mutex_.
 */
#include "tools/sensorsim/sensorsim.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace varnok::sensorsim {
namespace {

// Output longer than 255 characters is cut off by snprintf.
std::string Printf(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string TimeField(const UtcClock& t) {
    // Gives hhmmss.ss with the milliseconds truncated to hundredths: 12:03:07.456 gives
    // "120307.45".
    return Printf("%02d%02d%02d.%02d", t.Hour, t.Minute, t.Second, t.Millisecond / 10);
}

}  // namespace

LatLon PositionAfter(const VesselOptions& v, double seconds) {
    // Only the track comes from v; the rest of the scenario stays at its defaults, and only the
    // pose's east and north are used.
    scenario::Scenario s;
    s.track = {v.Latitude, v.Longitude, v.Heading, v.SpeedKnots};
    const scenario::Pose pose = scenario::PoseAt(s, seconds);
    const scenario::LatLon p = scenario::ToLatLon(s.track, pose.East, pose.North);
    return {p.Latitude, p.Longitude};
}

void TakeScenario(VesselOptions& v, const scenario::Scenario& s) {
    v.Latitude = s.track.Latitude;
    v.Longitude = s.track.Longitude;
    v.Heading = s.track.Heading;
    v.SpeedKnots = s.track.SpeedKnots;
    v.Motion = s.motion;
    v.StartUnixSeconds = s.StartUnixSeconds;
}

std::string NmeaSentence(const std::string& body) {
    uint8_t sum = 0;
    // XOR of every body byte, the part between '$' and '*'; a body "A" gives 0x41 and so "*41".
    for (char c : body) sum ^= uint8_t(c);
    return "$" + body + Printf("*%02X\r\n", unsigned(sum));
}

namespace {

// The hemisphere letter carries the sign and the digits the magnitude: latitude 59.9 gives 59
// degrees and 54.00000 minutes, "5954.00000,N"; longitude -10.7 gives "01042.00000,W".
std::string Angle(double value, int degreeDigits, char positive, char negative) {
    const double a = std::fabs(value);
    int degrees = int(a);
    double minutes = (a - degrees) * 60.0;
    // Round to the five decimals sent, carrying into the degrees.
    minutes = std::round(minutes * 100000.0) / 100000.0;
    // Rounding can reach 60: 10.9999999999 degrees has 59.999999994 minutes, which rounds to
    // 60.00000 and becomes 11 degrees 0 minutes, "01100.00000" as a longitude.
    if (minutes >= 60.0) {
        minutes -= 60.0;
        ++degrees;
    }
    const std::string number = degreeDigits == 2 ? Printf("%02d%08.5f", degrees, minutes)
                                                 : Printf("%03d%08.5f", degrees, minutes);
    return number + "," + (value < 0 ? negative : positive);
}

}  // namespace

std::string NmeaLatitude(double latitude) { return Angle(latitude, 2, 'N', 'S'); }
std::string NmeaLongitude(double longitude) { return Angle(longitude, 3, 'E', 'W'); }

UtcClock UtcFromUnixMilliseconds(int64_t ms) {
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Turns the split into a floor for times before 1970: ms -1 gives days -1 and rest 86399999,
    // that is 23:59:59.999 of the day before.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    UtcClock t;
    t.Day = int(doy - (153 * mp + 2) / 5 + 1);
    t.Month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began the calendar year before,
    // hence the +1.
    t.Year = int(yoe + era * 400 + (t.Month <= 2));
    t.Hour = int(rest / 3600000);
    t.Minute = int(rest / 60000 % 60);
    t.Second = int(rest / 1000 % 60);
    t.Millisecond = int(rest % 1000);
    return t;
}

std::string NmeaBurst(const VesselOptions& v, double seconds, const UtcClock& utc) {
    // Every sentence of one burst shares this position, time and date; the time and date come from
    // utc, the position from the scenario time `seconds`.
    const LatLon p = PositionAfter(v, seconds);
    const std::string time = TimeField(utc);
    const std::string lat = NmeaLatitude(p.Latitude), lon = NmeaLongitude(p.Longitude);
    const std::string date = Printf("%02d%02d%02d", utc.Day, utc.Month, utc.Year % 100);
    std::string out;
    // GGA takes fix quality, a two-digit satellite count and HDOP from the options; the other
    // numeric fields are constant.
    out += NmeaSentence("GPGGA," + time + "," + lat + "," + lon + Printf(",%d,%02d,%.1f,12.3,M,40.1,M,,", v.FixQuality,
                                                                         v.Satellites, v.Hdop));
    out += NmeaSentence("GPGLL," + lat + "," + lon + "," + time + ",A,A");
    out += NmeaSentence("GPRMC," + time + ",A," + lat + "," + lon + Printf(",%.2f,%.2f,", v.SpeedKnots, v.Heading) +
                        date + ",,,A");
    // Heading doubles as course over ground here and in RMC; km/h is knots × 1.852.
    out += NmeaSentence(Printf("GPVTG,%.2f,T,,M,%.2f,N,%.2f,K,A", v.Heading, v.SpeedKnots, v.SpeedKnots * 1.852));
    out += NmeaSentence(Printf("GPHDT,%.2f,T", v.Heading));
    out += NmeaSentence("GPZDA," + time + Printf(",%02d,%02d,%04d,00,00", utc.Day, utc.Month, utc.Year));
    return out;
}

std::string Tss1Message(double heave, char status, double roll, double pitch) {
    // Hundredths with a sign and four digits, magnitude capped at 9999: heave 0.4 m gives "+0040",
    // roll -3 gives "-0300", 120 degrees gives "+9999".
    auto field = [](double value) {
        const long v = std::lround(value * 100.0);
        const long clamped = std::labs(v) > 9999 ? 9999 : std::labs(v);
        return Printf("%c%04ld", v < 0 ? '-' : '+', clamped);
    };
    // Horizontal and vertical accelerations are not used by the program; fixed values.
    return ":00A4BC " + field(heave) + std::string(1, status) + field(roll) + " " + field(pitch) + "\r\n";
}

void MotionAt(const VesselOptions& v, double seconds, double& heave, double& roll, double& pitch) {
    scenario::MotionAt(v.Motion, seconds, heave, roll, pitch);
}

std::string ProbeLine(const VesselOptions& v) {
    // The velocity is the last field of an SBE 37 line; the fields before it are constant.
    if (v.ProbeType == 1)
        return Printf("# 12.3456,  4.12345,   10.123, %8.3f\r\n", v.SoundVelocity);
    // In feet 1500 m/s becomes 1500 / 0.3048, " 4921.3 12.1"; in metres it is " 1500.00 12.1".
    if (v.ProbeFeet) return Printf(" %6.1f 12.1\r\n", v.SoundVelocity / 0.3048);
    return Printf(" %7.2f 12.1\r\n", v.SoundVelocity);
}

PseudoTerminal::PseudoTerminal() {
    // The master is non-blocking, so Write cannot stall the feed thread when nobody reads the
    // slave.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return;
    char name[128] = {};
    // On any failure master_ goes back to -1, so Ready stays false and the destructor has nothing
    // to close.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A failed slave open leaves master_ open but Ready false; the destructor closes it.
    if (slave_ < 0) return;
    termios t{};
    // Raw mode turns off echo and line processing so the bytes reach the reader as written.
    if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::Write(const std::string& bytes) {
    if (master_ < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        // A full buffer makes the non-blocking write fail, which ends the loop and drops the rest
        // of the message; partial writes continue from `done`.
        if (n <= 0) return;
        done += size_t(n);
    }
}

// last_ starts at the start position, so LastPosition has an answer before the first burst.
SensorSimulator::SensorSimulator(VesselOptions options) : options_(options), last_{options.Latitude, options.Longitude} {}

// Stops and joins the thread before the terminals and options it uses are destroyed.
SensorSimulator::~SensorSimulator() { Stop(); }

void SensorSimulator::Start() {
    // exchange makes a second Start while running a no-op.
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { Run(); });
}

void SensorSimulator::Stop() {
    running_ = false;
    // Run checks running_ every 2 ms, so the join waits about one pass of its loop.
    if (thread_.joinable()) thread_.join();
}

LatLon SensorSimulator::LastPosition() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_;
}

void SensorSimulator::Run() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Scenario time runs from the shared start position, so the head simulator
    // sees the same vessel at the same moment.
    const double unixStart = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Scenario seconds since the shared start: with StartUnixSeconds 30 s ago, t begins near 30;
    // unset, t begins at 0 when Run starts.
    const double since = options_.StartUnixSeconds ? unixStart - *options_.StartUnixSeconds : 0.0;
    // A rate of zero or less gives a 1e9 s period: one message at start, then none in any
    // practical run.
    auto period = [](double hz) { return hz > 0.0 ? 1.0 / hz : 1e9; };
    const double nmeaPeriod = period(options_.NmeaRateHz), motionPeriod = period(options_.MotionRateHz),
                 probePeriod = period(options_.ProbeRateHz);
    double nextNmea = 0.0, nextMotion = 0.0, nextProbe = 0.0;
    while (running_) {
        const double run = std::chrono::duration<double>(Clock::now() - start).count();
        const double t = run + since;
        // nextNmea and nextProbe advance a whole period each time, so after a stall the missed
        // messages go out one per pass until the schedule catches up; the motion stream skips
        // ahead instead.
        if (run >= nextNmea) {
            const auto now = std::chrono::system_clock::now();
            const int64_t ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
            // The date and time are the wall clock at sending, while the position follows t.
            gps_.Write(NmeaBurst(options_, t, UtcFromUnixMilliseconds(ms)));
            {
                // Guarded because LastPosition reads last_ from other threads.
                std::lock_guard<std::mutex> guard(mutex_);
                last_ = PositionAfter(options_, t);
            }
            nextNmea += nmeaPeriod;
        }
        if (run >= nextMotion) {
            double heave, roll, pitch;
            MotionAt(options_, t, heave, roll, pitch);
            mru_.Write(Tss1Message(heave, 'G', roll, pitch));
            nextMotion += motionPeriod;
            if (nextMotion < run) nextMotion = run + motionPeriod;  // fell behind: no burst
        }
        if (run >= nextProbe) {
            sv_.Write(ProbeLine(options_));
            nextProbe += probePeriod;
        }
        // The 2 ms sleep bounds the timing error of every stream; the default 50 Hz motion has 20
        // ms between messages.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace varnok::sensorsim
