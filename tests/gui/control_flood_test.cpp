// A flood of datagrams on the output socket of a running window: refused ones
// cost no settings write and share one log line, a datagram that is no
// command changes nothing, and only a command that changes a setting is saved.

#include <sys/ioctl.h>
#include <sys/stat.h>

#include "core/event_log.h"
#include "engine/udp_output.h"
#include "formats/control_datagram.h"
#include "gui_test_support.h"
#include "tests/integration/loopback_socket.h"

namespace varnok {
namespace {

using guitest::GuiRun;
using guitest::WaitUntil;
using testing_udp::LoopbackSocket;

ino_t SettingsInode(const GuiRun& run) {
    struct stat info {};
    return ::stat((run.dir + "/Varnok.INI").c_str(), &info) == 0 ? info.st_ino : 0;
}

// Every datagram sent to the window has been read by it.
bool Drained(GuiRun& run) {
    const int fd = run.Locked([](SonarState& s) { return UdpChannelFd(s); });
    int waiting = -1;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

int LinesWith(const EventLogCapture& log, const std::string& part) {
    int n = 0;
    for (const std::string& line : log.Lines()) n += line.find(part) != std::string::npos;
    return n;
}

TEST(ControlFlood, TenThousandRefusedDatagramsWriteNothingAndLogOneLine) {
    LoopbackSocket receiver;
    ASSERT_TRUE(receiver.Bound());
    GuiRun run("RemotePort_Output1=" + std::to_string(receiver.Port()) + "\n");
    run.Start();
    QApplication::processEvents();
    EventLogCapture log;
    // A still clock: the whole flood falls in one interval of the refusal log.
    run.Locked([](SonarState& s) {
        s.timing.Clock = [] { return 5000.0; };
        return 0;
    });
    const uint16_t channel = run.Locked([](SonarState& s) { return LoopbackSocket::LocalPort(UdpChannelFd(s)); });
    const int gain = run.Locked([](SonarState& s) { return s.settings.DisplayGain; });
    ASSERT_NE(gain, 66);
    const ino_t before = SettingsInode(run);
    ASSERT_NE(before, 0u);

    LoopbackSocket stranger("127.0.0.2");
    ASSERT_TRUE(stranger.Bound());
    std::vector<uint8_t> command(48, 0);
    command[control::ControlEnable] = 1;
    command[control::DisplayGain] = 66;
    // In bursts the socket holds, each read by the window before the next.
    for (int sent = 0; sent < 10000;) {
        for (int i = 0; i < 100; ++i, ++sent) ASSERT_TRUE(stranger.SendTo(channel, command));
        ASSERT_TRUE(WaitUntil([&] { return Drained(run); }, 20000));
    }
    LoopbackSocket allowed;
    ASSERT_TRUE(allowed.SendTo(channel, {1}));
    ASSERT_TRUE(WaitUntil([&] { return Drained(run); }, 20000));
    QApplication::processEvents();

    EXPECT_EQ(SettingsInode(run), before) << "the settings file was written";
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.controlLog.RefusedSinceLine; }), 9999);
    EXPECT_EQ(LinesWith(log, "refused datagram"), 1);
    DatagramPeer destination;
    run.Locked([&](SonarState& s) { return OutputDestination(s, destination); });
    EXPECT_EQ(destination.Port, receiver.Port()) << "the one-byte datagram took the output";
    EXPECT_EQ(run.Locked([](SonarState& s) { return s.settings.DisplayGain; }), gain);

    // The same command from the allowed host changes the display gain: one save.
    ASSERT_TRUE(allowed.SendTo(channel, command));
    ASSERT_TRUE(WaitUntil([&] { return run.Locked([](SonarState& s) { return s.settings.DisplayGain; }) == 66; },
                          20000));
    QApplication::processEvents();
    EXPECT_NE(SettingsInode(run), before);
    EXPECT_NE(run.SettingsText().find("DisplayGain=66"), std::string::npos);
}

}  // namespace
}  // namespace varnok
