#pragma once
// The projected CRS of a run and the local frame of one ping: the reference
// position projected once per ping, every sounding placed from its north and
// east offsets through the projection's local derivatives (exact to well under
// a millimetre over a swath).

#include <memory>
#include <string>

#include "core/survey_names.h"
#include "state/survey_types.h"

namespace varnok {


// EPSG code of the WGS 84 / UTM zone of a position (326NN north, 327NN south).
int UtmEpsgFor(double latitude, double longitude);

// The CRS with EPSG code `epsg`, which must be a projected CRS in metres.
// False with `error` otherwise.
bool MakeRunCrs(int epsg, RunCrs& crs, std::string& error);


// Per ping: the reference position and the derivatives of easting and
// northing along true north and east, and metres per radian of latitude and
// longitude for the positions themselves.
struct LocalFrame {
    double Latitude0 = 0, Longitude0 = 0;  // degrees
    double Easting0 = 0, Northing0 = 0;
    double EastPerNorth = 0, EastPerEast = 1, NorthPerNorth = 1, NorthPerEast = 0;
    double MetersPerRadianLat = 6.4e6, MetersPerRadianLon = 6.4e6;
};

bool MakeLocalFrame(const RunCrs& crs, double latitude, double longitude, LocalFrame& frame);

// A point `north`, `east` metres from the frame's reference.
void PlaceInFrame(const LocalFrame& f, double north, double east, double& latitude, double& longitude,
                  double& easting, double& northing);

}  // namespace varnok
