// A head that answers every command one byte at a time, with the engine's clock
// advanced one second per byte: no ping may come of it, the link must be
// dropped and tried again, and a stop must not wait for the head.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "loopback_state.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

class TricklingHead {
public:
    explicit TricklingHead(std::atomic<double>& clock) : clock_(clock) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TricklingHead() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    uint16_t Port() const { return port_; }
    // Connections on which a command arrived (probes send none).
    int Links() const { return links_; }
    long BytesSent() const { return bytes_; }
    // Stops sending and freezes the engine clock: only a stop request can end a wait now.
    void Freeze() { frozen_ = true; }

private:
    bool Readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

    void Serve() {
        while (!stop_) {
            if (!Readable(listener_, 20)) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ServeLink(fd);
            ::close(fd);
        }
    }

    void ServeLink(int fd) {
        // Wait for the first command; a probe closes without one.
        while (!stop_ && !Readable(fd, 20)) {
        }
        uint8_t command[2048];
        if (stop_ || ::recv(fd, command, sizeof command, MSG_DONTWAIT) <= 0) return;
        ++links_;
        const uint8_t packet[] = {'Q', 'M', 'K', 'U', 0, 0, 0, 0, 0, 0};
        for (size_t i = 0; !stop_; ++i) {
            if (frozen_) {
                // Hold the link open without a byte until the engine closes it.
                if (Readable(fd, 20) && ::recv(fd, command, sizeof command, MSG_DONTWAIT) == 0) return;
                continue;
            }
            if (::send(fd, &packet[i % sizeof packet], 1, MSG_NOSIGNAL) != 1) return;
            ++bytes_;
            clock_ = clock_ + 1.0;
            // The engine closes the link: the next read sees the end.
            if (Readable(fd, 20) && ::recv(fd, command, sizeof command, MSG_DONTWAIT) == 0) return;
        }
    }

    std::atomic<double>& clock_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<int> links_{0};
    std::atomic<long> bytes_{0};
};

template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds guard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TricklingHead, NoPingIsDecodedTheLinkIsRetriedAndStopIsImmediate) {
    std::atomic<double> clock{1000.0};
    TricklingHead head(clock);
    RecordingHost host;
    auto state = std::make_unique<SonarState>();
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, head.Port());
    state->timing.Clock = [&clock] { return clock.load(); };
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    StartAcquisition(*state);
    // Each link gets three bytes (three engine seconds) before the packet's
    // deadline passes and the engine drops it and connects again.
    ASSERT_TRUE(WaitFor([&] { return head.Links() >= 3; }, 30s));
    EXPECT_EQ(state->link.PingsCompleted, 0);
    EXPECT_EQ(state->link.PingsDecoded, 0);
    EXPECT_LE(head.BytesSent(), 4L * head.Links());

    head.Freeze();
    ASSERT_TRUE(WaitFor([&] { return state->link.Receiving == 1; }, 30s));  // waiting on a silent link

    const auto asked = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { StopAcquisition(*state); });
    // With the engine clock frozen no deadline can pass: only the stop request
    // ends the wait. The guard only keeps a regression from hanging the suite.
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("stop_milliseconds", int(took.count()));
    EXPECT_FALSE(state->link.ThreadActive);
    EXPECT_EQ(state->link.Connected, 0);
    EXPECT_EQ(state->link.PingsDecoded, 0);
}

}  // namespace
}  // namespace varnok
