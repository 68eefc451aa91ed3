#pragma once
// Who the simulated head says it is: the identity and capability fields of the
// ping header, and the physical constants of its transducer type.

#include <array>
#include <cstdint>
#include <string>

namespace varnok::headsim {

inline constexpr int kChannelCount = 16;

// Physical and reported properties that follow from a transducer type.
struct TransducerProperties {
    int sonarTypeCode = 4;           // selects the element spacing
    double nominalKHz = 260.0;
    double minKHz = 240.0;
    double maxKHz = 280.0;
    int transmitterType = 5;         // reported; with the sonar code it sets the range limits
    double minRangeMeters = 1.0;
    double maxRangeMeters = 150.0;
    double waterAbsorption = 0.065;  // dB/m one-way at the nominal frequency
};

TransducerProperties PropertiesForTransducerType(int xdcrType);

// Receive element spacing in metres of a transducer type; serial number 10526
// carries its own calibration for type code 15.
double ElementSpacingMeters(int xdcrType, int serialNumber);

struct HeadIdentity {
    std::string modelName;
    int16_t serialNumber = 12001;
    int16_t receiverSerialNumber = 12002;
    int16_t transmitterSerialNumber = 12003;
    uint8_t headId = 1;
    uint16_t capabilityBits = 1;  // bit 0: external trigger supported
    std::array<uint8_t, 4> ipAddress{127, 0, 0, 1};
    std::string hardwareVersion = "RX16-B rev C";
    std::string hardwareVersionDate = "2021-03-15";
    std::string softwareVersion;
    std::string softwareVersionDate = "2024-05-02";
    std::string microcontrollerVersion = "MC 2.14";
    int32_t sonarCode = 3;
    int xdcrType = 4;             // reported as receiver transducer type xdcrType + 1
    int32_t transmitterType = 5;
    float nativeResolution = 0.01f;  // metres: 0.01 or 0.001
    float nominalFrequencyHz = 260000.0f;
    float minFrequencyHz = 240000.0f;
    float maxFrequencyHz = 280000.0f;
    float minRangeMeters = 1.0f;
    float maxRangeMeters = 150.0f;
    // Filter codes per pulse-length band: 30, 60, 200, 300, 600, 1200 µs, then
    // the two filters of 1 mm resolution.
    std::array<int16_t, 16> filterCodes{1, 2, 10, 9, 4, 12, 6, 7};
    std::array<float, 5> sampleResolutions{0.01f, 0.001f};
    std::array<int16_t, 6> dataPointsSupported{500, 1000};
    std::array<uint8_t, 4> dataBitsSupported{8, 16};
    std::array<int16_t, 6> dataFormatsSupported{10, 11};
    float boardTemperature = 36.0f;      // °C
    float processorTemperature = 47.5f;  // °C
    // Fabric VCCint, fabric VCCaux, processor VCCint, processor VCCaux, BRAM VCC, DDR VCC.
    std::array<float, 6> supplyVoltages{1.00f, 1.80f, 1.00f, 1.80f, 1.00f, 1.50f};
    uint32_t statusWord0 = 0x00000001;  // bit 0: ready
    uint32_t statusWord1 = 0;           // bit 3: external trigger armed (set per ping)
};

// A plausible identity for a transducer type.
HeadIdentity DefaultIdentity(int xdcrType);

}  // namespace varnok::headsim
