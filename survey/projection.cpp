/*
 * Converts WGS 84 latitude and longitude into a run's projected easting and northing, and builds
 * per-ping linear frames so many nearby points can be placed without projecting each one.
 * MakeRunCrs validates an EPSG code and fills a RunCrs. For WGS 84 UTM codes it sets up a
 * GeographicLib path; for any other code it creates a GDAL/PROJ transformation, and ProjectPoint
 * picks between the two. MakeLocalFrame projects the reference position plus four points 10 m away
 * and keeps central-difference derivatives, which PlaceInFrame then applies to north and east
 * offsets.
 */
#include "survey/projection.h"

#include <numbers>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <GeographicLib/TransverseMercator.hpp>
#include <ogr_spatialref.h>

namespace varnok {

// Copies of a RunCrs share this through a shared_ptr, so the mutex serialises every ProjectPoint
// call on the one transformation.
struct RunCrsImpl {
    std::unique_ptr<OGRCoordinateTransformation> ToProjected;
    std::mutex Lock;  // a transformation is not to be shared between threads
};

namespace {

// WGS 84 ellipsoid: semi-major axis, flattening and first eccentricity squared.
constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
constexpr double kE2 = kF * (2.0 - kF);
constexpr double kStep = 10.0;  // metres, for the derivatives

bool ProjectPoint(const RunCrs& crs, double lat, double lon, double& e, double& n) {
    if (crs.Utm) {
        // Central meridian of the zone: zone 32 gives 6·32 − 183 = 9°.
        const double lon0 = 6.0 * crs.Zone - 183.0;
        GeographicLib::TransverseMercator::UTM().Forward(lon0, lat, lon, e, n);
        // UTM false easting; southern zones also add the 10 000 km false northing.
        e += 500000.0;
        if (!crs.North) n += 10000000.0;
        return true;
    }
    if (!crs.Impl || !crs.Impl->ToProjected) return false;
    std::lock_guard guard(crs.Impl->Lock);
    // Traditional GIS axis order is set in MakeRunCrs, so x is longitude and y latitude.
    double x = lon, y = lat;
    if (!crs.Impl->ToProjected->Transform(1, &x, &y)) return false;
    e = x;
    n = y;
    return std::isfinite(e) && std::isfinite(n);
}

}  // namespace

int UtmEpsgFor(double latitude, double longitude) {
    // Shifts by 180 and wraps into [0, 360): 10.5° gives 190.5, zone int(31.75) + 1 = 32, and EPSG
    // 32632 north of the equator.
    double lon = std::fmod(longitude + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    int zone = int(lon / 6.0) + 1;
    // Guards the rounding edge where lon lands on 360.
    if (zone > 60) zone = 60;
    return (latitude >= 0 ? 32600 : 32700) + zone;
}

bool MakeRunCrs(int epsg, RunCrs& crs, std::string& error) {
    // Reset first, so on any failure crs holds no partial state.
    crs = RunCrs{};
    OGRSpatialReference srs;
    if (epsg <= 0 || srs.importFromEPSG(epsg) != OGRERR_NONE) {
        error = "EPSG:" + std::to_string(epsg) + " is not a CRS PROJ knows";
        return false;
    }
    if (!srs.IsProjected()) {
        error = "EPSG:" + std::to_string(epsg) + " is not a projected CRS (easting and northing in metres)";
        return false;
    }
    if (std::fabs(srs.GetLinearUnits() - 1.0) > 1e-9) {
        error = "EPSG:" + std::to_string(epsg) + " does not measure in metres";
        return false;
    }
    crs.Epsg = epsg;
    crs.Name = srs.GetName() ? srs.GetName() : ("EPSG:" + std::to_string(epsg));
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT2_2019", nullptr};
    if (srs.exportToWkt(&wkt, options) == OGRERR_NONE && wkt) crs.Wkt = wkt;
    CPLFree(wkt);
    // 32601..32660 and 32701..32760 are the WGS 84 UTM zones; these skip the PROJ transformation
    // and use ProjectPoint's GeographicLib path.
    if ((epsg > 32600 && epsg <= 32660) || (epsg > 32700 && epsg <= 32760)) {
        crs.Utm = true;
        crs.North = epsg < 32700;
        crs.Zone = epsg % 100;
        return true;
    }
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    crs.Impl = std::make_shared<RunCrsImpl>();
    crs.Impl->ToProjected.reset(OGRCreateCoordinateTransformation(&wgs84, &srs));
    if (!crs.Impl->ToProjected) {
        error = "no transformation from WGS 84 to EPSG:" + std::to_string(epsg);
        // Drops the Impl and the fields already set, so a failed call leaves an empty RunCrs.
        crs = RunCrs{};
        return false;
    }
    return true;
}

bool MakeLocalFrame(const RunCrs& crs, double lat, double lon, LocalFrame& f) {
    // Beyond 89.5° the cosine in the longitude scale nears zero, and dLon below would grow without
    // bound.
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 89.5) return false;
    const double phi = lat * std::numbers::pi / 180.0;
    // Meridional radius a(1−e²)/w^1.5 and prime-vertical radius times cos φ, both in metres per
    // radian.
    const double w = 1.0 - kE2 * std::sin(phi) * std::sin(phi);
    f.MetersPerRadianLat = kA * (1.0 - kE2) / (w * std::sqrt(w));
    f.MetersPerRadianLon = kA / std::sqrt(w) * std::cos(phi);
    f.Latitude0 = lat;
    f.Longitude0 = lon;
    if (!ProjectPoint(crs, lat, lon, f.Easting0, f.Northing0)) return false;
    // Degree step for 10 m along each axis, so each derivative below is a central difference over
    // 20 m.
    const double dLat = kStep / f.MetersPerRadianLat * 180.0 / std::numbers::pi;
    const double dLon = kStep / f.MetersPerRadianLon * 180.0 / std::numbers::pi;
    double en, nn, es, ns, ee, ne, ew, nw;
    if (!ProjectPoint(crs, lat + dLat, lon, en, nn) || !ProjectPoint(crs, lat - dLat, lon, es, ns) ||
        !ProjectPoint(crs, lat, lon + dLon, ee, ne) || !ProjectPoint(crs, lat, lon - dLon, ew, nw))
        return false;
    // Easting and northing change per metre of true north and east: the Jacobian that PlaceInFrame
    // applies.
    f.EastPerNorth = (en - es) / (2.0 * kStep);
    f.NorthPerNorth = (nn - ns) / (2.0 * kStep);
    f.EastPerEast = (ee - ew) / (2.0 * kStep);
    f.NorthPerEast = (ne - nw) / (2.0 * kStep);
    return true;
}

void PlaceInFrame(const LocalFrame& f, double north, double east, double& latitude, double& longitude,
                  double& easting, double& northing) {
    // Both results are linear in the offsets, so their accuracy falls with distance from the
    // frame's reference.
    latitude = f.Latitude0 + north / f.MetersPerRadianLat * (180.0 / std::numbers::pi);
    longitude = f.Longitude0 + east / f.MetersPerRadianLon * (180.0 / std::numbers::pi);
    easting = f.Easting0 + f.EastPerNorth * north + f.EastPerEast * east;
    northing = f.Northing0 + f.NorthPerNorth * north + f.NorthPerEast * east;
}

}  // namespace varnok
