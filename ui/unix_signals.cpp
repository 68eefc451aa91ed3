#include "ui/unix_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/event_log.h"
#include "ui/qt_host.h"

namespace varnok {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

}  // namespace

bool TerminationRequested() { return ProgramClosing(); }

void QuitOnTerminationSignals() {
    if (signalPipe[0] >= 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = read(signalPipe[0], &byte, 1);
        const char* name = byte == SIGINT ? "SIGINT (Ctrl-C)" : byte == SIGHUP ? "SIGHUP" : "SIGTERM";
        LogEvent("program", std::string(name) + " received: closing recordings and output files");
        // A box open now, or one the close would open, must not hold the exit.
        MarkProgramClosing();
        EndModalDialogs();
        // Before the main loop runs quit() does nothing; the program asks
        // TerminationRequested() before it enters the loop.
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a session's end: the same orderly close.
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace varnok
