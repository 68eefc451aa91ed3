#pragma once

namespace varnok {

// SIGINT, SIGTERM and SIGHUP close the application through the event loop, so the
// normal exit duties (closing files, writing the settings) still run.
void QuitOnTerminationSignals();

// A termination signal has been taken (also one that came during start-up,
// before the main loop ran).
bool TerminationRequested();

}  // namespace varnok
