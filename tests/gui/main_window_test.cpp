#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "ui/main_window.h"

namespace varnok {
namespace {

TEST(MainWindow, OpensWithItsTitleAndFixedSize) {
    int argc = 1;
    char name[] = "gui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    MainWindow window(*state);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QString("Varnok Multibeam Sonar"));
    EXPECT_EQ(window.width(), 1034);
    EXPECT_EQ(window.height(), 778);
}

}  // namespace
}  // namespace varnok
