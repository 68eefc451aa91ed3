/*
 * Turns one commanded ping into simulated head output: a scene of seabed scatterers, point targets
 * and noise becomes complex element samples, which are quantized into sample-data bytes and split
 * into packets. BuildPingPackets settles the settings, then SynthesizePing derives a per-ping
 * seed, lets the reported identity drift a little and quantizes the samples from
 * SynthesizeElementSamples. SynthesizeElementSamples fills one Synthesis whose Add method
 * accumulates every echo into a buffer shared by reference. PacketsPerPing fixes the packet count
 * and BuildPacket slices the byte buffer, with packet 0 also carrying the ping header. All
 * randomness comes from the model seed and the ping index, so the same pair reproduces the same
 * ping.
 */
#include "tools/headsim/ping.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <numbers>

#include "core/byte_order.h"
#include "tools/headsim/random.h"

namespace varnok::headsim {
namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;

// Seabed echo amplitude at 1 m, 16-bit counts per square root of radian of
// seabed: puts a flat seabed at 20 m about 1000 counts above the noise.
constexpr double kSeabedLevel = 40000.0;
// Point target of 0 dB: amplitude in counts at 1 m.
constexpr double kTargetLevel = 200000.0;
// Seabed scatterers are spread over ±85°, so each of n scatterers owns a slice of 170°/n.
constexpr double kMaxSeabedAngle = 85.0 * kDegrees;
// Amplifier gains (LNA + PGA, dB) at which counts are as stated above.
constexpr int kReferenceAmplifierDb = 54;

// Transmit beam across track: flat over the 120° sector, closing by 80°.
double TransmitPattern(double theta) {
    // Below 60° the gain is 1. Between 60° and 80° a raised cosine falls to 0, so at 70° x = 0.5
    // and the gain is 0.5.
    const double a = std::fabs(theta);
    if (a <= 60.0 * kDegrees) return 1.0;
    if (a >= 80.0 * kDegrees) return 0.0;
    const double x = (a - 60.0 * kDegrees) / (20.0 * kDegrees);
    return 0.5 * (1.0 + std::cos(std::numbers::pi * x));
}

// The time-varying gain the head applies to format 10 data: spreading and the
// commanded absorption from the start gain on, at most 60 dB.
double HeadTvg(const PingSettings& s, double range) {
    // Example: gainDb 18, range 20 m, absorption 0.01 dB/m gives 0 + 26.02 + 0.4 = 26.42 dB, an
    // amplitude factor of about 21. Ranges under 1 m count as 1 m so the log term never goes
    // negative, and the 60 dB cap limits the factor to 1000.
    const double gain = std::clamp(s.gainDb, -40, 60);
    const double db = (gain - 18) + 20.0 * std::log10(std::max(range, 1.0)) + 2.0 * s.absorptionOneWay * range;
    return std::pow(10.0, 0.05 * std::min(db, 60.0));
}

// Parameters shared by every echo of one ping. `acc` refers to the caller's buffer laid out
// [sample * kChannelCount + channel], which is why the const Add can still write samples.
struct Synthesis {
    int points;
    double dr;        // metres per sample
    double offset;
    double pulse;     // pulse extent in range, metres
    double rangeScale;  // apparent range per true metre
    double frequencyHz;
    double soundVelocity;  // in the water
    double d;
    double absorption;
    bool xdcrUp;
    std::vector<std::complex<float>>& acc;

