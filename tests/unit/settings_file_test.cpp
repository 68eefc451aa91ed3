/*
 * Loads, validates, writes back and stores the sonar settings file. Each test builds its state
 * from factory values, because validation uses the limits those values set. `LoadSettingsText`
 * checks each key, then derives flags and live copies from it. `FormatSettingsText` writes the
 * keys in fixed section and key order. The tests parse the written text with their own small
 * reader and compare it with two complete tables, one of defaults and one of other valid values,
 * so a new key belongs in both tables and in every 110-line count. Later groups cover damaged
 * text, the optional GPS and serial device keys, and disk behaviour: atomic saves, size and type
 * checks, backups of damaged files, and messages sent through a `RecordingHost`.
 */
#include "core/settings_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/host.h"
#include "state/sonar_model.h"
#include "engine/gpsd_source.h"
#include "engine/serial_port.h"
#include "state/sonar_state.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// One written `key=value` under its section. The defaulted `==` lets a vector of table lines and a
// vector parsed from written text be compared with a single `EXPECT_EQ`, which checks section, key
// and value together.
struct Line {
    std::string section, key, value;
    bool operator==(const Line&) const = default;
};

// Prints a `Line` as `[section] key=value`, so a failed comparison of line vectors names the
// differing key instead of showing raw bytes.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "[" << l.section << "] " << l.key << "=" << l.value;
}

// Every key with the value an empty file gives, in the order of the key tables
// (the "Settings" section continues after the other two).
const std::vector<Line> kDefaultKeys = {
    {"Settings", "Grid", "1"},
    {"Settings", "Colors", "0"},
    {"Settings", "Xdcr", "0"},
    {"Settings", "Units", "0"},
    {"Settings", "Frequency", "260"},
    {"Settings", "Range", "5"},
    {"Settings", "RunMode", "0"},
    {"Settings", "Gain", "3"},
    {"Settings", "ComPortGPSEnable", "1"},
    {"Settings", "ComPortGPS", "0"},
    {"Settings", "ComPortGPS_bits_per_second", "0"},
    {"Settings", "ComPortGPS_data_bits", "3"},
    {"Settings", "ComPortGPS_parity", "2"},
    {"Settings", "ComPortGPS_stop_bits", "0"},
    {"Settings", "GPSHeadingType", "1"},
    {"Settings", "ComPortPRHEnable", "1"},
    {"Settings", "ComPortPRH", "1"},
    {"Settings", "ComPortPRH_bits_per_second", "3"},
    {"Settings", "ComPortPRH_data_bits", "3"},
    {"Settings", "ComPortPRH_parity", "2"},
    {"Settings", "ComPortPRH_stop_bits", "0"},
    {"Settings", "ComPortSVEnable", "1"},
    {"Settings", "ComPortSV", "2"},
    {"Settings", "ComPortSV_bits_per_second", "2"},
    {"Settings", "ComPortSV_data_bits", "3"},
    {"Settings", "ComPortSV_parity", "2"},
    {"Settings", "ComPortSV_stop_bits", "0"},
    {"Settings", "SVDeviceType", "0"},
    {"Settings", "PulseLength", "180"},
    {"Settings", "SwitchDelay", "0"},
    {"Settings", "DisplayType", "3"},
    {"Settings", "DiagnosticsWindow", "0"},
    {"Settings", "TrackPlotterWindow", "0"},
    {"Settings", "AltitudeWindow", "0"},
    {"Settings", "AvgFilter", "1"},
    {"Settings", "AvgFilterIndex", "3"},
    {"Settings", "ProcessingMode", "3"},
    {"Settings", "RecordVideo", "1"},
    {"Settings", "RecordVideoRate", "3.000000"},
    {"Settings", "AutoFilename", "1"},
    {"Settings", "HalfRange", "0"},
    {"Settings", "DisplayGain", "50"},
    {"Settings", "ProfileWaterfall", "0"},
    {"Settings", "ProfileWaterfallOffset", "20"},
    {"Settings", "ProfileWaterfallSpan", "200"},
    {"Settings", "RealtimePlayback", "1"},
    {"Settings", "PlaybackDelay", "0"},
    {"Settings", "PlaybackDelayX", "1000"},
    {"Settings", "IPAddress_Sonar1", "192.168.0.2"},
    {"Settings", "IPAddress_Output1", "192.168.0.4"},
    {"Settings", "RemotePort_Output1", "4040"},
    {"Settings", "ProfileTiltAngle", "0.000000"},
    {"Settings", "ProfilePointDetection", "1"},
    {"Settings", "ProfilePointType", "0"},
    {"Settings", "ProfilePointDotSize", "0"},
    {"Settings", "ProfileMinDepthBelowSonar", "0.100000"},
    {"Settings", "ProfileMaxDepthBelowSonar", "150.000000"},
    {"Settings", "ProfileDisplayType", "0"},
    {"Settings", "SoundVelocityMeters", "1500.0"},
    {"Settings", "SonarXOffsetMeters", "0.000"},
    {"Settings", "SonarYOffsetMeters", "0.000"},
    {"Settings", "SonarDepthMeters", "0.000"},
    {"Settings", "StepSize", "1"},
    {"Settings", "SectorSize", "3"},
    {"Settings", "SignalLevel", "0"},
    {"Settings", "Persistence", "0"},
    {"Settings", "ProfileGrid", "1"},
    {"Settings", "GainEqualization", "1"},
    {"Settings", "RollCorrection", "0"},
    {"Settings", "PitchOffset", "0.0"},
    {"Settings", "RollOffset", "0.0"},
    {"Settings", "HeadingOffset", "0.0"},
    {"Settings", "CompassDeclination", "0.0"},
    {"Settings", "AutoFilenameType", "0"},
    {"Settings", "DataOutputType", "1"},
    {"Settings", "ExternalTriggerControl", "0"},
    {"Settings", "ExternalTriggerXmitDelay", "0"},
    {"Settings", "ProfilePointFilter", "2"},
    {"Settings", "ProfilePointIntensityOutput", "1"},
    {"Filter Settings", "ProfilePointFilter_g_ol_fil_val", "50"},
    {"Filter Settings", "ProfilePointFilter_g_pre_filter_sw", "1"},
    {"Filter Settings", "ProfilePointFilter_g_main_filter_sw", "1"},
    {"Filter Settings", "ProfilePointFilter_g_short_outliers_sw", "1"},
    {"Filter Settings", "ProfilePointFilter_g_show_outliers_sw", "0"},
    {"Filter Settings", "ProfilePointFilter_g_fill_beams_sw", "1"},
    {"Filter Settings", "ProfilePointFilter_g_along_track_avg_sw", "0"},
    {"Filter Settings", "ProfilePointFilter_g_bgd_lev", "0.10"},
    {"Settings", "AltitudeWindowX", "10"},
    {"Settings", "AltitudeWindowY", "62"},
    {"Settings", "TrackPlotterWindowX", "754"},
    {"Settings", "TrackPlotterWindowY", "390"},
    {"Synchronization Settings", "UTCTimeSync", "1"},
    {"Synchronization Settings", "UsePPSBox", "1"},
    {"Synchronization Settings", "AutoTimeSync", "1"},
    {"Synchronization Settings", "AutoTimeSyncDelta", "0.010"},
    {"Settings", "OverlappedIO", "1"},
    {"Settings", "DisplaySwathCoverage", "0"},
    {"Settings", "SwathCoverageHeading", "1"},
    {"Settings", "IntegratedRoll", "0"},
    {"Settings", "TrackPlotterZoom", "5"},
    {"Settings", "MaximumFilesize", "1000"},
    {"Settings", "FIRFilter", "0"},
    {"Settings", "SonarMode", "3"},
    {"Settings", "AutoPulseLength", "1"},
    {"Settings", "DataPointsSwitch", "0"},
    {"Settings", "DataFormat", "11"},
    {"Settings", "RangeBin", "0"},
    {"Settings", "ReducedEthernetThroughputEnable", "0"},
    {"Settings", "LNASwitch", "2"},
    {"Settings", "PGASwitch", "1"},
};

