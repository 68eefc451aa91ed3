#pragma once
// Stopwatches, ping period and rate, lag, output latency, the calibrated delay
// and the wall-clock texts.

namespace varnok {

struct Timing {
    int PingPeriod = 0;  // ms
};

}  // namespace varnok
