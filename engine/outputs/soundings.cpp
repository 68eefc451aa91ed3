/*
 * Writes each ping's soundings to a CSV or GeoPackage staging file and moves it onto the final
 * name only when it closes without error. Open creates the staging file: CSV exclusively,
 * GeoPackage as a GDAL dataset whose layer is created on the first write or at close. Each ping
 * writes only when the survey's PingsWithSoundings count has moved. The first error is kept in
 * Problem and stops further writes. Close flushes or commits, then renames, while any failure or
 * interrupt unlinks the staging file. The two table rows keep a SoundingsOutput in their row state
 * from open to close.
 */
#include "engine/outputs/soundings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "core/event_log.h"
#include "engine/batch_conversion.h"
#include "engine/outputs/ping_output.h"
#include "engine/recorder.h"
#include "state/sonar_state.h"
#include "survey/georeference.h"

namespace varnok {

// Only one of Csv or Gpkg is set, depending on the format. Buffer backs the CSV stream's stdio
// buffer, so it must outlive Csv.
struct SoundingsOutputImpl {
    std::FILE* Csv = nullptr;
    GDALDataset* Gpkg = nullptr;
    OGRLayer* Layer = nullptr;
    bool InTransaction = false;
    uint64_t InThisTransaction = 0;
    std::vector<char> Buffer;
};

SoundingsOutput::SoundingsOutput() = default;
// Dropping an output that was never closed discards its staging file.
SoundingsOutput::~SoundingsOutput() { InterruptSoundingsOutput(*this); }
// A moved-from output has a null Impl, so its destructor does nothing.
SoundingsOutput::SoundingsOutput(SoundingsOutput&&) noexcept = default;
SoundingsOutput& SoundingsOutput::operator=(SoundingsOutput&&) noexcept = default;

namespace {

constexpr const char* kCsvHeader =
    "time,ping,beam,angle,latitude,longitude,easting,northing,depth,tvu,thu,intensity,accepted\n";
// Checked after each ping, so a transaction can exceed this by up to one ping's soundings.
constexpr uint64_t kRowsPerTransaction = 100000;

// ISO 8601 UTC with milliseconds.
void TimeText(double t, char* out, size_t size) {
    // NaN fails the comparison, so it falls back to 0, as does any magnitude of 1e11 or more.
    if (!(std::fabs(t) < 1e11)) t = 0.0;
    double whole = std::floor(t);
    // Carry on rounding: 5.9996 gives whole 5 and ms 1000, which becomes second 6, ms 0.
    int ms = int(std::lround((t - whole) * 1000.0));
    if (ms >= 1000) {
        ms -= 1000;
        whole += 1.0;
    }
    const std::time_t seconds = std::time_t(whole);
    std::tm tm {};
    gmtime_r(&seconds, &tm);
    std::snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

void RegisterDrivers() {
    // A function-local static is initialised once, even when several conversions open at the same
    // time.
    static const bool once = [] {
        GDALAllRegister();
        return true;
    }();
    (void)once;
}

bool CreateLayer(SoundingsOutput& out, const SonarState& state) {
    SoundingsOutputImpl& im = *out.Impl;
    OGRSpatialReference srs;
    OGRSpatialReference* srsPtr = nullptr;
    // Without a valid CRS, or if the EPSG code fails to import, the layer has no spatial
    // reference.
    if (state.survey.Crs.Valid() && srs.importFromEPSG(state.survey.Crs.Epsg) == OGRERR_NONE) {
        // Puts easting or longitude first, matching the point built from Easting and Northing.
        srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        srsPtr = &srs;
    }
    const std::string description = SoundingsReferenceText(state);
    const std::string descriptionOption = "DESCRIPTION=" + description;
    // The option list is null-terminated. The const_cast is needed only because the API takes
    // char**.
    const char* options[] = {"SPATIAL_INDEX=YES", descriptionOption.c_str(), nullptr};
    im.Layer = im.Gpkg->CreateLayer("soundings", srsPtr, wkbPoint25D, const_cast<char**>(options));
    if (!im.Layer) return false;
    struct Field {
        const char* name;
        OGRFieldType type;
        OGRFieldSubType sub;
    };
    // WriteGpkg sets fields by index 0 to 12, so this order must stay in step with it.
    const Field fields[] = {
        {"time", OFTDateTime, OFSTNone},   {"ping", OFTInteger, OFSTNone},     {"beam", OFTInteger, OFSTNone},
        {"angle", OFTReal, OFSTNone},      {"latitude", OFTReal, OFSTNone},    {"longitude", OFTReal, OFSTNone},
        {"easting", OFTReal, OFSTNone},    {"northing", OFTReal, OFSTNone},    {"depth", OFTReal, OFSTNone},
        {"tvu", OFTReal, OFSTFloat32},     {"thu", OFTReal, OFSTFloat32},      {"intensity", OFTInteger, OFSTNone},
        {"accepted", OFTInteger, OFSTBoolean},
    };
    for (const Field& f : fields) {
        OGRFieldDefn defn(f.name, f.type);
        defn.SetSubType(f.sub);
        if (im.Layer->CreateField(&defn) != OGRERR_NONE) return false;
    }
    im.Layer->SetMetadataItem("VERTICAL_REFERENCE", state.survey.Tide ? "chart datum (tide applied)" : "water line");
    im.Layer->SetMetadataItem("DEPTH", "metres, positive down");
    im.Layer->SetMetadataItem("UNCERTAINTY", "tvu and thu in metres at 95 %");
    return true;
}

bool WriteGpkg(SoundingsOutput& out, const SonarState& state) {
    SoundingsOutputImpl& im = *out.Impl;
    // The layer is created lazily here, or at close if no ping ever wrote.
    if (!im.Layer && !CreateLayer(out, state)) {
        out.Problem = "cannot create the GeoPackage layer";
        return false;
    }
    const SurveyState& s = state.survey;
    if (!im.InTransaction) {
        // If the transaction cannot start, rows go in without one, and the next ping tries again.
        im.InTransaction = im.Layer->StartTransaction() == OGRERR_NONE;
        im.InThisTransaction = 0;
    }
    // One feature is reused for every sounding of the ping.
    OGRFeature feature(im.Layer->GetLayerDefn());
    for (int k = 0; k < s.SoundingCount; ++k) {
        const Sounding& d = s.Soundings[size_t(k)];
        const double whole = std::floor(d.TimeUtc);
        const std::time_t seconds = std::time_t(whole);
        std::tm tm {};
        gmtime_r(&seconds, &tm);
        // Seconds carry their milliseconds as a fraction. The final 100 is OGR's time zone flag
        // for UTC.
        feature.SetField(0, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         float(tm.tm_sec + std::round((d.TimeUtc - whole) * 1000.0) / 1000.0), 100);
        feature.SetField(1, int(d.Ping));
        feature.SetField(2, d.Beam);
        feature.SetField(3, d.AngleDegrees);
        feature.SetField(4, d.Latitude);
        feature.SetField(5, d.Longitude);
        feature.SetField(6, d.Easting);
        feature.SetField(7, d.Northing);
        feature.SetField(8, d.Depth);
        feature.SetField(9, double(d.Tvu));
        feature.SetField(10, double(d.Thu));
        feature.SetField(11, int(d.Intensity));
        feature.SetField(12, d.Accepted ? 1 : 0);
        // The feature takes ownership of the point. Depth is positive down, so z is its negative.
        feature.SetGeometryDirectly(new OGRPoint(d.Easting, d.Northing, -d.Depth));
        // Clears the FID left by the previous CreateFeature, so each row gets a new one.
        feature.SetFID(OGRNullFID);
        // Rows already written in this ping remain, and remain counted in Rows.
        if (im.Layer->CreateFeature(&feature) != OGRERR_NONE) {
            out.Problem = "cannot write a GeoPackage feature";
            return false;
        }
        ++out.Rows;
        ++im.InThisTransaction;
    }
    // Commits once the batch is large enough. The next write starts a new transaction.
    if (im.InTransaction && im.InThisTransaction >= kRowsPerTransaction) {
        if (im.Layer->CommitTransaction() != OGRERR_NONE) {
            out.Problem = "cannot write the GeoPackage";
            return false;
        }
        im.InTransaction = false;
    }
    return true;
}

bool WriteCsv(SoundingsOutput& out, const SonarState& state) {
    SoundingsOutputImpl& im = *out.Impl;
    const SurveyState& s = state.survey;
    char time[80];
    char line[400];
    for (int k = 0; k < s.SoundingCount; ++k) {
        const Sounding& d = s.Soundings[size_t(k)];
        TimeText(d.TimeUtc, time, sizeof time);
        const int n = std::snprintf(line, sizeof line, "%s,%u,%d,%.3f,%.9f,%.9f,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%d\n",
                                    time, d.Ping, d.Beam, d.AngleDegrees, d.Latitude, d.Longitude, d.Easting,
                                    d.Northing, d.Depth, double(d.Tvu), double(d.Thu), int(d.Intensity),
                                    d.Accepted ? 1 : 0);
        // A formatting failure or a short write keeps the system error text as the Problem.
        if (n <= 0 || std::fwrite(line, 1, size_t(n), im.Csv) != size_t(n)) {
            out.Problem = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
        ++out.Rows;
    }
    return true;
}

}  // namespace

// Example: "/d/run.qgk" becomes "/d/run_soundings.csv". With folder "out", it becomes
// "out/run_soundings.csv". A dot in a folder name is not treated as an extension.
std::string SoundingsOutputName(const std::string& source, SoundingsFormat format, const std::string& folder) {
    std::string name = LowerCaseFileName(source);
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    name += format == SoundingsFormat::Gpkg ? "_soundings.gpkg" : "_soundings.csv";
    if (folder.empty()) return name;
    const size_t cut = name.find_last_of('/');
    if (cut != std::string::npos) name = name.substr(cut + 1);
    return (folder.back() == '/' ? folder : folder + "/") + name;
}

bool OpenSoundingsOutput(SoundingsOutput& out, SoundingsFormat format, const std::string& finalName) {
    // Any output still open is abandoned first, and its staging file is removed.
    InterruptSoundingsOutput(out);
    out.Format = format;
    out.FinalName = finalName;
    out.StagingPath = StagingName(finalName);
    out.Rows = 0;
    out.Problem.clear();
    out.LastPingSeen = 0;
    out.Impl = std::make_unique<SoundingsOutputImpl>();
    if (format == SoundingsFormat::Csv) {
        // "x" fails if the staging file already exists.
        out.Impl->Csv = std::fopen(out.StagingPath.c_str(), "wbx");
        if (!out.Impl->Csv) {
            out.Problem = std::strerror(errno);
            out.Impl.reset();
            return false;
        }
        // A 1 MiB buffer, so rows reach the file in large writes.
        out.Impl->Buffer.resize(1 << 20);
        std::setvbuf(out.Impl->Csv, out.Impl->Buffer.data(), _IOFBF, out.Impl->Buffer.size());
        std::fputs(kCsvHeader, out.Impl->Csv);
        return true;
    }
    RegisterDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (!driver) {
        out.Problem = "GDAL has no GeoPackage driver";
        out.Impl.reset();
        return false;
    }
    // A vector-only dataset, so it has no raster size or band type.
    out.Impl->Gpkg = driver->Create(out.StagingPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!out.Impl->Gpkg) {
        out.Problem = CPLGetLastErrorMsg();
        out.Impl.reset();
        return false;
    }
    return true;
}

bool SoundingsOutputPing(SoundingsOutput& out, const SonarState& state) {
    // After an error, every later ping keeps returning false.
    if (!out.Impl || !out.Problem.empty()) return false;
    const uint64_t pings = state.survey.PingsWithSoundings;
    // An unchanged count means this ping produced no soundings, which is not an error.
    if (pings == out.LastPingSeen) return true;  // this ping gave none
    out.LastPingSeen = pings;
    return out.Format == SoundingsFormat::Csv ? WriteCsv(out, state) : WriteGpkg(out, state);
}

// Used both as the layer's description and in the closing log line.
std::string SoundingsReferenceText(const SonarState& state) {
    const SurveyState& s = state.survey;
    std::string text = s.Crs.Valid() ? "CRS EPSG:" + std::to_string(s.Crs.Epsg) + " (" + s.Crs.Name + ")"
                                     : std::string("no CRS (no position)");
    text += s.Tide ? "; depths in metres below chart datum, tide from " + s.LoadedTideFile
                   : "; depths in metres below the water line (no tide)";
    text += s.Profile ? "; rays traced through " + s.LoadedProfileFile : "; straight rays";
    text += "; IHO S-44 order ";
    text += OrderLimits(s.settings.Order).Name;
    return text;
}

bool CloseSoundingsOutput(SoundingsOutput& out, const SonarState& state) {
    // Returns false when nothing is open.
    if (!out.Impl) return false;
    SoundingsOutputImpl& im = *out.Impl;
    bool ok = out.Problem.empty();
    if (im.Csv) {
        // fflush always runs, fsync only after a successful flush, and fclose runs regardless. Any
        // failure turns `ok` false.
        ok = std::fflush(im.Csv) == 0 && ::fsync(fileno(im.Csv)) == 0 && ok;
        ok = std::fclose(im.Csv) == 0 && ok;
        im.Csv = nullptr;
    }
    if (im.Gpkg) {
        // A GeoPackage with no soundings still gets its layer and fields, provided nothing failed
        // earlier.
        if (ok && !im.Layer) ok = CreateLayer(out, state);
        // A transaction only starts once a layer exists, so Layer is set here.
        if (im.InTransaction) ok = im.Layer->CommitTransaction() == OGRERR_NONE && ok;
        im.InTransaction = false;
        GDALClose(im.Gpkg);
        im.Gpkg = nullptr;
    }
    // The staging file replaces the final name only when every step so far succeeded.
    if (ok && ::rename(out.StagingPath.c_str(), out.FinalName.c_str()) != 0) {
        out.Problem = std::string("cannot put in place: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        // Guarantees a message even when only a flush or close failed.
        if (out.Problem.empty()) out.Problem = "cannot be written";
        ::unlink(out.StagingPath.c_str());
    }
    out.Impl.reset();
    return ok;
}

void InterruptSoundingsOutput(SoundingsOutput& out) {
    if (!out.Impl) return;
    SoundingsOutputImpl& im = *out.Impl;
    if (im.Csv) std::fclose(im.Csv);
    if (im.Gpkg) {
        // Uncommitted rows are rolled back. The unlink below removes committed ones along with the
        // file.
        if (im.InTransaction && im.Layer) im.Layer->RollbackTransaction();
        GDALClose(im.Gpkg);
    }
    out.Impl.reset();
    ::unlink(out.StagingPath.c_str());
}

// ---------------------------------------------------------------- the rows

namespace {

bool OpenSoundingsRow(SonarState& state, const PingOutput& row, SoundingsFormat format, const std::string& path) {
    // Creates the row state on first use.
    SoundingsOutput& out = RowState<SoundingsOutput>(state, row);
    if (OpenSoundingsOutput(out, format, path)) return true;
    LogEvent("conversion", "cannot create " + path + ": " + out.Problem);
    // Dropped on failure, so the row no longer reports itself open.
    DropRowState(state, row);
    return false;
}

void SoundingsRowPing(SonarState& state, const PingOutput& row) {
    SoundingsOutput* out = FindRowState<SoundingsOutput>(state, row);
    // Returns quietly when the row has no open output or the ping was written.
    if (!out || !out->Impl || SoundingsOutputPing(*out, state)) return;
    // The output closes itself; the converter then sees it no longer open.
    LogEvent("conversion", "the output " + out->FinalName + " could not be written: " + out->Problem);
    InterruptSoundingsOutput(*out);
    DropRowState(state, row);
}

void CloseSoundingsRow(SonarState& state, const PingOutput& row) {
    SoundingsOutput* out = FindRowState<SoundingsOutput>(state, row);
    if (!out) return;
    if (out->Impl) {
        // The reference text is taken from the state before the output is closed.
        const std::string reference = SoundingsReferenceText(state);
        if (CloseSoundingsOutput(*out, state))
            LogEvent("conversion", out->FinalName + ": " + std::to_string(out->Rows) + " soundings; " + reference);
        else
            LogEvent("conversion", "cannot write " + out->FinalName + ": " + out->Problem);
    }
    DropRowState(state, row);
}

void InterruptSoundingsRow(SonarState& state, const PingOutput& row) {
    // Interrupts only if the row holds an output. The state is dropped either way.
    if (SoundingsOutput* out = FindRowState<SoundingsOutput>(state, row)) InterruptSoundingsOutput(*out);
    DropRowState(state, row);
}

bool SoundingsRowOpen(const SonarState& state, const PingOutput& row) {
    const SoundingsOutput* out = FindRowState<SoundingsOutput>(state, row);
    return out && out->Impl;
}

std::string SoundingsRowPath(const SonarState& state, const PingOutput& row) {
    const SoundingsOutput* out = FindRowState<SoundingsOutput>(state, row);
    return out && out->Impl ? out->FinalName : std::string();
}

}  // namespace

// Two rows, one per file type; varnok-convert's --soundings[=csv|gpkg] picks one.
extern const PingOutput kSoundingsCsvOutput;
// Declared extern first so the definitions below have external linkage for the table, which a
// namespace-scope const would otherwise lack.
extern const PingOutput kSoundingsGpkgOutput;

// No ConverterOption, so the converter does not list this row by itself. NameCut 4 turns "run.qgk"
// into "run_soundings.csv".
const PingOutput kSoundingsCsvOutput = {
    .Name = "SOUNDINGS",
    .NameCut = 4,
    .NameEnding = "_soundings.csv",
    .Needs = {.Points = true},
    .Open = [](SonarState& s, const std::string& path) {
        // Each lambda passes its own row, so it uses that row's state slot. With no captures, they
        // convert to the table's function pointers.
        return OpenSoundingsRow(s, kSoundingsCsvOutput, SoundingsFormat::Csv, path);
    },
    .Ping = [](SonarState& s, PingOutputContext&) { SoundingsRowPing(s, kSoundingsCsvOutput); },
    .Close = [](SonarState& s) { CloseSoundingsRow(s, kSoundingsCsvOutput); },
    .Interrupt = [](SonarState& s) { InterruptSoundingsRow(s, kSoundingsCsvOutput); },
    .IsOpen = [](const SonarState& s) { return SoundingsRowOpen(s, kSoundingsCsvOutput); },
    .Path = [](const SonarState& s) { return SoundingsRowPath(s, kSoundingsCsvOutput); },
};

// The same as the CSV row, writing to a GeoPackage: "run.qgk" becomes "run_soundings.gpkg".
const PingOutput kSoundingsGpkgOutput = {
    .Name = "SOUNDINGS-GPKG",
    .NameCut = 4,
    .NameEnding = "_soundings.gpkg",
    .Needs = {.Points = true},
    .Open = [](SonarState& s, const std::string& path) {
        return OpenSoundingsRow(s, kSoundingsGpkgOutput, SoundingsFormat::Gpkg, path);
    },
    .Ping = [](SonarState& s, PingOutputContext&) { SoundingsRowPing(s, kSoundingsGpkgOutput); },
    .Close = [](SonarState& s) { CloseSoundingsRow(s, kSoundingsGpkgOutput); },
    .Interrupt = [](SonarState& s) { InterruptSoundingsRow(s, kSoundingsGpkgOutput); },
    .IsOpen = [](const SonarState& s) { return SoundingsRowOpen(s, kSoundingsGpkgOutput); },
    .Path = [](const SonarState& s) { return SoundingsRowPath(s, kSoundingsGpkgOutput); },
};

const PingOutput& SoundingsOutputRow(SoundingsFormat format) {
    // Any format other than Gpkg gives the CSV row.
    return format == SoundingsFormat::Gpkg ? kSoundingsGpkgOutput : kSoundingsCsvOutput;
}

}  // namespace varnok