// Valid values unlike every default, in the same order, written as the writer
// writes them. RunMode stays 0: in playback the writer substitutes live copies.
const std::vector<Line> kOtherValues = {
    {"Settings", "Grid", "0"},
    {"Settings", "Colors", "6"},
    {"Settings", "Xdcr", "1"},
    {"Settings", "Units", "2"},
    {"Settings", "Frequency", "250"},
    {"Settings", "Range", "9"},
    {"Settings", "RunMode", "0"},
    {"Settings", "Gain", "17"},
    {"Settings", "ComPortGPSEnable", "0"},
    {"Settings", "ComPortGPS", "7"},
    {"Settings", "ComPortGPS_bits_per_second", "4"},
    {"Settings", "ComPortGPS_data_bits", "1"},
    {"Settings", "ComPortGPS_parity", "0"},
    {"Settings", "ComPortGPS_stop_bits", "1"},
    {"Settings", "GPSHeadingType", "2"},
    {"Settings", "ComPortPRHEnable", "0"},
    {"Settings", "ComPortPRH", "8"},
    {"Settings", "ComPortPRH_bits_per_second", "5"},
    {"Settings", "ComPortPRH_data_bits", "2"},
    {"Settings", "ComPortPRH_parity", "1"},
    {"Settings", "ComPortPRH_stop_bits", "1"},
    {"Settings", "ComPortSVEnable", "0"},
    {"Settings", "ComPortSV", "31"},
    {"Settings", "ComPortSV_bits_per_second", "1"},
    {"Settings", "ComPortSV_data_bits", "0"},
    {"Settings", "ComPortSV_parity", "0"},
    {"Settings", "ComPortSV_stop_bits", "1"},
    {"Settings", "SVDeviceType", "1"},
    {"Settings", "PulseLength", "420"},
    {"Settings", "SwitchDelay", "250"},
    {"Settings", "DisplayType", "4"},
    {"Settings", "DiagnosticsWindow", "1"},
    {"Settings", "TrackPlotterWindow", "1"},
    {"Settings", "AltitudeWindow", "1"},
    {"Settings", "AvgFilter", "0"},
    {"Settings", "AvgFilterIndex", "25"},
    {"Settings", "ProcessingMode", "2"},
    {"Settings", "RecordVideo", "0"},
    {"Settings", "RecordVideoRate", "12.500000"},
    {"Settings", "AutoFilename", "0"},
    {"Settings", "HalfRange", "1"},
    {"Settings", "DisplayGain", "100"},
    {"Settings", "ProfileWaterfall", "1"},
    {"Settings", "ProfileWaterfallOffset", "500"},
    {"Settings", "ProfileWaterfallSpan", "0"},
    {"Settings", "RealtimePlayback", "0"},
    {"Settings", "PlaybackDelay", "2000"},
    {"Settings", "PlaybackDelayX", "0"},
    {"Settings", "IPAddress_Sonar1", "127.0.0.1"},
    {"Settings", "IPAddress_Output1", "127.0.0.1"},
    {"Settings", "RemotePort_Output1", "5050"},
    {"Settings", "ProfileTiltAngle", "-12.500000"},
    {"Settings", "ProfilePointDetection", "0"},
    {"Settings", "ProfilePointType", "1"},
    {"Settings", "ProfilePointDotSize", "1"},
    {"Settings", "ProfileMinDepthBelowSonar", "2.500000"},
    {"Settings", "ProfileMaxDepthBelowSonar", "100.250000"},
    {"Settings", "ProfileDisplayType", "3"},
    {"Settings", "SoundVelocityMeters", "1487.3"},
    {"Settings", "SonarXOffsetMeters", "1.250"},
    {"Settings", "SonarYOffsetMeters", "-2.500"},
    {"Settings", "SonarDepthMeters", "12.345"},
    {"Settings", "StepSize", "0"},
    {"Settings", "SectorSize", "5"},
    {"Settings", "SignalLevel", "1"},
    {"Settings", "Persistence", "600"},
    {"Settings", "ProfileGrid", "0"},
    {"Settings", "GainEqualization", "0"},
    {"Settings", "RollCorrection", "1"},
    {"Settings", "PitchOffset", "1.5"},
    {"Settings", "RollOffset", "-2.5"},
    {"Settings", "HeadingOffset", "-180.0"},
    {"Settings", "CompassDeclination", "7.5"},
    {"Settings", "AutoFilenameType", "1"},
    {"Settings", "DataOutputType", "2"},
    {"Settings", "ExternalTriggerControl", "1"},
    {"Settings", "ExternalTriggerXmitDelay", "10000"},
    {"Settings", "ProfilePointFilter", "0"},
    {"Settings", "ProfilePointIntensityOutput", "0"},
    {"Filter Settings", "ProfilePointFilter_g_ol_fil_val", "10"},
    {"Filter Settings", "ProfilePointFilter_g_pre_filter_sw", "0"},
    {"Filter Settings", "ProfilePointFilter_g_main_filter_sw", "0"},
    {"Filter Settings", "ProfilePointFilter_g_short_outliers_sw", "0"},
    {"Filter Settings", "ProfilePointFilter_g_show_outliers_sw", "1"},
    {"Filter Settings", "ProfilePointFilter_g_fill_beams_sw", "0"},
    {"Filter Settings", "ProfilePointFilter_g_along_track_avg_sw", "1"},
    {"Filter Settings", "ProfilePointFilter_g_bgd_lev", "0.35"},
    {"Settings", "AltitudeWindowX", "-20"},
    {"Settings", "AltitudeWindowY", "700"},
    {"Settings", "TrackPlotterWindowX", "600"},
    {"Settings", "TrackPlotterWindowY", "300"},
    {"Synchronization Settings", "UTCTimeSync", "0"},
    {"Synchronization Settings", "UsePPSBox", "0"},
    {"Synchronization Settings", "AutoTimeSync", "0"},
    {"Synchronization Settings", "AutoTimeSyncDelta", "0.500"},
    {"Settings", "OverlappedIO", "0"},
    {"Settings", "DisplaySwathCoverage", "1"},
    {"Settings", "SwathCoverageHeading", "0"},
    {"Settings", "IntegratedRoll", "1"},
    {"Settings", "TrackPlotterZoom", "11"},
    {"Settings", "MaximumFilesize", "100"},
    {"Settings", "FIRFilter", "37"},
    {"Settings", "SonarMode", "3"},
    {"Settings", "AutoPulseLength", "1"},
    {"Settings", "DataPointsSwitch", "0"},
    {"Settings", "DataFormat", "11"},
    {"Settings", "RangeBin", "499"},
    {"Settings", "ReducedEthernetThroughputEnable", "1"},
    {"Settings", "LNASwitch", "0"},
    {"Settings", "PGASwitch", "0"},
};

// Keys whose loaded value is fixed whatever the file says, and RunMode (see above).
const std::set<std::string> kFixedKeys = {"RunMode", "SonarMode", "AutoPulseLength", "DataPointsSwitch", "DataFormat"};

// Loading checks values against limits the factory values set: frequency 240..260 kHz, range index
// up to 11, gain up to 20. So every state is prepared here before any text is loaded into it.
std::unique_ptr<SonarState> FactoryState() {
    auto state = std::make_unique<SonarState>();
    LoadFactoryValues(*state);
    return state;
}

// Takes file text, not a path, so most tests run without touching the disk.
std::unique_ptr<SonarState> Loaded(std::string_view text) {
    auto state = FactoryState();
    LoadSettingsText(*state, text);
    return state;
}

// The lines of a written file, read without the library the loader uses.
std::vector<Line> WrittenLines(const std::string& text) {
    // A deliberately small parser. It skips empty lines, requires a header to end in `]`, and
    // treats everything after the first `=` as the value, so a value that contains `=` stays
    // whole.
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string section, line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            EXPECT_EQ(line.back(), ']') << line;
            // Strips both brackets: `[Filter Settings]`, 17 characters, gives `substr(1, 15)`,
            // which is `Filter Settings`.
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        EXPECT_NE(eq, std::string::npos) << line;
        // On a line without `=`, `eq` is `npos`. The key becomes the whole line, and `npos + 1`
        // wraps to 0, so the value is the whole line too. The test then fails through the `EXPECT`
        // above rather than by throwing.
        lines.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
    return lines;
}

// Each section once, in the order it first appears, its keys in table order.
std::vector<Line> InFileOrder(const std::vector<Line>& table) {
    // The key tables list some `Settings` keys after the filter and synchronization keys, while
    // the writer groups by section. This puts `Settings` first, then `Filter Settings`, then
    // `Synchronization Settings`, each in table order. For example, `AltitudeWindowX` lands in the
    // `Settings` block ahead of every filter key.
    std::vector<std::string> sections;
    for (const Line& l : table)
        if (std::find(sections.begin(), sections.end(), l.section) == sections.end()) sections.push_back(l.section);
    std::vector<Line> out;
    for (const std::string& s : sections)
        for (const Line& l : table)
            if (l.section == s) out.push_back(l);
    return out;
}

// Rebuilds file text from a table, opening a header whenever the section changes. Fed
// `kOtherValues` unsorted, it writes `[Settings]` three times, so loading it also shows that a
// repeated section still delivers its keys.
std::string FileText(const std::vector<Line>& lines) {
    std::string text, section;
    for (const Line& l : lines) {
        // The assignment inside the concatenation both emits the new header and remembers it for
        // the next line.
        if (l.section != section) text += "[" + (section = l.section) + "]\n";
        text += l.key + "=" + l.value + "\n";
    }
    return text;
}

// Formats the whole state on each call and returns the first value of `key` in any section. It
// returns `<absent>` when the writer left the key out, which lets tests assert that a key is
// omitted.
std::string WrittenValue(const SonarState& state, const std::string& key) {
    for (const Line& l : WrittenLines(FormatSettingsText(state)))
        if (l.key == key) return l.value;
    return "<absent>";
}

TEST(SettingsFile, EmptyFileGivesTheDefaultsAndWritesAllKeysInOrder) {
    const auto state = Loaded("");
    const std::vector<Line> written = WrittenLines(FormatSettingsText(*state));
    // Pins the table size. The same 110 recurs below as the line count of every complete write.
    ASSERT_EQ(kDefaultKeys.size(), 110u);
    // Compares sections, key order and default values in one step, so a reordering or a changed
    // default in the writer fails here.
    EXPECT_EQ(written, InFileOrder(kDefaultKeys));

    // Flags and copies that follow the keys.
    EXPECT_FALSE(state->display.SignalLevelShown);
    EXPECT_FALSE(state->display.SignalLevelPanel);
    EXPECT_FALSE(state->display.PersistenceOn);
    EXPECT_FALSE(state->output.BeamOutputOn);
    EXPECT_TRUE(state->menus.OverlapItemEnabled);
    // `DataBits` 16 and 500 points follow from the forced `DataFormat` 11 and `DataPointsSwitch`
    // 0.
    EXPECT_EQ(state->settings.DataBits, 16);
    EXPECT_EQ(state->settings.DataPoints, 500);
    EXPECT_FLOAT_EQ(state->profile.ProfileMinRange, 0.1f);
    EXPECT_FLOAT_EQ(state->profile.ProfileMaxDepthLimit, 150.0f);  // factory highest range index 11
    // The plotter scale follows the zoom key. In these tests zoom 5 gives 0.5, zoom 0 gives 0.05
    // and zoom 11 gives 10.0.
    EXPECT_FLOAT_EQ(state->TrackPlotterScale, 0.5f);
    EXPECT_FLOAT_EQ(state->AppliedSoundVelocity, 1500.0f);
    EXPECT_EQ(state->head.NominalFrequency, 260);
    EXPECT_EQ(state->head.MaxRangeIndex, 11);
    EXPECT_EQ(state->settings.Absorption, 13);
    // With no `[Serial Devices]` section the list stays empty, and the writer later leaves the
    // section out.
    EXPECT_TRUE(state->settings.SerialDevices.empty());
}

