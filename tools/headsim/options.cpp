/*
 * Turns the head simulator's command line into a Config. Each option with a value maps to a
 * handler that range-checks its text and stores it only when accepted; flags map to actions, and
 * the vessel scenario's options join the same map. The names are numbered into a getopt-style
 * table for cli::Parse, whose callback dispatches each key back to its handler by name. Identity
 * options are held until parsing ends and then laid over the defaults of the chosen transducer
 * type, so their order on the command line does not matter.
 */
#include "tools/headsim/options.h"

#include "tools/common/cli.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace varnok::headsim {
namespace {

constexpr const char* kProgram = "varnok-headsim";

// The whole text must be a number within lo..hi: "12x", " 12" and "+12" all fail, since from_chars
// accepts no leading space or plus sign, and an overflowing value gives an error code.
bool ToInt(const std::string& text, long lo, long hi, long& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= lo && out <= hi;
}

bool ToDouble(const std::string& text, double lo, double hi, double& out) {
    // from_chars for double is available in GCC 11 and later.
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    // std::isfinite rejects "inf" and "nan", which from_chars parses as values; "1e3" is accepted
    // as 1000.
    return ec == std::errc() && p == end && std::isfinite(out) && out >= lo && out <= hi;
}

// Exactly three comma-separated parts: "10,-30,6" gives a target at 10 m, −30°, 6 dB; a fourth
// part stays in the strength text and makes it fail.
bool ParseTarget(const std::string& text, PointTarget& t) {
    const size_t a = text.find(',');
    const size_t b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos) return false;
    return ToDouble(text.substr(0, a), 0.01, 5000.0, t.rangeMeters) &&
           ToDouble(text.substr(a + 1, b - a - 1), -90.0, 90.0, t.angleDegrees) &&
           ToDouble(text.substr(b + 1), -100.0, 100.0, t.strengthDb);
}

// "Y:Z,Y:Z,..." with Y ascending and Z positive.
bool ParseProfile(const std::string& text, std::vector<ProfilePoint>& out) {
    std::vector<ProfilePoint> points;
    size_t start = 0;
    // `<=` reads the item after the last comma too, so a trailing comma or an empty text yields an
    // empty item and fails; "-50:25,0:20,50:30" gives three points.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t colon = item.find(':');
        ProfilePoint p;
        if (colon == std::string::npos || !ToDouble(item.substr(0, colon), -10000.0, 10000.0, p.acrossTrack) ||
            !ToDouble(item.substr(colon + 1), 0.1, 5000.0, p.depth))
            return false;
        // A repeated across-track distance fails as well as a decreasing one.
        if (!points.empty() && p.acrossTrack <= points.back().acrossTrack) return false;
        points.push_back(p);
        start = end + 1;
    }
    // `out` is assigned only when the whole profile is valid, so a rejected profile leaves the
    // previous one in place.
    if (points.size() < 2 || points.size() > 1000) return false;
    out = std::move(points);
    return true;
}

}  // namespace

