#pragma once

#include <QMainWindow>

namespace varnok {

struct SonarState;

inline constexpr int kMainWindowWidth = 1034;
inline constexpr int kMainWindowHeight = 778;
inline constexpr const char* kMainWindowTitle = "Varnok Multibeam Sonar";

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(SonarState& state, QWidget* parent = nullptr);

private:
    SonarState& state_;
};

}  // namespace varnok