    // Adds one scatterer at true range `r` and angle `theta` with complex amplitude `a`.
    void Add(double r, double theta, std::complex<double> a) const {
        const double ra = r * rangeScale;
        // Sample i covers offset + (i ± 0.5)·dr and the echo covers [ra, ra + pulse]. first and
        // last bound the samples that can overlap it, and an echo entirely outside the window adds
        // nothing.
        const double first = std::ceil((ra - 0.5 * dr - offset) / dr);
        const double last = std::floor((ra + pulse + 0.5 * dr - offset) / dr);
        if (last < 0.0 || first > double(points - 1)) return;
        const int k0 = std::max(0, int(first));
        const int k1 = std::min(points - 1, int(last));
        // Absorption is applied two-way: the amplitude factor is 10^(−0.1·α·r).
        a *= std::pow(10.0, -0.05 * 2.0 * absorption * r);
        // The phase is linear in the channel index, so channel 0's phase is rotated by a constant
        // step instead of calling sin for every channel.
        const double phase0 = ChannelPhase(0, theta, frequencyHz, soundVelocity, d, xdcrUp);
        const double step = ChannelPhase(1, theta, frequencyHz, soundVelocity, d, xdcrUp) - phase0;
        std::complex<double> e = a * std::polar(1.0, phase0);
        const std::complex<double> rot = std::polar(1.0, step);
        std::complex<float> element[kChannelCount];
        for (int c = 0; c < kChannelCount; ++c) {
            element[c] = std::complex<float>(e);
            e *= rot;
        }
        // Each weight is the overlap length over min(pulse, dr), capped at 1. Example: with pulse
        // 0.02 m and dr 0.04 m, a pulse straddling a sample boundary by half gives each sample
        // 0.5, so the weights still sum to 1.
        const double norm = 1.0 / std::min(pulse, dr);
        for (int i = k0; i <= k1; ++i) {
            const double lo = offset + (i - 0.5) * dr;
            const double w = (std::min(ra + pulse, lo + dr) - std::max(ra, lo)) * norm;
            // The ceil and floor bounds can include edge cells that only touch the echo; their
            // overlap is zero or negative.
            if (w <= 0.0) continue;
            std::complex<float>* row = &acc[size_t(i) * kChannelCount];
            const float wf = float(std::min(w, 1.0));
            for (int c = 0; c < kChannelCount; ++c) row[c] += wf * element[c];
        }
    }
};

struct SeabedHit {
    double range = 0.0;
    double cosIncidence = 0.0;
};

// Where the ray at across-track angle theta first meets the seabed.
std::optional<SeabedHit> HitSeabed(const Scene& scene, double theta) {
    // A filled fan takes precedence over both the profile and the plane.
    if (!scene.fan.Empty()) {
        const FanSeabed& f = scene.fan;
        // x is the fractional grid index. Example: first −85°, step 0.25°, theta 0° gives x = 340.
        // The form !(x >= 0) also rejects NaN.
        const double x = (theta / kDegrees - f.firstDegrees) / f.stepDegrees;
        if (!(x >= 0.0) || x > double(f.range.size() - 1)) return std::nullopt;
        // i is capped at size − 2 so that i + 1 stays valid when x equals the last index, where w
        // becomes 1.
        const size_t i = std::min(size_t(x), f.range.size() - 2);
        const double w = x - double(i);
        // A negative range at either neighbour marks a ray without seabed, so no value is
        // interpolated.
        if (f.range[i] < 0.0f || f.range[i + 1] < 0.0f) return std::nullopt;
        const double cosIncidence = (1.0 - w) * f.cosIncidence[i] + w * f.cosIncidence[i + 1];
        if (cosIncidence < 0.02) return std::nullopt;
        return SeabedHit{(1.0 - w) * f.range[i] + w * f.range[i + 1], cosIncidence};
    }
    // The ray runs at (r·sin θ, r·cos θ) in (across-track, depth).
    const double sn = std::sin(theta);
    const double cs = std::cos(theta);
    if (scene.profile.size() < 2) {
        // The plane z = depth + y tan(alpha).
        const double alpha = std::clamp(scene.slopeDegrees, -80.0, 80.0) * kDegrees;
        const double cosIncidence = std::cos(theta + alpha);
        if (cosIncidence < 0.02) return std::nullopt;
        // Example: depth 20 m, slope 0, theta 30° gives range 20 / 0.866 = 23.09 m. The 0.02 floor
        // keeps this division away from the near-grazing blow-up.
        return SeabedHit{scene.depthMeters * std::cos(alpha) / cosIncidence, cosIncidence};
    }
    // Piecewise linear profile, level beyond its ends; the nearest crossing hides the rest.
    std::optional<SeabedHit> best;
    const auto& pts = scene.profile;
    const size_t n = pts.size();
    // The loop covers n + 1 segments: the n − 1 profile segments plus two level extensions 100 km
    // long at the end depths.
    for (size_t i = 0; i <= n; ++i) {
        const ProfilePoint a = i == 0 ? ProfilePoint{pts[0].acrossTrack - 1.0e5, pts[0].depth} : pts[i - 1];
        const ProfilePoint b = i == n ? ProfilePoint{pts[n - 1].acrossTrack + 1.0e5, pts[n - 1].depth} : pts[i];
        const double dy = b.acrossTrack - a.acrossTrack;
        const double dz = b.depth - a.depth;
        // det near zero means the ray is parallel to the segment and never crosses it.
        const double det = cs * dy - sn * dz;
        if (std::fabs(det) < 1e-12) continue;
        const double r = (dy * a.depth - dz * a.acrossTrack) / det;
        const double t = (sn * a.depth - cs * a.acrossTrack) / det;
        // r > 0 keeps crossings in front of the head, and t in [0, 1] keeps them on the segment.
        if (r <= 0.0 || t < 0.0 || t > 1.0) continue;
        // |det| / |segment| is the sine of the angle between the ray and the segment, which equals
        // the cosine of the incidence.
        const double cosIncidence = std::fabs(det) / std::hypot(dy, dz);
        if (!best || r < best->range) best = SeabedHit{r, cosIncidence};
    }
    // Only the nearest crossing is tested for grazing. A grazing nearest crossing yields no hit
    // rather than the next crossing.
    if (best && best->cosIncidence < 0.02) return std::nullopt;
    return best;
}

void AddSeabed(const Scene& scene, const Synthesis& syn, Random& rng) {
    const int n = std::clamp(scene.seabedScatterers, 0, kMaxSeabedScatterers);
    // The plane case needs a positive depth. The form !(depth > 0) also rejects zero and NaN.
    if (n == 0 || (scene.fan.Empty() && scene.profile.size() < 2 && !(scene.depthMeters > 0.0))) return;
    const double dTheta = 2.0 * kMaxSeabedAngle / n;
    // Scaling by sqrt(dTheta) keeps the total echo power independent of the scatterer count.
    // Example: n = 2000 gives dTheta ≈ 0.00148 rad and a level of about 1540 at 0 dB.
    const double level = kSeabedLevel * std::pow(10.0, 0.05 * scene.seabedDb) * std::sqrt(dTheta);
    // The window end is converted back to true range, with one extra sample of margin.
    const double windowEnd = (syn.offset + syn.points * syn.dr + syn.dr) / syn.rangeScale;
    for (int j = 0; j < n; ++j) {
        // Every scatterer draws the same numbers, hit or not, so the speckle of
        // one part of the seabed does not depend on the rest.
        const double theta = -kMaxSeabedAngle + (j + rng.Uniform()) * dTheta;
        // Each component is scaled by 1/√2 so the complex Gaussian has unit mean power.
        const double g1 = rng.Gaussian() * 0.7071067811865476;
        const double g2 = rng.Gaussian() * 0.7071067811865476;
        const std::optional<SeabedHit> hit = HitSeabed(scene, theta);
        if (!hit || hit->range > windowEnd) continue;
        const double amplitude = level * std::sqrt(hit->cosIncidence) * TransmitPattern(theta) / hit->range;
        syn.Add(hit->range, theta, std::complex<double>(g1, g2) * amplitude);
    }
}

void AddTargets(const Scene& scene, const Synthesis& syn) {
    for (const PointTarget& t : scene.targets) {
        // Targets with a non-positive or NaN range, or a non-finite angle or strength, are
        // skipped.
        if (!(t.rangeMeters > 0.0) || !std::isfinite(t.angleDegrees) || !std::isfinite(t.strengthDb)) continue;
        const double theta = t.angleDegrees * kDegrees;
        // Example: a 0 dB target at 10 m on a 0° bearing gives 200000 / 100 = 2000 counts.
        const double amplitude = kTargetLevel * std::pow(10.0, 0.05 * t.strengthDb) * TransmitPattern(theta) /
                                 (t.rangeMeters * t.rangeMeters);
        const double k = 2.0 * std::numbers::pi * syn.frequencyHz / syn.soundVelocity;
        // A target's phase follows its two-way path −2kr, while seabed scatterers get random
        // phases instead.
        syn.Add(t.rangeMeters, theta, std::polar(amplitude, -2.0 * k * t.rangeMeters));
    }
}

// Text is truncated to width − 1 bytes and always zero-terminated.
void PutText(std::span<uint8_t> b, size_t at, size_t width, const std::string& text) {
    const size_t n = std::min(text.size(), width - 1);
    for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(text[i]);
    b[at + n] = 0;
}

// Bytes 0..17 of every packet.
void WritePacketHeader(std::span<uint8_t> p, const Ping& ping, uint16_t number, int packetSize) {
    p[0] = 'Q';
    p[1] = uint8_t(ping.settings.returnType);
    p[2] = 'K';
    p[3] = 'U';
    bytes::PutU16LE(p, 4, ping.settings.commandMajor);
    bytes::PutU16LE(p, 6, ping.settings.commandMinor);
    bytes::PutU16LE(p, 8, number);
    p[10] = ping.identity.headId;
    // The size written here is the size passed in; BuildPacket passes the usable size.
    bytes::PutI32LE(p, 12, packetSize);
    bytes::PutI16LE(p, 16, int16_t(ping.settings.dataFormat));
}

// Bytes 128..2175 of packet 0. Besides the fields the program reads, the range
// offset (140), gains (168 start, 170 LNA, 171 PGA), block flags (172) and
// requested sample resolution (176) are echoed.
void WritePingHeader(std::span<uint8_t> p, const Ping& ping) {
    const PingSettings& s = ping.settings;
    const HeadIdentity& id = ping.identity;
    bytes::PutF32LE(p, 136, float(s.rangeMeters));
    bytes::PutF32LE(p, 140, float(s.rangeOffset));
    bytes::PutF32LE(p, 144, float(s.frequencyHz));
    bytes::PutF32LE(p, 148, float(s.absorptionOneWay));
    bytes::PutF32LE(p, 152, float(s.pulseLengthSeconds));
    bytes::PutF32LE(p, 156, float(s.triggerDelaySeconds));
    bytes::PutI16LE(p, 160, int16_t(s.dataPoints));
    p[162] = uint8_t(s.dataBits);
    bytes::PutI32LE(p, 164, s.filterNumber);
    bytes::PutI16LE(p, 168, int16_t(s.gainDb));
    p[170] = uint8_t(s.lnaDb);
    p[171] = uint8_t(s.pgaDb);
    // Bit 0 is overlapped, bit 2 is transmit disabled and bits 4–5 are the external trigger mode.
    bytes::PutU32LE(p, 172, uint32_t(s.overlapped) | uint32_t(s.transmitDisabled) << 2 |
                                uint32_t(s.externalTrigger & 3) << 4);
    bytes::PutF32LE(p, 176, s.sampleResolution);

    PutText(p, 1152, 64, id.modelName);
    bytes::PutI16LE(p, 1216, id.serialNumber);
    bytes::PutI16LE(p, 1218, id.receiverSerialNumber);
    bytes::PutI16LE(p, 1220, id.transmitterSerialNumber);
    bytes::PutU16LE(p, 1222, id.capabilityBits);
    for (size_t i = 0; i < 4; ++i) p[1224 + i] = id.ipAddress[i];
    PutText(p, 1240, 64, id.hardwareVersion);
    PutText(p, 1304, 20, id.hardwareVersionDate);
    PutText(p, 1324, 64, id.softwareVersion);
    PutText(p, 1388, 20, id.softwareVersionDate);
    PutText(p, 1408, 64, id.microcontrollerVersion);
    bytes::PutI32LE(p, 1472, id.sonarCode);
    bytes::PutF32LE(p, 1476, id.nominalFrequencyHz);
    bytes::PutF32LE(p, 1480, id.minFrequencyHz);
    bytes::PutF32LE(p, 1484, id.maxFrequencyHz);
    bytes::PutF32LE(p, 1488, id.minRangeMeters);
    bytes::PutF32LE(p, 1492, id.maxRangeMeters);
    // The transducer type is written one higher than its internal value.
    bytes::PutI32LE(p, 1496, id.xdcrType + 1);
    bytes::PutI32LE(p, 1500, id.transmitterType);
    bytes::PutF32LE(p, 1504, id.nativeResolution);
    bytes::PutU32LE(p, 1512, id.statusWord0);
    bytes::PutU32LE(p, 1516, id.statusWord1);
    for (size_t i = 0; i < 16; ++i) bytes::PutI16LE(p, 1520 + 2 * i, id.filterCodes[i]);
    for (size_t i = 0; i < 5; ++i) bytes::PutF32LE(p, 1552 + 4 * i, id.sampleResolutions[i]);
    for (size_t i = 0; i < 6; ++i) bytes::PutI16LE(p, 1572 + 2 * i, id.dataPointsSupported[i]);
    for (size_t i = 0; i < 4; ++i) p[1584 + i] = id.dataBitsSupported[i];
    for (size_t i = 0; i < 6; ++i) bytes::PutI16LE(p, 1588 + 2 * i, id.dataFormatsSupported[i]);
    bytes::PutF32LE(p, 1600, id.boardTemperature);
    bytes::PutF32LE(p, 1604, id.processorTemperature);
    for (size_t i = 0; i < 6; ++i) bytes::PutF32LE(p, 1608 + 4 * i, id.supplyVoltages[i]);
}

}  // namespace

