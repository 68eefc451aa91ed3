#include <gtest/gtest.h>

#include <QAction>

#include "gui_test_support.h"
#include "engine/commands.h"
#include "ui/main_window.h"
#include "ui/menus.h"
#include "ui/window_fit.h"

namespace varnok {
namespace {

TEST(WindowFit, TheFirstSizeFitsTheScreensFreeArea) {
    const QSize wanted(kMainWindowWidth, kMainWindowHeight);
    struct Case {
        QRect available;  // in scaled pixels
        QSize expected;
    } cases[] = {
        // 2560 x 1440 at QT_SCALE_FACTOR=2 with a 48-pixel panel: 1280 x 696 to use.
        {QRect(0, 24, 1280, 696), QSize(kMainWindowWidth, 696 - kWindowFrameAllowance)},
        {QRect(0, 0, 1920, 1040), wanted},  // room enough: the default size
        {QRect(0, 0, 800, 600), QSize(800 - kWindowFrameAllowance / 4, 600 - kWindowFrameAllowance)},
        {QRect(), wanted},  // no screen known
    };
    for (const Case& c : cases) {
        const QSize got = FirstWindowSize(wanted, c.available);
        EXPECT_EQ(got, c.expected) << c.available.width() << "x" << c.available.height();
        if (!c.available.isEmpty()) {
            // With the title bar the window's bottom, and the logging status, stay on the screen.
            EXPECT_LE(got.height() + kWindowFrameAllowance, c.available.height());
            EXPECT_LE(got.width(), c.available.width());
        }
    }
}

TEST(MainWindow, ExitIsCtrlQ) {
    guitest::GuiRun run;
    run.Start();
    QAction* exit = run.window->menus().Action(cmd::Exit);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(exit->shortcutContext(), Qt::WindowShortcut);
    exit->trigger();
    EXPECT_FALSE(run.window->isVisible());
}

}  // namespace
}  // namespace varnok
