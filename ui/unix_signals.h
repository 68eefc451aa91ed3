#pragma once

namespace varnok {

// SIGINT and SIGTERM close the application through the event loop, so the
// normal exit duties (closing files, writing the settings) still run.
void QuitOnTerminationSignals();

}  // namespace varnok