double ChannelPhase(int channel, double thetaRadians, double frequencyHz, double soundVelocity,
                    double elementSpacing, bool xdcrUp) {
    const double k = 2.0 * std::numbers::pi * frequencyHz / soundVelocity;
    // Channels are centred on 7.5, so at theta 0 every channel has phase 0, and an upward mounting
    // negates every phase.
    return (xdcrUp ? -1.0 : 1.0) * (channel - 7.5) * k * elementSpacing * std::sin(thetaRadians);
}

std::vector<std::complex<float>> SynthesizeElementSamples(const HeadModel& model, const PingSettings& s,
                                                          uint64_t pingSeed) {
    const Scene& scene = model.scene;
    const int points = s.dataPoints;
    std::vector<std::complex<float>> acc(size_t(points) * kChannelCount);

    // Velocities outside 1300–1700 m/s, and NaN, fall back to 1500 m/s.
    const double c = (scene.soundVelocity >= 1300.0 && scene.soundVelocity <= 1700.0) ? scene.soundVelocity : 1500.0;
    const double absorption = scene.waterAbsorption >= 0.0
                                  ? scene.waterAbsorption
                                  : PropertiesForTransducerType(model.identity.xdcrType).waterAbsorption;
    // The pulse extent is half of c·T because of the two-way path. Example: 100 µs gives 0.075 m.
    const double pulse = 0.5 * kHeadSoundVelocity * s.pulseLengthSeconds;
    const Synthesis syn{points,
                        s.rangeMeters / points,
                        s.rangeOffset,
                        pulse,
                        kHeadSoundVelocity / c,
                        s.frequencyHz,
                        c,
                        ElementSpacingMeters(model.identity.xdcrType, model.identity.serialNumber),
                        absorption,
                        scene.xdcrUp,
                        acc};

    // Scatterers and noise draw from separate streams, so changing the seabed leaves the noise of
    // a ping unchanged.
    Random scatterRng(pingSeed);
    Random noiseRng(pingSeed ^ 0x6A09E667F3BCC909ull);
    // With transmit disabled the samples contain noise only.
    if (!s.transmitDisabled) {
        if (scene.seabed) AddSeabed(scene, syn, scatterRng);
        AddTargets(scene, syn);
    }

    // Gain is relative to 54 dB. Example: LNA + PGA = 60 dB multiplies amplitudes by about 2.
    const double amplifier = std::pow(10.0, 0.05 * (s.lnaDb + s.pgaDb - kReferenceAmplifierDb));
    const double widthScale = s.dataBits == 8 ? 1.0 / 256.0 : 1.0;
    const double noise = std::max(0.0, scene.noiseRms);
    for (int i = 0; i < points; ++i) {
        double scale = amplifier * widthScale;
        // Format 10 applies the head's TVG at each sample's range, offset + i·dr.
        if (s.dataFormat == 10) scale *= HeadTvg(s, s.rangeOffset + i * syn.dr);
        std::complex<float>* row = &acc[size_t(i) * kChannelCount];
        for (int ch = 0; ch < kChannelCount; ++ch) {
            const double re = noiseRng.Gaussian() * noise;
            const double im = noiseRng.Gaussian() * noise;
            // Noise is added before scaling, so gain and TVG amplify it along with the echoes.
            row[ch] = std::complex<float>((std::complex<double>(row[ch]) + std::complex<double>(re, im)) * scale);
        }
    }
    return acc;
}

