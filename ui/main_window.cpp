#include "ui/main_window.h"

#include "core/sonar_state.h"

namespace varnok {

MainWindow::MainWindow(SonarState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    setWindowTitle(kMainWindowTitle);
    setFixedSize(kMainWindowWidth, kMainWindowHeight);
}

}  // namespace varnok
