// The command lines: the operator program's start-up text ("FILE /p" and
// alike) and the head simulator's options. The input is split at NUL bytes
// into arguments; the first byte picks the parser. Nothing may crash, and the
// simulator must never accept an address outside loopback unless told so
// with --address.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/batch_conversion.h"
#include "engine/playback.h"
#include "tools/headsim/options.h"

namespace {

using namespace varnok;

SonarState& State() {
    static std::unique_ptr<SonarState> state = [] {
        auto s = std::make_unique<SonarState>();
        LoadFactoryValues(*s);
        s->recording.FreeSpaceTest = [](const std::string&, uint64_t) { return true; };
        return s;
    }();
    return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        std::vector<std::string> args;
        size_t start = 0;
        while (start <= rest.size()) {
            const size_t end = std::min(rest.find('\0', start), rest.size());
            args.emplace_back(rest.substr(start, end - start));
            start = end + 1;
        }
        headsim::Options options;
        std::string error;
        const bool ok = headsim::ParseOptions(args, options, error);
        if (!ok && error.empty()) std::abort();
        bool addressGiven = false;
        for (const std::string& a : args) addressGiven = addressGiven || a.rfind("--address", 0) == 0;
        if (ok && !addressGiven && options.config.address.rfind("127.", 0) != 0) std::abort();
        return 0;
    }
    SonarState& state = State();
    LoadFactoryValues(state);
    HandleCommandLine(state, rest.substr(0, rest.find('\0')));
    CloseConversionOutputs(state);
    ClosePlayback(state);
    return 0;
}