size_t SampleDataSize(const PingSettings& s) {
    // Example: 1000 points, 8 bits and 16 channels give 1000·16·2·1 = 32000 bytes.
    return size_t(s.dataPoints) * kChannelCount * 2 * size_t(s.dataBits / 8);
}

Ping SynthesizePing(const HeadModel& model, const PingSettings& settings, uint64_t pingIndex) {
    const uint64_t seed = PingSeed(model.seed, pingIndex);
    Ping ping;
    ping.settings = settings;
    ping.identity = model.identity;
    // The drift stream uses its own seed. Processor temperature moves within ±0.2, board
    // temperature within ±0.1 and supply voltages within ±0.2 %.
    Random drift(seed ^ 0xBB67AE8584CAA73Bull);
    ping.identity.processorTemperature += float(0.4 * (drift.Uniform() - 0.5));
    ping.identity.boardTemperature += float(0.2 * (drift.Uniform() - 0.5));
    for (float& v : ping.identity.supplyVoltages) v *= float(1.0 + 0.004 * (drift.Uniform() - 0.5));
    if (settings.externalTrigger != 0) ping.identity.statusWord1 |= 0x08u;

    const std::vector<std::complex<float>> samples = SynthesizeElementSamples(model, settings, seed);
    ping.sampleData.assign(SampleDataSize(settings), 0);
    std::span<uint8_t> out(ping.sampleData);
    size_t at = 0;
    if (settings.dataBits == 8) {
        for (const std::complex<float>& v : samples) {
            // Values are rounded, then saturated to the signed range before conversion.
            out[at++] = uint8_t(int8_t(std::clamp(std::lround(v.real()), -128L, 127L)));
            out[at++] = uint8_t(int8_t(std::clamp(std::lround(v.imag()), -128L, 127L)));
        }
    } else {
        for (const std::complex<float>& v : samples) {
            bytes::PutI16LE(out, at, int16_t(std::clamp(std::lround(v.real()), -32768L, 32767L)));
            bytes::PutI16LE(out, at + 2, int16_t(std::clamp(std::lround(v.imag()), -32768L, 32767L)));
            at += 4;
        }
    }
    return ping;
}