// Compares the complete written text, so no key may differ when only empty section headers are
// read.
TEST(SettingsFile, SectionHeadersAloneChangeNothing) {
    const auto state = Loaded("[Settings]\n[Filter Settings]\n[Synchronization Settings]\n");
    EXPECT_EQ(FormatSettingsText(*state), FormatSettingsText(*Loaded("")));
}

// One file text, plus the value expected for one key once the loaded state is written again.
struct ValueCase {
    const char* file;  // file text
    const char* key;   // key to look at in the written file
    const char* written;
};

class LoadedValue : public ::testing::TestWithParam<ValueCase> {};

// Checks through the writer rather than the fields, so the written form (decimals, fallback
// values) is pinned along with the validation.
TEST_P(LoadedValue, IsValidatedAsWritten) {
    const ValueCase& c = GetParam();
    // A rejected value does not always fall back to its empty-file default. In the cases below,
    // `DisplayGain` falls back to 25 against a default of 50, `ProcessingMode` to 1 against 3, and
    // `Persistence` 601 to 3 against 0. `StepSize` falls back to 2, `ProfileDisplayType` to 2 and
    // `SignalLevel` to 1. `DisplayGain=off` reads as 0 like atoi and is rejected, while `Grid=off`
    // reads as 0 and is accepted.
    EXPECT_EQ(WrittenValue(*Loaded(c.file), c.key), c.written) << c.file;
}

// Worked cases: frequency 243 rounds to the nearest 5 kHz step, 245, and 242 rounds to 240.
// Frequencies 239 and 300 fall outside 240..260 and fall back to 260. An overlong address keeps
// its first 15 characters. `nan` and `1e999` fail the 1400..1600 check. `RemotePort_Output1` 99999
// and `AltitudeWindowX` -5000 pass unchecked. A sync delta of 0 is kept, while 0.6 falls back to
// 0.010.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, LoadedValue,
    ::testing::Values(
        // Pings averaged: odd 3..25 only.
        ValueCase{"[Settings]\nAvgFilterIndex=4\n", "AvgFilterIndex", "3"},
        ValueCase{"[Settings]\nAvgFilterIndex=27\n", "AvgFilterIndex", "3"},
        ValueCase{"[Settings]\nAvgFilterIndex=1\n", "AvgFilterIndex", "3"},
        ValueCase{"[Settings]\nAvgFilterIndex=9\n", "AvgFilterIndex", "9"},
        ValueCase{"[Settings]\nProcessingMode=0\n", "ProcessingMode", "1"},
        ValueCase{"[Settings]\nProcessingMode=4\n", "ProcessingMode", "1"},
        ValueCase{"[Settings]\nDataFormat=10\n", "DataFormat", "11"},
        ValueCase{"[Settings]\nDataFormat=4\n", "DataFormat", "11"},
        // Frequency: factory limits 240..260 kHz, then 5 kHz steps.
        ValueCase{"[Settings]\nFrequency=243\n", "Frequency", "245"},
        ValueCase{"[Settings]\nFrequency=242\n", "Frequency", "240"},
        ValueCase{"[Settings]\nFrequency=300\n", "Frequency", "260"},
        ValueCase{"[Settings]\nFrequency=239\n", "Frequency", "260"},
        ValueCase{"[Settings]\nFrequency=\n", "Frequency", "260"},
        // Addresses.
        ValueCase{"[Settings]\nIPAddress_Sonar1=\n", "IPAddress_Sonar1", "192.168.0.2"},
        ValueCase{"[Settings]\nIPAddress_Sonar1=   \n", "IPAddress_Sonar1", "192.168.0.2"},
        ValueCase{"[Settings]\nIPAddress_Sonar1=127.0.0.1\n", "IPAddress_Sonar1", "127.0.0.1"},
        ValueCase{"[Settings]\nIPAddress_Sonar1=127.000.000.001.99\n", "IPAddress_Sonar1", "127.000.000.001"},
        ValueCase{"[Settings]\nIPAddress_Sonar1=127.0.0.1      x\n", "IPAddress_Sonar1", "127.0.0.1"},
        ValueCase{"[Settings]\nIPAddress_Output1=\n", "IPAddress_Output1", "192.168.0.4"},
        ValueCase{"[Settings]\nIPAddress_Output1=localhost\n", "IPAddress_Output1", "localhost"},
        // Sound velocity 1400..1600.
        ValueCase{"[Settings]\nSoundVelocityMeters=1399.9\n", "SoundVelocityMeters", "1500.0"},
        ValueCase{"[Settings]\nSoundVelocityMeters=1600.1\n", "SoundVelocityMeters", "1500.0"},
        ValueCase{"[Settings]\nSoundVelocityMeters=1400\n", "SoundVelocityMeters", "1400.0"},
        ValueCase{"[Settings]\nSoundVelocityMeters=nan\n", "SoundVelocityMeters", "1500.0"},
        ValueCase{"[Settings]\nSoundVelocityMeters=1e999\n", "SoundVelocityMeters", "1500.0"},
        // Limits that come from the head.
        ValueCase{"[Settings]\nGain=20\n", "Gain", "20"},
        ValueCase{"[Settings]\nGain=21\n", "Gain", "3"},
        ValueCase{"[Settings]\nGain=-1\n", "Gain", "3"},
        ValueCase{"[Settings]\nPulseLength=30\n", "PulseLength", "30"},
        ValueCase{"[Settings]\nPulseLength=29\n", "PulseLength", "180"},
        ValueCase{"[Settings]\nPulseLength=2001\n", "PulseLength", "180"},
        // Integers read like atoi, then checked.
        ValueCase{"[Settings]\nColors=7 colours\n", "Colors", "7"},
        ValueCase{"[Settings]\nGrid=off\n", "Grid", "0"},
        ValueCase{"[Settings]\nDisplayGain=off\n", "DisplayGain", "25"},
        ValueCase{"[Settings]\nDisplayGain=99999999999999999999\n", "DisplayGain", "25"},
        ValueCase{"[Settings]\nPersistence=601\n", "Persistence", "3"},
        ValueCase{"[Settings]\nStepSize=3\n", "StepSize", "2"},
        ValueCase{"[Settings]\nProfileDisplayType=4\n", "ProfileDisplayType", "2"},
        ValueCase{"[Settings]\nProfilePointDetection=2\n", "ProfilePointDetection", "0"},
        ValueCase{"[Settings]\nDataOutputType=3\n", "DataOutputType", "0"},
        ValueCase{"[Settings]\nSignalLevel=2\n", "SignalLevel", "1"},
        ValueCase{"[Settings]\nXdcr=2\n", "Xdcr", "0"},
        ValueCase{"[Settings]\nMaximumFilesize=99\n", "MaximumFilesize", "1000"},
        ValueCase{"[Settings]\nTrackPlotterZoom=12\n", "TrackPlotterZoom", "5"},
        ValueCase{"[Settings]\nRangeBin=500\n", "RangeBin", "0"},
        ValueCase{"[Settings]\nFIRFilter=2\n", "FIRFilter", "0"},
        ValueCase{"[Settings]\nFIRFilter=35\n", "FIRFilter", "35"},
        ValueCase{"[Settings]\nFIRFilter=38\n", "FIRFilter", "0"},
        ValueCase{"[Settings]\nRange=16\n", "Range", "16"},
        ValueCase{"[Settings]\nRange=17\n", "Range", "5"},
        ValueCase{"[Settings]\nRemotePort_Output1=99999\n", "RemotePort_Output1", "99999"},
        ValueCase{"[Settings]\nAltitudeWindowX=-5000\n", "AltitudeWindowX", "-5000"},
        // Forced or never read back.
        ValueCase{"[Settings]\nSonarMode=1\n", "SonarMode", "3"},
        ValueCase{"[Settings]\nAutoPulseLength=0\n", "AutoPulseLength", "1"},
        ValueCase{"[Settings]\nDataPointsSwitch=1\n", "DataPointsSwitch", "0"},
        // Floats.
        ValueCase{"[Settings]\nProfileTiltAngle=-90.5\n", "ProfileTiltAngle", "0.000000"},
        ValueCase{"[Settings]\nProfileTiltAngle=45.25\n", "ProfileTiltAngle", "45.250000"},
        ValueCase{"[Settings]\nRecordVideoRate=0.05\n", "RecordVideoRate", "3.000000"},
        ValueCase{"[Settings]\nRecordVideoRate=0.1\n", "RecordVideoRate", "0.100000"},
        ValueCase{"[Settings]\nPitchOffset=30.1\n", "PitchOffset", "0.0"},
        ValueCase{"[Settings]\nSonarDepthMeters=6000\n", "SonarDepthMeters", "6000.000"},
        ValueCase{"[Settings]\nSonarDepthMeters=-100.5\n", "SonarDepthMeters", "0.000"},
        ValueCase{"[Filter Settings]\nProfilePointFilter_g_bgd_lev=1.0\n", "ProfilePointFilter_g_bgd_lev", "1.00"},
        ValueCase{"[Filter Settings]\nProfilePointFilter_g_bgd_lev=0.09\n", "ProfilePointFilter_g_bgd_lev", "0.10"},
        ValueCase{"[Filter Settings]\nProfilePointFilter_g_ol_fil_val=9\n", "ProfilePointFilter_g_ol_fil_val", "50"},
        ValueCase{"[Synchronization Settings]\nAutoTimeSyncDelta=0.6\n", "AutoTimeSyncDelta", "0.010"},
        ValueCase{"[Synchronization Settings]\nAutoTimeSyncDelta=0\n", "AutoTimeSyncDelta", "0.000"}));