// Built on each call because the scenario's option help is joined in between the head's own
// sections.
std::string UsageText() {
    return R"(Usage: varnok-headsim [OPTION]...
Simulated multibeam sonar head: a TCP server that answers every switch command
with one packet of simulated element samples (16-element line array), with a
configurable identity, scene and injected faults.

Network:
  --address ADDR          listen address (default 127.0.0.1)
  --port N                TCP port (default 4040; 0 picks a free port)

Head identity:
  --xdcr-type N           transducer type 0..20 (default 4); sets the reported
                          frequency and range limits, the element spacing and
                          the water absorption; reported as receiver type N+1
  --model TEXT            model name (default from the transducer type)
  --serial N              serial number (default 12001)
  --receiver-serial N     receiver serial number (default 12002)
  --transmitter-serial N  transmitter serial number (default 12003)
  --head-id N             head ID byte, 0..255 (default 1)
  --sonar-code N          sonar code (default 3)
  --transmitter-type N    transmitter transducer type (default by transducer type)
  --resolution MM         native sample resolution: 10 or 1 mm (default 10);
                          with 1 mm the program asks for a tenth of the range
                          it shows, so place the scene within it
  --temperature C         processor temperature in deg C (default 47.5)
  --no-external-trigger   report the external trigger as not supported

Scene (transducer facing down, angles across track, positive to starboard):
  --depth M               seabed depth below the head at nadir (default 20)
  --slope DEG             across-track seabed slope, positive deeper to
                          starboard (default 0)
  --profile Y:Z,Y:Z,...   seabed profile instead of depth and slope: depth Z m
                          at across-track distance Y m (positive to starboard,
                          Y ascending, at least two points; level beyond the ends)
  --no-seabed             water column only
  --seabed-db DB          seabed echo level relative to the default (default 0)
  --scatterers N          seabed scatterers per ping, at most 20000 (default 2000)
  --target R,A,DB         point target at range R m, angle A deg, strength DB
                          (0 dB: about 2000 counts at 10 m); may be repeated
  --noise RMS             receiver noise per I/Q value in 16-bit counts at the
                          default amplifier gains (default 4)
  --sound-velocity V      sound velocity of the water, m/s (default 1500; the
                          head times its samples with 1500)
  --water-absorption A    one-way absorption of the water, dB/m (default from
                          the transducer type)
  --xdcr-up               head mounted facing up: the element order is mirrored

Faults (each fires once; packets are counted from 1 over all connections):
  --stall-after N         after N packets stop answering on that connection
  --close-after N         after N packets send half of the next one and close
  --wrong-header-at N     packet N has a wrong header ('Q','M','K','X')
  --out-of-sequence-at N  packet N carries the requested packet number + 1
  --trickle BYTES         send every packet in pieces of BYTES bytes
  --trickle-delay MS      pause between pieces (default 10)
  --refuse-for S          refuse connections for S seconds after start

Timing:
  --no-travel-time        answer at once instead of after the two-way travel
                          time of the commanded range (for tests)

)" + scenario::ScenarioOptionsHelp(false) +
           R"(
With a scenario the head rides the vessel (at the lever arm above) and each
ping's seabed comes from its pose at that moment over the scenario's seabed,
in place of --depth, --slope and --profile; --seed defaults to the
scenario's seed (1 unless its file gives one).

Other:
  --seed N                random seed; the same seed and commands give the
                          same bytes (default: a random seed)
  --verbose               report connections and faults on standard error
  --help                  show this text
  --version               show the version

Stops cleanly on SIGINT or SIGTERM.
)";
}

// Parses without printing: any problem comes back in `error` and `out.status`.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
    return ParseOptions(args, out, error, false);
}

