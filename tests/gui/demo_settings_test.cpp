// The demo's settings (run.sh) show the seabed at once, while the factory
// values stay those of a fresh installation.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "gui_test_support.h"
#include "state/sonar_model.h"
#include "test_paths.h"

namespace varnok {
namespace {

// The [Settings] lines run.sh writes into a new demo folder, but the addresses.
std::string DemoSettingsLines() {
    std::ifstream in(std::string(VARNOK_SOURCE_DIR) + "/run.sh");
    std::string line, lines;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("<<INI") != std::string::npos) {
            inside = true;
            continue;
        }
        if (inside && line == "INI") break;
        if (inside && line.rfind("[", 0) != 0 && line.rfind("IPAddress_", 0) != 0) lines += line + "\n";
    }
    return lines;
}

// Pixels of the main image in echo colours: above the table's dark end and
// below the top indices the grid and the labels are drawn in.
long EchoPixels(guitest::GuiRun& run) {
    return run.Locked([](SonarState& s) {
        return long(std::count_if(s.imaging.MainImage.begin(), s.imaging.MainImage.end(),
                                  [](uint8_t v) { return v >= 16 && v < 200; }));
    });
}

TEST(DemoSettings, TheDemoShowsTheSeabedAtOnceAndTheFactoryValuesStay) {
    auto factory = std::make_unique<SonarState>();
    LoadFactoryValues(*factory);
    EXPECT_EQ(factory->settings.DisplayType, 3);  // Profile
    EXPECT_EQ(factory->settings.DisplayGain, 50);
    EXPECT_EQ(factory->settings.Gain, 3);

    const std::string demo = DemoSettingsLines();
    ASSERT_NE(demo.find("DisplayType="), std::string::npos) << demo;
    guitest::GuiRun run(demo, true, 20.0);
    run.Start();
    ASSERT_TRUE(run.WaitForPings(4, 20000));
    QApplication::processEvents();
    // The 20 m seabed across the fan: thousands of echo pixels; the factory
    // start over the same seabed shows next to nothing.
    const long shown = EchoPixels(run);
    guitest::GuiRun plain("", true, 20.0);
    plain.Start();
    ASSERT_TRUE(plain.WaitForPings(4, 20000));
    QApplication::processEvents();
    const long dark = EchoPixels(plain);
    EXPECT_GT(shown, 3000);
    EXPECT_GT(shown, 10 * dark) << "demo " << shown << ", factory " << dark;
}

}  // namespace
}  // namespace varnok
