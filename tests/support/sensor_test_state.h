#pragma once
// A sonar state for the sensor tests: factory values, a recording host, clocks
// the test sets by hand and a clock setter that only records. No test may ever
// set the real clock.

#include <sys/timex.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "test_paths.h"

namespace varnok::testing_support {

class SensorTestState {
public:
    SensorTestState() : state_(std::make_unique<SonarState>()) {
        SonarState& s = *state_;
        s.host = host.MakeHost();
        LoadFactoryValues(s);
        s.sensors.clock.SetClock = [this](const UtcTime& t) {
            clockSets.push_back(t);
            return setClockResult;
        };
        // The machine's own clock state and rights play no part unless a test says so.
        s.sensors.clock.QueryClock = [this](timex* t) {
            t->status = clockStatus;
            return clockQueryResult;
        };
        s.sensors.clock.MaySetClock = [this] { return maySetClock; };
        s.timing.Clock = [this] { return now; };
        s.timing.UtcNow = [this] { return utcNow; };
    }
    SensorTestState(const SensorTestState&) = delete;
    SensorTestState& operator=(const SensorTestState&) = delete;

    SonarState& operator*() { return *state_; }
    SonarState* operator->() { return state_.get(); }

    RecordingHost host;
    std::vector<UtcTime> clockSets;
    bool setClockResult = true;
    // As adjtimex reports an undisciplined clock; TIME_OK without STA_UNSYNC
    // is one a time service keeps.
    int clockQueryResult = TIME_ERROR;
    int clockStatus = STA_UNSYNC;
    bool maySetClock = true;
    double now = 1000.0;  // monotonic seconds
    UtcTime utcNow;

private:
    std::unique_ptr<SonarState> state_;
};

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// NMEA checksum of the text between '$' and '*'.
inline int NmeaChecksum(std::string_view body) {
    int sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    return sum;
}

// "$" + body + "*HH\r\n".
inline std::string Sentence(std::string_view body) {
    static const char* kHex = "0123456789ABCDEF";
    const int sum = NmeaChecksum(body);
    std::string s = "$";
    s.append(body);
    s.push_back('*');
    s.push_back(kHex[sum >> 4]);
    s.push_back(kHex[sum & 15]);
    s.append("\r\n");
    return s;
}

// The shared test data folder; the environment variable of the same name
// overrides the built-in place (for a worktree outside the project folder).
inline std::string SharedDataDir() {
    const char* override = std::getenv("VARNOK_SHARED_DATA_DIR");
    return override && *override ? std::string(override) : std::string(VARNOK_SHARED_DATA_DIR);
}

inline std::string SharedDataPath(const std::string& relative) { return SharedDataDir() + "/" + relative; }

inline bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

}  // namespace varnok::testing_support
