#pragma once
// Shared pieces of the .QGK tests: a temporary folder, a live state with a
// recognisable ping record, and file helpers.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "core/timing.h"

namespace varnok::testing_qgk {

// A folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnok-qgk-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline void AppendBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& data) {
    to.insert(to.end(), data.begin(), data.end());
}

inline std::vector<std::string> FileNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A per-ping record of `length` bytes that starts like a command ('Q','M','K','D')
// and carries `seed` in a recognisable pattern.
inline void FillPingRecord(SonarState& state, int length, uint8_t seed) {
    auto& record = state.exchange.PingRecord;
    for (int i = 0; i < length; ++i) record[size_t(i)] = uint8_t(seed + i * 7);
    if (length >= 4) {
        record[0] = 'Q';
        record[1] = 'M';
        record[2] = 'K';
        record[3] = 'D';
    }
    state.exchange.PingRecordLength = length;
    state.exchange.RecordFill = length;
}

// A live state whose host records every call and whose UTC clock is fixed.
struct LiveFixture {
    std::unique_ptr<SonarState> state = std::make_unique<SonarState>();
    RecordingHost host;
    UtcTime now{2026, 12, 14, 23, 59, 59, 125};

    explicit LiveFixture(const std::string& startDirectory = "") {
        LoadFactoryValues(*state);
        state->host = host.MakeHost();
        state->timing.UtcNow = [this] { return now; };
        state->recording.recorder.StartDirectory = startDirectory;
        state->settings.RunMode = 0;
        FillPingRecord(*state, 36240, 1);
        UpdateWallClock(*state);
        state->timing.PingStartStamps = 1;  // that update started the one ping exchanged
    }
};

}  // namespace varnok::testing_qgk
