#pragma once
// IPv4 addresses and ports as the UDP channel and the control checks name them.

#include <cstdint>
#include <string>

namespace varnok {

// IPv4 address in network byte order and port in host byte order.
struct DatagramPeer {
    uint32_t Address = 0;
    uint16_t Port = 0;
};

// Dotted IPv4 text ("192.168.0.4") to an address; no name lookup.
bool ParseIPv4Address(const std::string& text, uint32_t& networkOrder);
std::string FormatIPv4Address(uint32_t networkOrder);

}  // namespace varnok
