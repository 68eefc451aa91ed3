#pragma once

#include "core/host.h"

class QWidget;

namespace varnok {

// The Host of the operator program. Calls from other threads (the acquisition
// thread holds the state lock) are queued to the UI thread and never wait on it.
Host MakeQtHost(QWidget* mainWindow);

}  // namespace varnok