// Whatever the file holds, `DataFormat` becomes 11 and `DataPointsSwitch` becomes 0. The file's
// switch survives only in `DataPointsSwitchForDialog`.
TEST(SettingsFile, SixteenBitOperationWhateverTheFileSays) {
    const auto state = Loaded("[Settings]\nDataFormat=10\nDataPointsSwitch=1\n");
    EXPECT_EQ(state->settings.DataFormat, 11);
    EXPECT_EQ(state->settings.DataBits, 16);
    // The switch is kept for the Set Switches dialog, but 500 points are used.
    EXPECT_EQ(state->DataPointsSwitchForDialog, 1);
    EXPECT_EQ(state->settings.DataPointsSwitch, 0);
    EXPECT_EQ(state->settings.DataPoints, 500);
}

// When `ExternalTriggerControl` has the value-2 bit set (2 or 3), `OverlappedIO` is forced to 0
// and its menu item is disabled. Trigger 1 has only the low bit set, so the read value stands. In
// these cases the menu state follows the trigger alone: trigger 0 with `OverlappedIO` 0 still
// leaves the item enabled.
TEST(SettingsFile, ExternalTriggerWithBitOneTurnsOverlappedExchangeOff) {
    struct Case {
        int trigger, overlapped;
        int expected;
        bool menuDisabled;
    };
    const Case cases[] = {
        {0, 1, 1, false}, {1, 1, 1, false}, {2, 1, 0, true}, {3, 1, 0, true}, {2, 0, 0, true}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "trigger " << c.trigger << " overlapped " << c.overlapped);
        // A fresh host and state per case, so no message or flag carries over between cases.
        RecordingHost host;
        auto state = FactoryState();
        state->host = host.MakeHost();
        LoadSettingsText(*state, "[Settings]\nExternalTriggerControl=" + std::to_string(c.trigger) +
                                     "\nOverlappedIO=" + std::to_string(c.overlapped) + "\n");
        EXPECT_EQ(state->settings.OverlappedIO, c.expected);
        EXPECT_EQ(state->menus.OverlapItemEnabled, !c.menuDisabled);
    }
}

// 120 is the one value that swaps in another head: nominal frequency 120, maximum range index 14,
// absorption 3 in both settings and live copies. The frequency is then checked against that head's
// limits, so it stays 120 and the geometry uses 120 × 1000 Hz.
TEST(SettingsFile, FrequencyOf120SelectsThe120kHzHead) {
    const auto state = Loaded("[Settings]\nFrequency=120\n");
    EXPECT_EQ(state->head.NominalFrequency, 120);
    EXPECT_EQ(state->head.MaxRangeIndex, 14);
    EXPECT_EQ(state->settings.Absorption, 3);
    EXPECT_EQ(state->live.Absorption, 3);
    // Outside the factory limits, so the new nominal frequency is used.
    EXPECT_EQ(state->settings.Frequency, 120);
    EXPECT_FLOAT_EQ(state->geometry.FrequencyHz, 120000.0f);
    // The deeper range raises the profile depth limit and the default maximum depth.
    EXPECT_FLOAT_EQ(state->profile.ProfileMaxDepthLimit, 300.0f);
    EXPECT_FLOAT_EQ(state->settings.ProfileMaxDepthBelowSonar, 300.0f);
    EXPECT_EQ(WrittenValue(*state, "Frequency"), "120");

    // Anything else leaves the head's limits alone.
    for (const char* other : {"[Settings]\nFrequency=125\n", "[Settings]\nFrequency=1200\n"}) {
        const auto s = Loaded(other);
        EXPECT_EQ(s->head.NominalFrequency, 260) << other;
        EXPECT_EQ(s->head.MaxRangeIndex, 11) << other;
        EXPECT_EQ(s->settings.Absorption, 13) << other;
        EXPECT_EQ(s->settings.Frequency, 260) << other;
    }
}

TEST(SettingsFile, DepthWindowFollowsRangeAndLimit) {
    // Range 5 is 30 m, so the margin 0.05 x range is 1.5 m; the limit is 150 m.
    struct Case {
        const char* lines;
        float minDepth, maxDepth;
    };
    // The rules these cases trace use margin m = 0.05 × range and limit L. A minimum is accepted
    // from 0.1 up to L − m; otherwise it becomes 0.2 (0.05 → 0.2, 148.6 > 148.5 → 0.2). A maximum
    // is accepted from min + m up to L; otherwise it becomes L. So 11.4 < 10 + 1.5 gives 150,
    // while 11.5 is kept.
    const Case cases[] = {
        {"", 0.1f, 150.0f},
        {"ProfileMinDepthBelowSonar=0.05\n", 0.2f, 150.0f},
        {"ProfileMinDepthBelowSonar=148.5\n", 148.5f, 150.0f},
        {"ProfileMinDepthBelowSonar=148.6\n", 0.2f, 150.0f},
        {"ProfileMinDepthBelowSonar=10\nProfileMaxDepthBelowSonar=11.4\n", 10.0f, 150.0f},
        {"ProfileMinDepthBelowSonar=10\nProfileMaxDepthBelowSonar=11.5\n", 10.0f, 11.5f},
        {"ProfileMinDepthBelowSonar=10\nProfileMaxDepthBelowSonar=150.1\n", 10.0f, 150.0f},
        {"ProfileMaxDepthBelowSonar=junk\n", 0.1f, 150.0f},
        // 80 m: the margin is 4 m.
        {"Range=9\nProfileMinDepthBelowSonar=146.5\n", 0.2f, 150.0f},
        {"Range=9\nProfileMinDepthBelowSonar=146\n", 146.0f, 150.0f},
        {"Range=9\nProfileMinDepthBelowSonar=146\nProfileMaxDepthBelowSonar=149.9\n", 146.0f, 150.0f},
        {"Range=9\nProfileMinDepthBelowSonar=6\nProfileMaxDepthBelowSonar=9.9\n", 6.0f, 150.0f},
    };
    // Each file starts with `[Settings]`, so the lines in a case are read as keys of that section.
    for (const Case& c : cases) {
        const auto state = Loaded(std::string("[Settings]\n") + c.lines);
        EXPECT_FLOAT_EQ(state->settings.ProfileMinDepthBelowSonar, c.minDepth) << c.lines;
        EXPECT_FLOAT_EQ(state->settings.ProfileMaxDepthBelowSonar, c.maxDepth) << c.lines;
    }
}

// Loading copies gain, pulse length, FIR filter and sound velocity into the live copies. It also
// makes the sound velocity the applied one. `SignalLevel` 1 sets both signal-level flags, a
// nonzero `Persistence` sets `PersistenceOn`, and `DataOutputType` 2 turns beam output on.
// `RangeBin` is stored, but the cursor restarts at 0.
TEST(SettingsFile, LoadSetsFlagsAndLiveCopies) {
    const auto state = Loaded(
        "[Settings]\nGain=7\nPulseLength=300\nSoundVelocityMeters=1450.5\nSignalLevel=1\nPersistence=5\n"
        "DataOutputType=2\nFIRFilter=9\nTrackPlotterZoom=0\nRangeBin=123\n");
    EXPECT_EQ(state->live.Gain, 7);
    EXPECT_EQ(state->live.PulseLength, 300);
    EXPECT_EQ(state->settings.PulseLength, 300);
    EXPECT_EQ(state->live.Absorption, 13);
    EXPECT_EQ(state->live.FIRFilter, 9);
    EXPECT_FLOAT_EQ(state->live.SoundVelocityMeters, 1450.5f);
    EXPECT_FLOAT_EQ(state->AppliedSoundVelocity, 1450.5f);
    EXPECT_TRUE(state->display.SignalLevelShown);
    EXPECT_TRUE(state->display.SignalLevelPanel);
    EXPECT_TRUE(state->display.PersistenceOn);
    EXPECT_TRUE(state->output.BeamOutputOn);
    EXPECT_FLOAT_EQ(state->TrackPlotterScale, 0.05f);
    EXPECT_EQ(state->settings.RangeBin, 123);
    EXPECT_EQ(state->display.RangeBinCursor, 0);

    // The opposite values clear every derived flag, so loading sets the flags both ways rather
    // than only switching them on.
    const auto cleared = Loaded("[Settings]\nSignalLevel=0\nPersistence=0\nDataOutputType=1\n");
    EXPECT_FALSE(cleared->display.SignalLevelShown);
    EXPECT_FALSE(cleared->display.SignalLevelPanel);
    EXPECT_FALSE(cleared->display.PersistenceOn);
    EXPECT_FALSE(cleared->output.BeamOutputOn);
}

// Each load rebuilds the geometry once. Frequency 245 gives 245000 Hz, and range index 9 gives 80
// m.
TEST(SettingsFile, LoadRebuildsTheBeamGeometryForTheFrequency) {
    auto state = FactoryState();
    const int before = state->applied.GeometryRebuilds;
    LoadSettingsText(*state, "[Settings]\nFrequency=245\nRange=9\n");
    EXPECT_EQ(state->applied.GeometryRebuilds, before + 1);
    EXPECT_FLOAT_EQ(state->geometry.FrequencyHz, 245000.0f);
    EXPECT_FLOAT_EQ(state->range.RangeMeters, 80.0f);
    // The next Apply range and frequency must run in full.
    EXPECT_EQ(state->applied.RememberedFrequency, -1.0f);
}