// With reportErrors true cli::Parse prints usage problems itself; with false they land in a local
// string that becomes `error`.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error, bool reportErrors) {
    Config& c = out.config;
    HeadIdentity& id = c.head.identity;
    Scene& scene = c.head.scene;
    FaultPlan& f = c.faults;
    bool modelGiven = false;
    bool transmitterGiven = false;
    std::string model;
    long transmitterType = 0;
    // These start from the identity's current values, so when the options are absent the final
    // identity keeps them.
    long xdcrType = id.xdcrType;
    double temperature = id.processorTemperature;

    using Handler = std::function<bool(const std::string&)>;
    // Wraps a setter in a range check; `set` runs only for an accepted value, so a rejected option
    // leaves the config as it was.
    auto integer = [](long lo, long hi, auto set) {
        return Handler([=](const std::string& v) {
            long n;
            if (!ToInt(v, lo, hi, n)) return false;
            set(n);
            return true;
        });
    };
    auto real = [](double lo, double hi, auto set) {
        return Handler([=](const std::string& v) {
            double x;
            if (!ToDouble(v, lo, hi, x)) return false;
            set(x);
            return true;
        });
    };
    std::map<std::string, Handler> withValue = {
        {"--address", [&](const std::string& v) {
             in_addr a{};
             // Only a dotted IPv4 address is accepted, since inet_pton returns 1 only then; a host
             // name fails.
             if (::inet_pton(AF_INET, v.c_str(), &a) != 1) return false;
             c.address = v;
             return true;
         }},
        {"--port", integer(0, 65535, [&](long n) { c.port = uint16_t(n); })},
        {"--xdcr-type", integer(0, 20, [&](long n) { xdcrType = n; })},
        {"--model", [&](const std::string& v) {
             model = v;
             modelGiven = true;
             // A false return fails the whole parse, so an empty name or one of 64 or more bytes
             // never reaches the identity.
             return !v.empty() && v.size() < 64;
         }},
        {"--serial", integer(0, 32767, [&](long n) { id.serialNumber = int16_t(n); })},
        {"--receiver-serial", integer(0, 32767, [&](long n) { id.receiverSerialNumber = int16_t(n); })},
        {"--transmitter-serial", integer(0, 32767, [&](long n) { id.transmitterSerialNumber = int16_t(n); })},
        {"--head-id", integer(0, 255, [&](long n) { id.headId = uint8_t(n); })},
        {"--sonar-code", integer(0, 1000, [&](long n) { id.sonarCode = int32_t(n); })},
        {"--transmitter-type", integer(0, 1000, [&](long n) {
             // The flag is kept because the final transmitter type otherwise comes from the
             // transducer type.
             transmitterType = n;
             transmitterGiven = true;
         })},
        {"--resolution", [&](const std::string& v) {
             if (v == "10") id.nativeResolution = 0.01f;
             else if (v == "1") id.nativeResolution = 0.001f;
             else return false;
             return true;
         }},
        {"--temperature", real(-40.0, 250.0, [&](double x) { temperature = x; })},
        {"--depth", real(0.1, 5000.0, [&](double x) { scene.depthMeters = x; })},
        {"--slope", real(-80.0, 80.0, [&](double x) { scene.slopeDegrees = x; })},
        {"--profile", [&](const std::string& v) { return ParseProfile(v, scene.profile); }},
        {"--seabed-db", real(-100.0, 100.0, [&](double x) { scene.seabedDb = x; })},
        {"--scatterers", integer(0, kMaxSeabedScatterers, [&](long n) { scene.seabedScatterers = int(n); })},
        {"--target", [&](const std::string& v) {
             PointTarget t;
             if (!ParseTarget(v, t)) return false;
             scene.targets.push_back(t);
             return true;
         }},
        {"--noise", real(0.0, 10000.0, [&](double x) { scene.noiseRms = x; })},
        {"--sound-velocity", real(1400.0, 1600.0, [&](double x) { scene.soundVelocity = x; })},
        {"--water-absorption", real(0.0, 20.0, [&](double x) { scene.waterAbsorption = x; })},
        {"--stall-after", integer(1, 1L << 30, [&](long n) { f.stallAfterPackets = int(n); })},
        {"--close-after", integer(1, 1L << 30, [&](long n) { f.closeAfterPackets = int(n); })},
        {"--wrong-header-at", integer(1, 1L << 30, [&](long n) { f.wrongHeaderAtPacket = int(n); })},
        {"--out-of-sequence-at", integer(1, 1L << 30, [&](long n) { f.outOfSequenceAtPacket = int(n); })},
        {"--trickle", integer(1, 65536, [&](long n) { f.trickleBytes = int(n); })},
        {"--trickle-delay", integer(0, 60000, [&](long n) { f.trickleDelayMs = int(n); })},
        {"--refuse-for", real(0.0, 86400.0, [&](double x) { f.refuseSeconds = x; })},
        {"--seed", [&](const std::string& v) {
             // Read as uint64_t: a minus sign or anything after the digits fails; seedGiven stops
             // main from drawing a random seed.
             const char* end = v.data() + v.size();
             uint64_t s;
             auto [p, ec] = std::from_chars(v.data(), end, s);
             if (ec != std::errc() || p != end) return false;
             c.head.seed = s;
             out.seedGiven = true;
             return true;
         }},
    };
    std::map<std::string, std::function<void()>> flags = {
        {"--no-external-trigger", [&] { id.capabilityBits &= uint16_t(~1u); }},
        {"--no-seabed", [&] { scene.seabed = false; }},
        {"--xdcr-up", [&] { scene.xdcrUp = true; }},
        {"--verbose", [&] { out.verbose = true; }},
        {"--no-travel-time", [&] { c.waitTravelTime = false; }},
    };

    // A real head answers after the echoes are in.
    c.waitTravelTime = true;
    // The vessel scenario's options, unless the head has an option of that name.
    auto vessel = [&]() -> scenario::Scenario& {
        // Created on first use, so the vessel exists only when some scenario option was given.
        if (!c.head.vessel) c.head.vessel.emplace();
        return *c.head.vessel;
    };
    // --scenario and the scenario keys act on one vessel in the order they appear; the loader's
    // message is dropped and a failure only rejects the value.
    withValue.emplace("--scenario", [&](const std::string& v) {
        std::string ignored;
        return scenario::LoadScenarioFile(v, vessel(), ignored);
    });
    // emplace leaves an existing entry in place, which is how a head option keeps its meaning when
    // a scenario key has the same name.
    for (const std::string& key : scenario::ScenarioKeys())
        withValue.emplace("--" + key, [&, key](const std::string& v) {
            std::string problem;
            scenario::SetScenarioValue(vessel(), key, v, problem);
            return problem.empty();
        });

    // The same getopt_long conventions as the other programs: keys from 256
    // for the options with a value, from 512 for the flags.
    std::vector<std::string> valueNames, flagNames;
    std::vector<cli::Option> table;
    // std::map iterates in sorted order, so the k-th name gets key 256 + k; these lists are built
    // after every emplace, so the scenario keys are numbered too.
    for (const auto& [name, handler] : withValue) valueNames.push_back(name.substr(2));
    for (const auto& [name, handler] : flags) flagNames.push_back(name.substr(2));
    // The table holds c_str pointers into valueNames and flagNames, so those vectors must stay
    // unchanged until Parse returns.
    for (size_t k = 0; k < valueNames.size(); ++k) table.push_back({valueNames[k].c_str(), int(256 + k), true});
    for (size_t k = 0; k < flagNames.size(); ++k) table.push_back({flagNames[k].c_str(), int(512 + k), false});
    // The program name becomes argv[0], which getopt-style parsing skips; argv points into the
    // strings of `words` and ends with nullptr.
    std::vector<std::string> words{kProgram};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> operands;
    std::string problem;
    out.status = cli::Parse(
        int(words.size()), argv.data(), kProgram, VARNOK_VERSION, UsageText().c_str(), table,
        [&](int key, const char* value) -> std::string {
            // A key is mapped back to its name by the same sorted lists that numbered it, and the
            // name then finds its handler in the map.
            if (key >= 512) {
                flags.at("--" + flagNames[size_t(key - 512)])();
                return {};
            }
            const std::string name = "--" + valueNames[size_t(key - 256)];
            // A non-empty return rejects the value with this text, e.g. "unusable value for
            // --port: 70000".
            if (!withValue.at(name)(value)) return "unusable value for " + name + ": " + value;
            return {};
        },
        operands, reportErrors ? nullptr : &problem);
    if (out.status == 0) {
        // Parsing goes on past this branch, so the identity below is still built before returning
        // true.
        out.help = true;  // --help or --version was printed: nothing to run
    } else if (out.status != cli::kGoOn) {
        // When Parse printed its own message, `problem` stays empty and `error` gets the generic
        // text.
        error = problem.empty() ? "usage error" : problem;
        return false;
    } else if (!operands.empty()) {
        error = "unexpected argument " + operands.front();
        // Operands are refused: with reporting, UsageError prints and supplies the status;
        // otherwise the status is 2 without printing.
        if (reportErrors) out.status = cli::UsageError(kProgram, error);
        else out.status = 2;
        return false;
    }

    // The transducer type decides the defaults the other identity options refine.
    HeadIdentity finalId = DefaultIdentity(int(xdcrType));
    // Only these fields come from the options; the others, such as frequencies, range limits and
    // hardware strings, come from DefaultIdentity.
    finalId.serialNumber = id.serialNumber;
    finalId.receiverSerialNumber = id.receiverSerialNumber;
    finalId.transmitterSerialNumber = id.transmitterSerialNumber;
    finalId.headId = id.headId;
    finalId.sonarCode = id.sonarCode;
    finalId.nativeResolution = id.nativeResolution;
    finalId.capabilityBits = id.capabilityBits;
    finalId.processorTemperature = float(temperature);
    if (modelGiven) finalId.modelName = model;
    // --xdcr-type 7 alone reports transmitter type 10 from the table; adding --transmitter-type 3
    // reports 3.
    if (transmitterGiven) finalId.transmitterType = int32_t(transmitterType);
    in_addr a{};
    if (::inet_pton(AF_INET, c.address.c_str(), &a) == 1) {
        const auto* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
        for (size_t k = 0; k < 4; ++k) finalId.ipAddress[k] = b[k];
    }
    // The whole identity is replaced, so of what parsing set in `id` only the fields copied above
    // survive.
    id = finalId;
    // A --seed always wins; otherwise the scenario's seed is used and marked as given so main does
    // not draw a random one.
    if (c.head.vessel && !out.seedGiven) {
        c.head.seed = c.head.vessel->Seed;
        out.seedGiven = true;
    }
    return true;
}

}  // namespace varnok::headsim
