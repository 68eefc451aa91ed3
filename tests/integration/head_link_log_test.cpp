/*
 * Checks that acquisition logs the head link going away and coming back, against a head simulator
 * on loopback. Each test starts the simulator on a port the system picks, points a state with
 * factory values at that port, starts acquisition and waits for event log lines. Stopping the
 * simulator must log "lost", and a new simulator on the same port must log "regained" with the
 * time away. The second test puts a socket that listens but never answers in between, which must
 * bring a stall and no regain.
 */
#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "core/event_log.h"
#include "core/host.h"
#include "state/sonar_model.h"
#include "state/sonar_state.h"
#include "engine/acquisition.h"
#include "engine/apply_range_frequency.h"
#include "loopback_state.h"
#include "tools/headsim/simulator.h"

namespace varnok {
namespace {

// Port 0 leaves the choice to the system; the tests read the bound port back through Port() and
// pass it again on restart so the state's address still matches.
std::unique_ptr<headsim::Simulator> StartSimulator(uint16_t port) {
    headsim::Config config;
    config.address = "127.0.0.1";
    config.port = port;
    auto simulator = std::make_unique<headsim::Simulator>(config);
    simulator->Start();
    return simulator;
}

TEST(HeadLinkLog, StoppingAndRestartingTheSimulatorLogsLostThenRegained) {
    EventLogCapture log;
    auto simulator = StartSimulator(0);
    const uint16_t port = simulator->Port();
    const std::string address = "127.0.0.1:" + std::to_string(port);

    RecordingHost host;
    auto state = std::make_unique<SonarState>();
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.OverlappedIO = 0;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));

    StartAcquisition(*state);
    EXPECT_NE(log.WaitForLine({"[head] connected " + address}), "");

    simulator->Stop();
    simulator.reset();
    EXPECT_NE(log.WaitForLine({"[head] lost " + address}), "");

    simulator = StartSimulator(port);
    // The regained line carries how long the head was away, between "after" and "s away".
    const std::string regained = log.WaitForLine({"[head] regained " + address + " after", "s away"});
    EXPECT_NE(regained, "");

    StopAcquisition(*state);
    simulator->Stop();
    EXPECT_NE(log.WaitForLine({"[acquisition] stopped"}), "");

    // In that order, and each once.
    int lost = 0, regainedCount = 0;
    // Set at the regain line: true only if exactly one loss came before it, so a regain logged
    // before the loss gives false.
    bool lostFirst = false;
    for (const std::string& line : log.Lines()) {
        if (line.find("[head] lost") != std::string::npos) ++lost;
        if (line.find("[head] regained") != std::string::npos) {
            lostFirst = lost == 1;
            ++regainedCount;
        }
    }
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(regainedCount, 1);
    EXPECT_TRUE(lostFirst);
}


// A head that takes the connection into its backlog but sends nothing is not
// back: "regained" waits for its first ping.
TEST(HeadLinkLog, AConnectionWithoutAPingIsNoRegain) {
    EventLogCapture log;
    auto simulator = StartSimulator(0);
    const uint16_t port = simulator->Port();
    const std::string address = "127.0.0.1:" + std::to_string(port);

    RecordingHost host;
    auto state = std::make_unique<SonarState>();
    state->host = host.MakeHost();
    LoadFactoryValues(*state);
    testing_loopback::UseLoopback(*state, port);
    state->settings.OverlappedIO = 0;
    ForceApplyRangeAndFrequency(*state, float(state->settings.Frequency));
    StartAcquisition(*state);
    EXPECT_NE(log.WaitForLine({"[head] connected " + address}), "");
    simulator->Stop();
    simulator.reset();
    EXPECT_NE(log.WaitForLine({"[head] lost " + address}), "");

    // A frozen head: it listens, never accepts and never answers.
    const int frozen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(frozen, 0);
    const int yes = 1;
    ::setsockopt(frozen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(frozen, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    // The kernel completes the client's connect from the backlog without accept, so the link holds
    // a connection that never sends a ping.
    ASSERT_EQ(::listen(frozen, 4), 0);
    // The link gives up on the silent connection after its receive wait.
    EXPECT_NE(log.WaitForLine({"[acquisition] stalled"}), "");
    ::close(frozen);
    // Read after the stall, so a regain from the silent connection would already be logged.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("regained"), std::string::npos) << line;

    simulator = StartSimulator(port);
    EXPECT_NE(log.WaitForLine({"[head] regained " + address + " after", "s away"}), "");
    StopAcquisition(*state);
    simulator->Stop();
}

}  // namespace
}  // namespace varnok