std::vector<uint8_t> BuildPacket(const Ping& ping, uint16_t number, int packetSize) {
    packetSize = UsablePacketSize(packetSize);
    std::vector<uint8_t> packet(size_t(packetSize), 0);
    std::span<uint8_t> p(packet);
    WritePacketHeader(p, ping, number, packetSize);
    size_t from = 0;
    size_t at = kHeaderSize;
    // Packet 0 holds the ping header and starts its data at kPingHeaderEnd; later packets start
    // theirs at kHeaderSize.
    if (number == 0) {
        WritePingHeader(p, ping);
        at = kPingHeaderEnd;
    } else {
        // Packet 0 carried packetSize − kPingHeaderEnd data bytes and each later packet carries
        // packetSize − kHeaderSize, so packet n starts after the first plus (n − 1) of the later
        // ones.
        from = size_t(packetSize - kPingHeaderEnd) + size_t(number - 1) * size_t(packetSize - kHeaderSize);
    }
    const size_t size = ping.sampleData.size();
    // Packets past the end of the data stay zero padding.
    if (from < size) {
        const size_t n = std::min(size - from, packet.size() - at);
        std::copy_n(ping.sampleData.begin() + long(from), n, packet.begin() + long(at));
    }
    return packet;
}

int PacketsPerPing(int dataFormat, int dataBits, int dataPoints, int packetSize) {
    int normal = 0;
    int reduced = 0;
    if (dataFormat == 10 && dataBits == 8) {
        if (dataPoints == 500) normal = 3, reduced = 7;
        else if (dataPoints == 1000) normal = 4, reduced = 13;
    } else if (dataFormat == 11) {
        if (dataPoints == 500) normal = 4, reduced = 13;
        else if (dataPoints == 1000) normal = 8, reduced = 25;
    }
    // The two packet sizes in the table return fixed counts for the listed shapes; anything else
    // is computed below.
    if (packetSize == 8676 && normal > 0) return normal;
    if (packetSize == 2892 && reduced > 0) return reduced;
    packetSize = UsablePacketSize(packetSize);
    const long bytes = long(dataPoints) * kChannelCount * 2 * (dataBits / 8);
    // rest is the data left after packet 0, and the count is 1 plus the ceiling of rest over the
    // capacity of a later packet.
    const long rest = bytes - (packetSize - kPingHeaderEnd);
    if (rest <= 0) return 1;
    const long later = packetSize - kHeaderSize;
    return int(1 + (rest + later - 1) / later);
}

std::vector<std::vector<uint8_t>> BuildPingPackets(const HeadModel& model, const CommandHeader& header,
                                                   const CommandBlock& block, uint64_t pingIndex) {
    const PingSettings settings = SettleSettings(header, block, model.identity);
    const Ping ping = SynthesizePing(model, settings, pingIndex);
    // The usable size is found once and passed to both PacketsPerPing and BuildPacket, so the
    // count and the slicing agree.
    const int size = UsablePacketSize(header.packetSize);
    const int count = PacketsPerPing(settings.dataFormat, settings.dataBits, settings.dataPoints, size);
    std::vector<std::vector<uint8_t>> packets;
    packets.reserve(size_t(count));
    for (int n = 0; n < count; ++n) packets.push_back(BuildPacket(ping, uint16_t(n), size));
    return packets;
}

}  // namespace varnok::headsim
