// varnok: the operator program of the multibeam sonar.

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/settings_file.h"
#include "core/sonar_model.h"
#include "core/sonar_state.h"
#include "ui/main_window.h"
#include "ui/qt_host.h"
#include "ui/unix_signals.h"

namespace {

void PrintUsage() {
    std::printf(
        "Usage: varnok [FILE /p | FILE /b | FILE /x]\n"
        "\n"
        "Operator program of the Varnok multibeam imaging and profiling sonar.\n"
        "Settings are read from and written to Varnok.INI in the current directory.\n"
        "\n"
        "  FILE /p     convert the recording FILE to profile points (.S7P) and exit\n"
        "  FILE /b     convert the recording FILE to beams (.S7B) and exit\n"
        "  FILE /x     convert the recording FILE to XTF sidescan (.XTF) and exit\n"
        "  --help      show this text\n"
        "  --version   show the version\n");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("varnok %s\n", VARNOK_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    varnok::QuitOnTerminationSignals();
    auto state = std::make_unique<varnok::SonarState>();
    varnok::LoadFactoryValues(*state);
    varnok::LoadSettingsFile(*state, "");
    varnok::ForceApplyRangeAndFrequency(*state, varnok::CurrentFrequencyKHz(*state));
    varnok::MainWindow window(*state);
    state->host = varnok::MakeQtHost(&window);
    window.show();
    const int status = app.exec();
    varnok::SaveSettingsFile(*state, "");
    return status;
}
