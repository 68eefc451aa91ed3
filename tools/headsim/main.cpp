// varnok-headsim: the simulated sonar head.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <random>

#include "tools/headsim/options.h"

int main(int argc, char** argv) {
    using namespace varnok::headsim;
    Options options;
    std::string error;
    // With reportErrors true the parser prints its own messages, so a failure only passes on the
    // status it set; --help and --version return true with help set.
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error, true)) return options.status;
    if (options.help) return 0;
    // A seed from --seed or from a scenario is kept; otherwise a random one is drawn and printed
    // below so the run can be repeated.
    if (!options.seedGiven) options.config.head.seed = std::random_device{}();
    if (options.verbose)
        options.config.log = [](const std::string& text) { std::cerr << "varnok-headsim: " << text << "\n"; };

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created later inherit this mask, so it must be set before the simulator starts;
    // SIGINT and SIGTERM then reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Simulator simulator(options.config);
    uint16_t port = 0;
    try {
        port = simulator.Start();
    } catch (const std::exception& e) {
        std::cerr << "varnok-headsim: " << e.what() << "\n";
        return 1;
    }
    std::cout << "varnok-headsim listening on " << options.config.address << ":" << port << " (seed "
              << options.config.head.seed << ")" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    simulator.Stop();
    // The traffic counts are read after Stop, when no connection can change them.
    const Traffic t = simulator.GetTraffic();
    std::cout << "varnok-headsim stopped: " << t.connections << " connections, " << t.commands.size()
              << " commands, " << t.packetsSent << " packets" << std::endl;
    return 0;
}