// First checks that the tables line up key for key and that every free value really differs from
// its default. It then loads the other values and checks their written form. It loads that text
// again and requires identical output, so the state after one save is a fixed point.
TEST(SettingsFile, OtherValuesSurviveSaveAndLoad) {
    ASSERT_EQ(kOtherValues.size(), kDefaultKeys.size());
    for (size_t i = 0; i < kOtherValues.size(); ++i) {
        // The table is complete and every free key really differs from its default.
        ASSERT_EQ(kOtherValues[i].key, kDefaultKeys[i].key);
        // The fixed keys are excluded: the loader overrides them, so their other value has to
        // equal the default.
        if (!kFixedKeys.count(kOtherValues[i].key)) {
            EXPECT_NE(kOtherValues[i].value, kDefaultKeys[i].value) << kOtherValues[i];
        }
    }
    const auto first = Loaded(FileText(kOtherValues));
    const std::string text = FormatSettingsText(*first);
    EXPECT_EQ(WrittenLines(text), InFileOrder(kOtherValues));

    const auto second = Loaded(text);
    EXPECT_EQ(FormatSettingsText(*second), text);
    EXPECT_TRUE(second->display.SignalLevelShown && second->display.SignalLevelPanel);
    EXPECT_TRUE(second->display.PersistenceOn);
    EXPECT_TRUE(second->output.BeamOutputOn);
    // Zoom 11 gives scale 10.0, read back from the saved text, so the derived values also survive
    // the round trip.
    EXPECT_FLOAT_EQ(second->TrackPlotterScale, 10.0f);
    EXPECT_EQ(second->live.FIRFilter, 37);
    EXPECT_EQ(second->live.Gain, 17);
}

