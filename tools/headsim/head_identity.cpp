/*
 * Maps a transducer type to its physical and reported constants and builds a head identity from
 * them. PropertiesForTransducerType holds the one table; ElementSpacingMeters and DefaultIdentity
 * both read it, so an entry added there changes the spacing, frequencies and range limits
 * together.
 */
#include "tools/headsim/head_identity.h"

#include "state/sonar_model.h"

namespace varnok::headsim {

TransducerProperties PropertiesForTransducerType(int xdcrType) {
    TransducerProperties p;
    switch (xdcrType) {
        case 1: p = {11, 1100, 1000, 1200, 2, 0.5, 50, 0.45}; break;
        case 2: p = {11, 675, 600, 750, 3, 0.5, 100, 0.15}; break;
        case 5: p = {12, 2250, 2200, 2300, 15, 0.2, 10, 1.7}; break;
        case 7: p = {5, 120, 115, 125, 10, 2, 300, 0.04}; break;
        case 10: p = {14, 165, 150, 180, 10, 1, 300, 0.05}; break;
        case 11: p = {15, 2250, 2200, 2300, 15, 0.2, 10, 1.7}; break;
        case 17: p = {16, 675, 600, 750, 18, 0.5, 100, 0.15}; break;
        case 18: p = {17, 675, 600, 750, 19, 0.5, 100, 0.15}; break;
        // Any type not listed, including the default 4, keeps the struct's defaults: sonar type
        // code 4, 240–280 kHz around 260, 1–150 m.
        default: break;  // 260 kHz heads
    }
    return p;
}

double ElementSpacingMeters(int xdcrType, int serialNumber) {
    // Spacing goes by the table's sonar type code rather than the type: types 5 and 11 share
    // frequencies but map to codes 12 and 15, so their spacing differs.
    switch (PropertiesForTransducerType(xdcrType).sonarTypeCode) {
        case 5: return 0.006223;
        case 11: return 0.0010922;
        case 12: return 0.00254;
        case 14: return 0.004445;
        case 15: return 0.0003302 * (serialNumber == 10526 ? 1.1012145 : 1.065);
        case 16: return 0.0010922 * 1.04039;
        case 17: return 0.0010922 * 0.997552;
        default: return 0.0028702;
    }
}

HeadIdentity DefaultIdentity(int xdcrType) {
    const TransducerProperties p = PropertiesForTransducerType(xdcrType);
    HeadIdentity id;
    id.xdcrType = xdcrType;
    id.modelName = "HS-16 " + std::string(TransducerTypeName(xdcrType));
    id.softwareVersion = std::string("headsim ") + VARNOK_VERSION;
    id.transmitterType = p.transmitterType;
    // kHz become Hz, so type 7's 120 kHz is reported as 120000 Hz; the table's water absorption is
    // not part of the identity.
    id.nominalFrequencyHz = float(p.nominalKHz * 1000.0);
    id.minFrequencyHz = float(p.minKHz * 1000.0);
    id.maxFrequencyHz = float(p.maxKHz * 1000.0);
    id.minRangeMeters = float(p.minRangeMeters);
    id.maxRangeMeters = float(p.maxRangeMeters);
    return id;
}

}  // namespace varnok::headsim
