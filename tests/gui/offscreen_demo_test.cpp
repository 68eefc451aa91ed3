/*
 * Runs the offscreen demo for one second against a temporary settings directory whose free-space
 * test reports a full disk for every request. The test checks that the demo logs the disk-full
 * message instead of raising a modal box, saves its picture, records nothing and returns status 0.
 * Log lines arrive through a callback and are gathered under a mutex. A 60 s single-shot watchdog
 * closes any active modal widget and ends the event loop with status 99, so a blocked run fails
 * instead of hanging.
 */
#include "ui/offscreen_demo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "state/sonar_state.h"
#include "offscreen_application.h"
#include "engine/free_space.h"

namespace varnok {
namespace {

class OffscreenDemoTest : public OffscreenApplicationTest {};

TEST_F(OffscreenDemoTest, NearlyFullDiskIsLoggedAndTheDemoEndsOnTime) {
    char pattern[] = "/tmp/varnok-demo-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the directory it
    // created.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        FILE* f = std::fopen((dir + "/Varnok.INI").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[Settings]\nIPAddress_Sonar1=127.0.0.1\nIPAddress_Output1=127.0.0.1\n", f);
        std::fclose(f);
    }
    auto state = std::make_unique<SonarState>();
    // FreeSpaceTest returns false for every path and size, so every recording attempt meets a full
    // disk.
    state->recording.FreeSpaceTest = [](const std::string&, uint64_t) { return false; };  // the disk is full

    std::mutex linesLock;
    std::vector<std::string> lines;
    OffscreenDemo demo;
    demo.seconds = 1;
    demo.picture = dir + "/window.png";
    demo.settingsDirectory = dir;
    // Each line is appended under linesLock, and the lines are read under the same lock once the
    // demo has returned.
    demo.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.push_back(line);
    };
    // Only a regression gets here: a box waiting for an answer is closed and
    // the loop ended, so the suite does not hang.
    bool modalShown = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            modalShown = true;
            box->close();
        }
        QApplication::exit(99);
    });
    watchdog.start(60000);

    const OffscreenDemoResult result = RunOffscreenDemo(*state, demo);
    watchdog.stop();
    EXPECT_FALSE(modalShown);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.pictureSaved);
    EXPECT_TRUE(result.recording.empty());
    EXPECT_TRUE(std::filesystem::exists(demo.picture));
    std::lock_guard<std::mutex> guard(linesLock);
    bool diskFullLogged = false;
    for (const std::string& line : lines)
        diskFullLogged = diskFullLogged || line == std::string(kDiskFullCaption) + ": " + kDiskFullAtOpenText;
    EXPECT_TRUE(diskFullLogged);
    // The directory is removed only if every ASSERT above passed; an earlier failure returns
    // before this line.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnok
