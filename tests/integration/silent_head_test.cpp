// A head address where nothing answers: the event log says so once, then at
// a slow interval, instead of staying silent.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/event_log.h"
#include "core/host.h"
#include "engine/acquisition.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "loopback_state.h"

namespace varnok {
namespace {

// A loopback port nothing listens on: bound, never listening, so connections are refused.
struct DeadPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = 0;
    DeadPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~DeadPort() { ::close(fd); }
};

int Count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
}

TEST(SilentHead, NoAnswerIsLoggedOnceThenAtASlowInterval) {
    DeadPort dead;
    ASSERT_NE(dead.port, 0);
    EventLogCapture log;
    std::atomic<double> now{5000.0};
    auto state = std::make_unique<SonarState>();
    state->host = Host{};
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, dead.port);
    state->timing.Clock = [&now] { return now.load(); };
    const std::string said = "[head] no answer from 127.0.0.1:" + std::to_string(dead.port);

    StartAcquisition(*state);
    EXPECT_NE(log.WaitForLine({said}), "");
    // Further attempts (one a second) within the interval add nothing.
    const auto attempts = [&] {
        std::lock_guard<std::mutex> guard(state->Lock);
        return state->link.NoConnectionPhase;
    };
    const int first = attempts();
    while (attempts() < first + 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Count(log.Lines(), said), 1);

    now = now + kNoAnswerLogSeconds;
    EXPECT_NE(log.WaitForLine({said + " for 60 s"}), "");
    StopAcquisition(*state);
    EXPECT_EQ(Count(log.Lines(), said), 2);
}

}  // namespace
}  // namespace varnok
