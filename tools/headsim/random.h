#pragma once
// A small seeded generator with a fixed algorithm, so a seed gives the same
// bytes on every machine and library version.

#include <cmath>
#include <cstdint>

namespace varnok::headsim {

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}

    // SplitMix64.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double Uniform() { return double(Next() >> 11) * 0x1.0p-53; }

    // Standard normal (Box-Muller, both values used).
    double Gaussian() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u = Uniform();
        while (u <= 0.0) u = Uniform();
        const double v = Uniform();
        const double m = std::sqrt(-2.0 * std::log(u));
        spare_ = m * std::sin(2.0 * 3.141592653589793 * v);
        haveSpare_ = true;
        return m * std::cos(2.0 * 3.141592653589793 * v);
    }

private:
    uint64_t state_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

// Seed of one ping: the run's seed mixed with the ping's number.
inline uint64_t PingSeed(uint64_t seed, uint64_t pingIndex) {
    Random r(seed ^ (pingIndex * 0xD1B54A32D192ED03ull));
    return r.Next();
}

}  // namespace varnok::headsim