// A patch test moves the offsets in hundredths of a degree: they must come back
// from the file as they went in, through any number of saves.
TEST(SettingsFile, CalibrationOffsetsKeepAThousandthOfADegree) {
    // A pointer to a `Settings` member lets one loop drive four different float fields.
    struct Case {
        const char* key;
        float Settings::*field;
        float value;
        const char* written;
    } cases[] = {
        {"RollOffset", &Settings::RollOffset, 0.25f, "0.25"},
        {"PitchOffset", &Settings::PitchOffset, -0.137f, "-0.137"},
        {"HeadingOffset", &Settings::HeadingOffset, 1.05f, "1.05"},
        {"CompassDeclination", &Settings::CompassDeclination, -179.999f, "-179.999"},
        {"RollOffset", &Settings::RollOffset, -0.0004f, "0.0"},
        {"PitchOffset", &Settings::PitchOffset, 12.0f, "12.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto state = FactoryState();
        state->settings.*c.field = c.value;
        std::string text = FormatSettingsText(*state);
        // Three more load and save cycles follow the first write, so a value that drifted by a
        // rounding step on each save would show up.
        for (int save = 0; save < 3; ++save) text = FormatSettingsText(*Loaded(text));
        const std::string line = std::string(c.key) + "=" + c.written + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        const auto back = Loaded(text);
        // The writer keeps up to three decimals and at least one: 0.25, -0.137, 12.0. It writes
        // -0.0004 as `0.0` with no sign, so that case cannot read back its exact value.
        if (std::string(c.written) != "0.0") {
            EXPECT_EQ(back->settings.*c.field, c.value);
        }
    }
    // Files of one decimal read as before.
    const auto old = Loaded("[Settings]\nRollOffset=0.2\nHeadingOffset=-1.5\n");
    EXPECT_EQ(old->settings.RollOffset, 0.2f);
    EXPECT_EQ(old->settings.HeadingOffset, -1.5f);
}

// `RunMode` 1 is kept, and 2 is rejected to 0.
TEST(SettingsFile, RunModeIsReadBack) {
    EXPECT_EQ(Loaded("[Settings]\nRunMode=1\n")->settings.RunMode, 1);
    EXPECT_EQ(Loaded("[Settings]\nRunMode=2\n")->settings.RunMode, 0);
}

// With `RunMode` 1 the writer takes these ten keys from the live copies instead of the settings,
// and still writes `RunMode` itself as 1. With `RunMode` 0 it writes the settings.
// `SoundVelocityMeters` shows the formats: one decimal, so 1510 is written as `1510.0`.
TEST(SettingsFile, PlaybackWritesTheLiveValues) {
    auto state = Loaded("");
    Settings& s = state->settings;
    LiveCopies& live = state->live;
    // What a recording put into the settings ...
    s.Xdcr = 1, s.Range = 3, s.Gain = 11, s.PulseLength = 60, s.ProfileTiltAngle = 30.0f;
    s.SoundVelocityMeters = 1450.0f, s.SonarXOffsetMeters = 1.0f, s.SonarYOffsetMeters = 2.0f;
    s.SonarDepthMeters = 3.0f, s.FIRFilter = 8;
    // ... and what the head had before playback started.
    live.Xdcr = 0, live.Range = 7, live.Gain = 4, live.PulseLength = 300, live.ProfileTiltAngle = -5.5f;
    live.SoundVelocityMeters = 1510.0f, live.SonarXOffsetMeters = -1.5f, live.SonarYOffsetMeters = 0.25f;
    live.SonarDepthMeters = 4.125f, live.FIRFilter = 11;

    struct Case {
        const char* key;
        const char* live;
        const char* recorded;
    };
    const Case cases[] = {
        {"Xdcr", "0", "1"},
        {"Range", "7", "3"},
        {"Gain", "4", "11"},
        {"PulseLength", "300", "60"},
        {"ProfileTiltAngle", "-5.500000", "30.000000"},
        {"SoundVelocityMeters", "1510.0", "1450.0"},
        {"SonarXOffsetMeters", "-1.500", "1.000"},
        {"SonarYOffsetMeters", "0.250", "2.000"},
        {"SonarDepthMeters", "4.125", "3.000"},
        {"FIRFilter", "11", "8"},
    };
    s.RunMode = 1;
    for (const Case& c : cases) EXPECT_EQ(WrittenValue(*state, c.key), c.live) << c.key;
    EXPECT_EQ(WrittenValue(*state, "RunMode"), "1");
    s.RunMode = 0;
    for (const Case& c : cases) EXPECT_EQ(WrittenValue(*state, c.key), c.recorded) << c.key;
}

// `SignalLevel` is written as 1 only when both display flags are set. Any single flag writes 0.
TEST(SettingsFile, SignalLevelIsWrittenOnlyWhenBothFlagsAreSet) {
    const struct {
        bool shown, panel;
        const char* written;
    } cases[] = {{false, false, "0"}, {true, false, "0"}, {false, true, "0"}, {true, true, "1"}};
    auto state = Loaded("");
    for (const auto& c : cases) {
        state->display.SignalLevelShown = c.shown;
        state->display.SignalLevelPanel = c.panel;
        EXPECT_EQ(WrittenValue(*state, "SignalLevel"), c.written) << c.shown << c.panel;
    }
}

// While `RollCorrectionLocked` is set, the key is left out altogether: 109 lines instead of 110.
// Unlocking brings back the stored value 1.
TEST(SettingsFile, RollCorrectionIsNotWrittenWhileLocked) {
    auto state = Loaded("[Settings]\nRollCorrection=1\n");
    EXPECT_EQ(state->settings.RollCorrection, 1);
    state->menus.RollCorrectionLocked = true;
    const std::vector<Line> locked = WrittenLines(FormatSettingsText(*state));
    EXPECT_EQ(locked.size(), 109u);
    for (const Line& l : locked) EXPECT_NE(l.key, "RollCorrection");
    state->menus.RollCorrectionLocked = false;
    EXPECT_EQ(WrittenLines(FormatSettingsText(*state)).size(), 110u);
    EXPECT_EQ(WrittenValue(*state, "RollCorrection"), "1");
}

TEST(SettingsFile, WrittenNumbersIgnoreTheLocale) {
    // A locale with a decimal comma must neither change what is written nor what is read.
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    // `setlocale` may overwrite the string it returned on the next call, so the name is copied
    // before the locale is switched.
    const std::string saved = previous ? previous : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    const auto state = Loaded("[Settings]\nSoundVelocityMeters=1450.5\n");
    const std::string velocity = WrittenValue(*state, "SoundVelocityMeters");
    // The locale is restored before any check, so later tests see the previous locale whatever
    // these checks report.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_FLOAT_EQ(state->settings.SoundVelocityMeters, 1450.5f);
    EXPECT_EQ(velocity, "1450.5");
}

// ---------------------------------------------------------------------------
// Damaged files.

TEST(SettingsFile, RandomBytesWithoutASectionGiveTheDefaults) {
    // With a fixed seed the bytes repeat on every run. No byte is `[`, so no section ever opens,
    // every key line is ignored, and the result equals the defaults at every size from 1 to 65536
    // bytes.
    const std::string defaults = FormatSettingsText(*Loaded(""));
    std::mt19937 random(12345);
    for (size_t size : {1u, 17u, 512u, 4096u, 65536u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes) {
            do b = char(random() & 0xff);
            while (b == '[');  // no section, so no key can count
        }
        EXPECT_EQ(FormatSettingsText(*Loaded(bytes)), defaults) << size << " bytes";
    }
}

// Once a `[Settings]` header is present, random text may change values. The result must still
// write all 110 keys and stay unchanged after one more load, which shows that every accepted value
// passed validation.
TEST(SettingsFile, RandomBytesAfterASectionLoadToAValidStableState) {
    std::mt19937 random(777);
    for (int round = 0; round < 50; ++round) {
        std::string bytes = "[Settings]\n";
        const size_t size = random() % 3000;
        for (size_t i = 0; i < size; ++i) {
            // Mostly characters that form keys, values and line breaks.
            static constexpr char kAlphabet[] = "GridColsFrequencyRange=0123456789.-\n\r\t ;[]\xff";
            // About a quarter of the bytes are random, and the rest come from the alphabet.
            // `sizeof - 1` leaves out the terminating NUL.
            bytes += (random() % 4 == 0) ? char(random() & 0xff) : kAlphabet[random() % (sizeof kAlphabet - 1)];
        }
        const std::string text = FormatSettingsText(*Loaded(bytes));
        EXPECT_EQ(WrittenLines(text).size(), 110u);
        EXPECT_EQ(FormatSettingsText(*Loaded(text)), text) << "round " << round;
    }
}

TEST(SettingsFile, DamagedLinesCostOnlyThemselves) {
    struct Case {
        const char* name;
        std::string file;
        const char* key;
        const char* written;
    };
    // 200000 characters, far beyond the reader's line limits, so the tests show where it cuts.
    const std::string huge(200000, 'x');
    // Worked effects: a value is cut to 79 characters, and the next line still reads. A value
    // padded with 300 blanks makes the line longer than the reader keeps, so `Gain=9` is dropped
    // rather than read as a key. A NUL ends its line, and the next line reads. The first of two
    // values wins. Names ignore case. Keys count only in their own section, so an unclosed header
    // opens none.
    const Case cases[] = {
        {"value cut to 79 characters", "[Settings]\nIPAddress_Output1=" + huge + "\nGrid=0\n", "IPAddress_Output1",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"key after a long line", "[Settings]\nIPAddress_Output1=" + huge + "\nGrid=0\n", "Grid", "0"},
        {"long line is not split into keys", "[Settings]\nColors=4" + std::string(300, ' ') + "Gain=9\n", "Gain",
         "3"},
        {"long line keeps its start", "[Settings]\nColors=4" + std::string(300, ' ') + "Gain=9\n", "Colors", "4"},
        {"long key name", "[Settings]\n" + huge + "=1\nColors=2\n", "Colors", "2"},
        {"long section name", "[" + huge + "]\nColors=2\n[Settings]\nColors=3\n", "Colors", "3"},
        {"NUL cuts its line", "[Settings]\nColors=5\0junk\nGain=9\n"s, "Colors", "5"},
        {"line after NUL", "[Settings]\nColors=5\0junk\nGain=9\n"s, "Gain", "9"},
        {"CR LF line ends", "[Settings]\r\nColors=6\r\n", "Colors", "6"},
        {"first of two values", "[Settings]\nColors=6\nColors=7\n", "Colors", "6"},
        {"names ignore case", "[settings]\ncolors=8\n", "Colors", "8"},
        {"key in another section", "[Filter Settings]\nColors=8\n", "Colors", "0"},
        {"key before any section", "Colors=8\n[Settings]\n", "Colors", "0"},
        {"unclosed section header", "[Settings\nColors=8\n", "Colors", "0"},
        {"line without =", "[Settings]\nColors\nGain=9\n", "Gain", "9"},
        {"only the filter section", "[Filter Settings]\nProfilePointFilter_g_ol_fil_val=100\n",
         "ProfilePointFilter_g_ol_fil_val", "100"},
        {"missing sections default", "[Filter Settings]\nProfilePointFilter_g_ol_fil_val=100\n", "AutoTimeSyncDelta",
         "0.010"},
        {"only the sync section", "[Synchronization Settings]\nUsePPSBox=0\n", "UsePPSBox", "0"},
    };
    // Whatever the damage, all 110 keys are written again.
    for (const Case& c : cases) {
        const auto state = Loaded(c.file);
        const std::string text = FormatSettingsText(*state);
        EXPECT_EQ(WrittenLines(text).size(), 110u) << c.name;
        EXPECT_EQ(WrittenValue(*state, c.key), c.written) << c.name;
    }
}

// Line breaks in a value are not written, so the `Gain=19` and header pieces cannot become lines
// of their own. The reloaded gain stays at its default 3.
TEST(SettingsFile, ValuesWithLineBreaksCannotAddKeys) {
    auto state = Loaded("");
    state->settings.IPAddress_Output1 = "127.0.0.1\nGain=19\r\n[Filter Settings]";
    const std::string text = FormatSettingsText(*state);
    EXPECT_EQ(WrittenLines(text).size(), 110u);
    EXPECT_EQ(Loaded(text)->settings.Gain, 3);
}

// ---------------------------------------------------------------------------
// The optional GPS source keys: an installation that never chose gpsd keeps
// its file as it is.

TEST(SettingsFile, GpsSourceKeysAreReadWhenPresentAndWrittenBackOnlyThen) {
    // The optional keys are stored only when present. `GPSSource` 7 is read as 0, and a port of
    // 70000 or 0 is stored as 2947. An empty host is stored as given, but `GpsdHostOf` then falls
    // back to `localhost`. `GpsFromGpsd` is true only in the cases whose source is 1.
    const struct Case {
        const char* lines;
        std::optional<int> source;
        std::optional<std::string> host;
        std::optional<int> port;
        bool gpsd;
        const char* host_used;
        int port_used;
    } cases[] = {
        {"", std::nullopt, std::nullopt, std::nullopt, false, "localhost", 2947},
        {"GPSSource=1\n", 1, std::nullopt, std::nullopt, true, "localhost", 2947},
        {"GPSSource=1\nGPSDHost=nav-pc\nGPSDPort=3000\n", 1, "nav-pc", 3000, true, "nav-pc", 3000},
        {"GPSSource=0\nGPSDHost=127.0.0.1\n", 0, "127.0.0.1", std::nullopt, false, "127.0.0.1", 2947},
        {"GPSSource=7\nGPSDPort=70000\n", 0, std::nullopt, 2947, false, "localhost", 2947},
        {"GPSSource=1\nGPSDHost=\nGPSDPort=0\n", 1, "", 2947, true, "localhost", 2947},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto state = Loaded(std::string("[Settings]\nGrid=0\n") + c.lines);
        const Settings& s = state->settings;
        EXPECT_EQ(s.GPSSource, c.source);
        EXPECT_EQ(s.GPSDHost, c.host);
        EXPECT_EQ(s.GPSDPort, c.port);
        EXPECT_EQ(GpsFromGpsd(s), c.gpsd);
        EXPECT_EQ(GpsdHostOf(s), c.host_used);
        EXPECT_EQ(GpsdPortOf(s), c.port_used);

        const std::string text = FormatSettingsText(*state);
        // Each optional key that is present adds one line to the 110.
        const size_t present = size_t(c.source.has_value()) + c.host.has_value() + c.port.has_value();
        EXPECT_EQ(WrittenLines(text).size(), 110u + present);
        EXPECT_EQ(WrittenValue(*state, "GPSSource"), c.source ? std::to_string(*c.source) : "<absent>");
        // Read back, the same settings come out.
        EXPECT_EQ(FormatSettingsText(*Loaded(text)), text);
    }
    // In file order right after the NMEA position choice.
    const std::string text = FormatSettingsText(*Loaded("[Settings]\nGPSDPort=3000\nGPSSource=1\n"));
    // Whatever their order in the file, these keys follow `GPSHeadingType` with source first. The
    // host is absent here, so the port follows directly.
    EXPECT_NE(text.find("GPSHeadingType=1\nGPSSource=1\nGPSDPort=3000\nComPortPRHEnable="), std::string::npos);
}

// `StoreGpsSource` writes nothing new while the port stays chosen and the keys were absent.
// Choosing gpsd stores source, host and port. Switching back updates only the source, so
// `elsewhere` is ignored.
TEST(SettingsFile, ChoosingGpsdWritesTheKeysChoosingThePortDoesNot) {
    auto state = Loaded("");
    ComPortSetup setup;
    setup.GPSSource = 0;
    StoreGpsSource(state->settings, setup);
    EXPECT_EQ(FormatSettingsText(*state), FormatSettingsText(*Loaded("")));

    setup.GPSSource = 1;
    setup.GpsdHost = "nav-pc";
    setup.GpsdPort = 2948;
    StoreGpsSource(state->settings, setup);
    EXPECT_EQ(WrittenValue(*state, "GPSSource"), "1");
    EXPECT_EQ(WrittenValue(*state, "GPSDHost"), "nav-pc");
    EXPECT_EQ(WrittenValue(*state, "GPSDPort"), "2948");

    // Back to the port: the keys stay, so host and port are there next time.
    setup.GPSSource = 0;
    setup.GpsdHost = "elsewhere";
    StoreGpsSource(state->settings, setup);
    EXPECT_EQ(WrittenValue(*state, "GPSSource"), "0");
    EXPECT_EQ(WrittenValue(*state, "GPSDHost"), "nav-pc");
    EXPECT_EQ(WrittenValue(*state, "GPSDPort"), "2948");
}

TEST(SettingsFile, AGpsdHostCannotAddKeys) {
    auto state = Loaded("");
    state->settings.GPSSource = 1;
    // The length 19 keeps the embedded NUL and the `x` after it, which a `char*` constructor would
    // cut off.
    state->settings.GPSDHost = std::string("nav-pc\nRunMode=1\r\0x", 19);
    const std::string text = FormatSettingsText(*state);
    // The written host loses `\n`, `\r` and NUL and keeps everything else, so the reload still
    // sees `RunMode` 0.
    EXPECT_EQ(WrittenValue(*state, "GPSDHost"), "nav-pcRunMode=1x");
    EXPECT_EQ(Loaded(text)->settings.RunMode, 0);
}

// ---------------------------------------------------------------------------
// The optional serial device section.

TEST(SettingsFile, SerialDevicesAreKeptAndWrittenBackUnchanged) {
    // The loader keeps names, case and paths as they stand, even `/dev/../etc/shadow`. Paths are
    // checked only when a port is looked up, as in `OnlyDevicePathsAreOffered`.
    const std::string section = "[Serial Devices]\nCOM1=/dev/ttyUSB0\nCOM3=/dev/ttyS2\ncom7=/dev/../etc/shadow\n";
    const auto state = Loaded("[Settings]\nGrid=0\n\n" + section);
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(state->settings.SerialDevices,
              (Entries{{"COM1", "/dev/ttyUSB0"}, {"COM3", "/dev/ttyS2"}, {"com7", "/dev/../etc/shadow"}}));
    const std::string text = FormatSettingsText(*state);
    ASSERT_GE(text.size(), section.size());
    // The section comes back byte for byte as the last part of the file. Its three entries take
    // the count to 113.
    EXPECT_EQ(text.substr(text.size() - section.size()), section);
    EXPECT_EQ(WrittenLines(text).size(), 113u);

    // Absent at load, absent when written.
    EXPECT_EQ(FormatSettingsText(*Loaded("[Settings]\nGrid=0\n")).find("Serial Devices"), std::string::npos);
}

// A carriage return inside a port name is not written; the name is kept as
// written, so a second spelling of the same port is not a second key.
TEST(SettingsFile, PortNamesThatDifferOnlyByALineBreakAreOneKey) {
    const auto state = Loaded("[Serial Devices]\nCO\rM1=/dev/ttyUSB0\nCOM1=/dev/ttyS0\n");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // The second `COM1` repeats the first name, so it is dropped, and the first path is kept.
    EXPECT_EQ(state->settings.SerialDevices, (Entries{{"COM1", "/dev/ttyUSB0"}}));
    const std::string text = FormatSettingsText(*state);
    EXPECT_EQ(FormatSettingsText(*Loaded(text)), text);
}

// A line that starts with a blank continues the key above it: the reader hands
// that key again with its name cut to 49 bytes, blanks at the cut included. A
// port name is kept as its saved line reads back, so one save is enough.
TEST(SettingsFile, PortNamesAreKeptAsTheirSavedLineReadsBack) {
    // First case: 40 `A` plus 9 vertical tabs is exactly 49 bytes, so the continuation names the
    // key `a40` once the blanks at the cut are trimmed. Second case: the `\r` is dropped, and the
    // cut falls after the tab at byte 49, leaving `a40` plus `CCCCCC`. Third case: 46 high bytes
    // put byte 49 on `\x85`, which is no blank, so it stays.
    const std::string a40(40, 'A');
    const std::string high(46, '\xff');
    const struct {
        std::string lines;
        std::vector<std::string> names;
    } cases[] = {
        // Vertical tabs where the name is cut.
        {a40 + std::string(9, '\v') + "BB=/dev/a\n\t/dev/b\n", {a40 + std::string(9, '\v') + "BB", a40}},
        // Form feeds, a carriage return and a tab there.
        {a40 + "CCCCCC\f\r\t\fD=/dev/a\n /dev/b\n", {a40 + "CCCCCC\f\t\fD", a40 + "CCCCCC"}},
        // Bytes above 0x7f are no blanks: they stay.
        {high + "\xa0\v\x85\v\vE=/dev/a\n\v/dev/b\n", {high + "\xa0\v\x85\v\vE", high + "\xa0\v\x85"}},
        {"\xa0" "COM9\x85=/dev/a\n", {"\xa0" "COM9\x85"}},
        // Nothing to cut: the continuation is the same key again.
        {"COM1=/dev/a\n\v/dev/b\n", {"COM1"}},
    };
    for (const auto& c : cases) {
        const auto state = Loaded("[Serial Devices]\n" + c.lines);
        std::vector<std::string> names;
        for (const auto& [name, path] : state->settings.SerialDevices) names.push_back(name);
        EXPECT_EQ(names, c.names) << testing::PrintToString(c.lines);
        const std::string text = FormatSettingsText(*state);
        const std::string again = FormatSettingsText(*Loaded(text));
        const size_t section = text.find("[Serial Devices]");
        ASSERT_NE(section, std::string::npos);
        // Compares the serial section first for a focused message. `std::min` keeps `substr` from
        // throwing if the reloaded text came out shorter.
        EXPECT_EQ(again.substr(std::min(section, again.size())), text.substr(section)) << testing::PrintToString(c.lines);
        EXPECT_TRUE(again == text) << testing::PrintToString(c.lines);
    }
}

// A continuation line's value comes with what a saved line would lose: an
// inline comment, line breaks. The path is kept as its saved line reads back.
TEST(SettingsFile, PortPathsAreKeptAsTheirSavedLineReadsBack) {
    // Paths traced: a blank followed by `;` starts a comment that is cut off, as in `/dev/ttyS1 ;a
    // note`. A `;` without a blank before it stays part of the path (`/dev/tty;S1 x`). `\r` is
    // dropped before the comment check, so `tty\rS1 \r;x` becomes `ttyS1 ;x` and then
    // `/dev/ttyS1`.
    const std::string name(50, 'N');
    const std::string cut(49, 'N');
    const struct {
        std::string lines;
        std::string path;
    } cases[] = {
        {name + "=/dev/a\n\t/dev/ttyS1 ;a note\n", "/dev/ttyS1"},
        {name + "=/dev/a\n\t/dev/ttyS1\v\f;a note\n", "/dev/ttyS1"},
        {name + "=/dev/a\n\t/dev/tty;S1 x\n", "/dev/tty;S1 x"},
        {name + "=/dev/a\n\t/dev/tty\r;S1\n", "/dev/tty;S1"},
        {name + "=/dev/a\n\t/dev/tty\rS1 \r;x\n", "/dev/ttyS1"},
        {"COM1=/dev/a\n" + cut + "=/dev/tty\rUSB0\n", "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        const auto state = Loaded("[Serial Devices]\n" + c.lines);
        // The second entry is always the one under the 49-byte name. In the last case it comes
        // from a plain line rather than a continuation.
        ASSERT_EQ(state->settings.SerialDevices.size(), 2u) << testing::PrintToString(c.lines);
        EXPECT_EQ(state->settings.SerialDevices[1].first, cut) << testing::PrintToString(c.lines);
        EXPECT_EQ(state->settings.SerialDevices[1].second, c.path) << testing::PrintToString(c.lines);
        const std::string text = FormatSettingsText(*state);
        EXPECT_EQ(Loaded(text)->settings.SerialDevices, state->settings.SerialDevices) << testing::PrintToString(c.lines);
        EXPECT_TRUE(FormatSettingsText(*Loaded(text)) == text) << testing::PrintToString(c.lines);
    }
}

// `ConfiguredSerialDevice` offers a path only when it is absolute under `/dev` and has no `..`
// component. `/dev/tty..S0` passes because its dots are part of a name. `com5` matches port 5
// regardless of case, and port 7 has no entry, so it gets an empty string.
TEST(SettingsFile, OnlyDevicePathsAreOffered) {
    const auto state = Loaded(
        "[Serial Devices]\nCOM1=/dev/ttyUSB0\nCOM2=/etc/passwd\nCOM3=/dev/../etc/shadow\nCOM4=ttyS0\n"
        "com5=/dev/serial/by-id/usb-x\nCOM6=/dev/..\nCOM8=/dev/tty..S0\n");
    const struct {
        int port;
        const char* path;
    } cases[] = {{1, "/dev/ttyUSB0"}, {2, ""}, {3, ""}, {4, ""}, {5, "/dev/serial/by-id/usb-x"},
                 {6, ""},             {7, ""}, {8, "/dev/tty..S0"}};
    for (const auto& c : cases) EXPECT_EQ(ConfiguredSerialDevice(*state, c.port), c.path) << "COM" << c.port;
}

// ---------------------------------------------------------------------------
// Files on disk.

class SettingsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` overwrites the `XXXXXX` in place, so the writable buffer from `data()` holds
        // the created directory's name afterwards.
        std::string pattern = (fs::temp_directory_path() / "varnok_settings_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Some tests leave the directory at 0555. Write permission comes back first, and the
        // `error_code` form keeps a failed removal from throwing in teardown.
        chmod(dir_.c_str(), 0700);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path() const { return dir_ + "/Varnok.INI"; }
    std::string ReadFile() const {
        std::ifstream in(Path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Sorted names, so tests can compare listings and catch a leftover temporary or backup file.
    std::vector<std::string> DirectoryEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

// Exactly one `/` joins a directory to the name, whether or not the directory ends in one. An
// empty directory gives the bare name.
TEST(SettingsFilePath, JoinsDirectoryAndName) {
    EXPECT_EQ(SettingsFilePath("/srv/sonar"), "/srv/sonar/Varnok.INI");
    EXPECT_EQ(SettingsFilePath("/srv/sonar/"), "/srv/sonar/Varnok.INI");
    EXPECT_EQ(SettingsFilePath(""), "Varnok.INI");
}

TEST_F(SettingsFileOnDisk, SaveThenLoadGivesTheSameSettings) {
    const auto source = Loaded(FileText(kOtherValues));
    ASSERT_TRUE(SaveSettingsFile(*source, dir_));
    EXPECT_EQ(ReadFile(), FormatSettingsText(*source));
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Varnok.INI"});  // no temporary file left

    auto loaded = FactoryState();
    // A trailing slash on the directory is accepted.
    EXPECT_TRUE(LoadSettingsFile(*loaded, dir_ + "/"));
    EXPECT_EQ(FormatSettingsText(*loaded), FormatSettingsText(*source));

    // Saving again replaces the file and keeps its permissions.
    chmod(Path().c_str(), 0600);
    loaded->settings.Colors = 8;
    ASSERT_TRUE(SaveSettingsFile(*loaded, dir_));
    EXPECT_EQ(Loaded(ReadFile())->settings.Colors, 8);
    struct stat info {};
    ASSERT_EQ(stat(Path().c_str(), &info), 0);
    // After the second save the file still has mode 0600, though the save goes through a new file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileOnDisk, MissingFileGivesTheDefaults) {
    auto state = FactoryState();
    // A missing file returns false and leaves the factory values. So does a directory that does
    // not exist.
    EXPECT_FALSE(LoadSettingsFile(*state, dir_));
    EXPECT_EQ(FormatSettingsText(*state), FormatSettingsText(*Loaded("")));
    EXPECT_FALSE(LoadSettingsFile(*state, dir_ + "/no/such/directory"));
}

TEST_F(SettingsFileOnDisk, SomethingElseUnderTheNameIsNotRead) {
    // A FIFO would block a plain open; a directory cannot be read.
    ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);
    auto state = FactoryState();
    EXPECT_FALSE(LoadSettingsFile(*state, dir_));
    EXPECT_EQ(FormatSettingsText(*state), FormatSettingsText(*Loaded("")));
    unlink(Path().c_str());
    ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);
    // A directory under the file name is refused too.
    EXPECT_FALSE(LoadSettingsFile(*state, dir_));
}

// Runs the save as an unprivileged user when we are root, since root writes anywhere.
bool SaveWithoutPrivileges(SonarState& state, const std::string& dir) {
    if (geteuid() != 0) return SaveSettingsFile(state, dir);
    const pid_t child = fork();
    if (child == 0) {
        // Exit code 2 marks a failed privilege drop, 1 a successful save and 0 a failed save.
        // `_exit` ends the child without running the parent's destructors or exit handlers.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(SaveSettingsFile(state, dir) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop privileges";
    return WEXITSTATUS(status) == 1;
}

TEST_F(SettingsFileOnDisk, FailedSaveLeavesTheOldFileIntact) {
    const auto original = Loaded("");
    ASSERT_TRUE(SaveSettingsFile(*original, dir_));
    const std::string before = ReadFile();

    auto changed = Loaded("[Settings]\nColors=5\n");
    // The directory becomes read-only, so no new file can be created next to the old one.
    // Permissions come back before the file is read again.
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    EXPECT_FALSE(SaveWithoutPrivileges(*changed, dir_));
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(ReadFile(), before);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Varnok.INI"});
}

TEST_F(SettingsFileOnDisk, FailedRenameLeavesNoTemporaryFile) {
    ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);  // a file cannot replace a directory
    EXPECT_FALSE(SaveSettingsFile(*Loaded(""), dir_));
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Varnok.INI"});
    EXPECT_TRUE(fs::is_directory(Path()));
    // A directory that does not exist fails as well.
    EXPECT_FALSE(SaveSettingsFile(*Loaded(""), dir_ + "/no/such/directory"));
}

TEST_F(SettingsFileOnDisk, FilesThatAreNoSmallRegularFileAreRefusedWithAMessage) {
    {
        std::ofstream out(Path(), std::ios::binary);
        // `10 << 20` is 10485760 bytes of `;`, well over the 1 MB limit.
        out << "[Settings]\nColors=5\n" << std::string(10 << 20, ';');
    }
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {Path(), Path() + " is larger than 1 MB"},
        {"/dev/zero", "/dev/zero is not a regular file"},
        {dir_ + "/fifo", dir_ + "/fifo is not a regular file"},
        {dir_, dir_ + " is not a regular file"},
    };
    for (const auto& c : cases) {
        std::string text = "left over", error;
        // On each refusal `ReadWholeFile` returns false, empties the text it was given and names
        // the path in the error.
        EXPECT_FALSE(ReadWholeFile(c.path, text, error)) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(text.empty());
    }

    RecordingHost host;
    auto state = FactoryState();
    state->host = host.MakeHost();
    // `LoadSettingsFile` reports the refusal once through the host, with the file name as caption,
    // and keeps the defaults.
    EXPECT_FALSE(LoadSettingsFile(*state, dir_));
    EXPECT_EQ(state->settings.Colors, Loaded("")->settings.Colors);  // the defaults
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].caption, "Varnok.INI");
    EXPECT_EQ(host.messages[0].text, "The settings file is not used: " + Path() + " is larger than 1 MB");

    // Exactly 1 MB is still read.
    {
        std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
        const std::string head = "[Settings]\nColors=5\n";
        // Header plus newlines make exactly `kMaxWholeFileBytes` bytes, so the limit itself is
        // still accepted.
        out << head << std::string(kMaxWholeFileBytes - head.size(), '\n');
    }
    EXPECT_TRUE(LoadSettingsFile(*state, dir_));
    EXPECT_EQ(state->settings.Colors, 5);
}

// The read buffer starts at the size the file reports; a file holding more
// (one that grows, or a kernel file reporting 0 bytes) is still read whole.
TEST(SettingsFile, AFileLongerThanItsReportedSizeIsReadWhole) {
    std::ifstream in("/proc/version", std::ios::binary);
    // A plain stream read gives the expected text without relying on the reported size.
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(expected.size(), 1u);
    std::string text, error;
    ASSERT_TRUE(ReadWholeFile("/proc/version", text, error)) << error;
    EXPECT_EQ(text, expected);
}

// Counts the lines a rewrite would lose: comments, repeated keys, unknown keys and sections,
// unclosed headers, lines without `=`, and lines damaged by NUL or cut by length. Blank lines and
// blanks around keys and values do not count. Any line under `[Serial Devices]` counts as used.
TEST(SettingsFile, LinesARewriteWouldDropAreCounted) {
    const struct {
        std::string text;
        int unused;
    } cases[] = {
        {"", 0},
        {"[Settings]\nColors=5\n\n  Grid = 0 \r\n", 0},
        {"[Settings]\n; a note\n# another\n", 2},
        {"[Settings]\nColors=5\nColors=6\n", 1},  // only the first is used
        {"[Settings]\nNoSuchKey=1\n[No Such Section]\n", 2},
        {"[Settings\nColors\n", 2},  // no closing bracket, no value
        {"[Settings]\nCol\0ors=5\n"s, 1},
        {"[Serial Devices]\nCOM1=/dev/ttyUSB0\nanything=kept\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CountUnusedSettingsLines(c.text), c.unused) << c.text;
    EXPECT_EQ(CountUnusedSettingsLines("[Settings]\nColors=" + std::string(300, '1') + "\n"), 1);  // cut by the reader
    // The reader keeps 199 characters of a line: a line of 199 loses only its line break.
    for (const size_t length : {198u, 199u, 200u}) {
        // `length - 13` letters plus the 13 characters of `=/dev/ttyUSB0` make a line of exactly
        // `length`. At 200 the reader's 199 characters end at `USB`, so the path loses its `0` and
        // the line counts as unused.
        const std::string line = std::string(length - 13, 'a') + "=/dev/ttyUSB0";
        const std::string text = "[Serial Devices]\n" + line + "\n";
        EXPECT_EQ(CountUnusedSettingsLines(text), length > 199 ? 1 : 0) << length;
        const auto state = Loaded(text);
        ASSERT_EQ(state->settings.SerialDevices.size(), 1u);
        EXPECT_EQ(state->settings.SerialDevices[0].second, length > 199 ? "/dev/ttyUSB" : "/dev/ttyUSB0") << length;
    }
    // A file the writer produced has no line it would drop.
    EXPECT_EQ(CountUnusedSettingsLines(FormatSettingsText(*Loaded(FileText(kOtherValues)))), 0);
}

TEST_F(SettingsFileOnDisk, DamagedFileIsKeptOnceAsBackupBeforeItIsReplaced) {
    // The comment, `Garbage line` and `NoSuchKey=1` make three unused lines.
    const std::string damaged = "; the operator's note\n[Settings]\nColors=5\nGarbage line\nNoSuchKey=1\n";
    {
        std::ofstream out(Path(), std::ios::binary);
        out << damaged;
    }
    RecordingHost host;
    auto state = FactoryState();
    state->host = host.MakeHost();
    ASSERT_TRUE(LoadSettingsFile(*state, dir_));
    EXPECT_EQ(state->settingsFile.UnusedLines, 3);
    // The first save after loading that file copies it unchanged to `.bak` and sends one message.
    // Later saves leave the backup alone and send none.
    ASSERT_TRUE(SaveSettingsFile(*state, dir_));
    const std::string backup = Path() + ".bak";
    std::ifstream in(backup, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_EQ(ReadFile(), FormatSettingsText(*state));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              Path() + " held lines that could not be used; the old file is kept as " + backup + ".");

    // Later saves replace our own file only: the backup and the message stay single.
    state->settings.Colors = 7;
    ASSERT_TRUE(SaveSettingsFile(*state, dir_));
    std::ifstream again(backup, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), damaged);
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"Varnok.INI", "Varnok.INI.bak"}));

    // A clean file gets no backup.
    fs::remove(backup);
    // A file with no unused lines is replaced without a backup.
    auto clean = FactoryState();
    ASSERT_TRUE(LoadSettingsFile(*clean, dir_));
    ASSERT_TRUE(SaveSettingsFile(*clean, dir_));
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Varnok.INI"});
}

TEST_F(SettingsFileOnDisk, ReadOnlyFileIsLeftAsItIsWithOneMessage) {
    const std::string text = "; kept as it is\n[Settings]\nColors=5\n";
    {
        std::ofstream out(Path(), std::ios::binary);
        out << text;
    }
    ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
    RecordingHost host;
    auto state = FactoryState();
    state->host = host.MakeHost();
    // Loading a read-only file works. Saving then fails twice, leaving the text, the 0444 mode and
    // the directory listing as they were. Only the first failure sends a message.
    ASSERT_TRUE(LoadSettingsFile(*state, dir_));
    state->settings.Colors = 8;
    EXPECT_FALSE(SaveSettingsFile(*state, dir_));
    EXPECT_FALSE(SaveSettingsFile(*state, dir_));
    EXPECT_EQ(ReadFile(), text);
    struct stat info {};
    ASSERT_EQ(stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"Varnok.INI"});
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, Path() + " is read-only: changes to the settings are not saved.");
}

TEST_F(SettingsFileOnDisk, FailedSaveIsShownOnce) {
    ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);  // a file cannot replace a directory
    RecordingHost host;
    auto state = Loaded("");
    state->host = host.MakeHost();
    EXPECT_FALSE(SaveSettingsFile(*state, dir_));
    // A second failed save adds no message.
    EXPECT_FALSE(SaveSettingsFile(*state, dir_));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].caption, "Varnok.INI");
    // `rfind` from position 0 checks only the prefix, since the reason after it depends on the
    // system's error text.
    EXPECT_EQ(host.messages[0].text.rfind("The settings could not be saved to " + Path() + ": ", 0), 0u)
        << host.messages[0].text;
}

}  // namespace
}  // namespace varnok
