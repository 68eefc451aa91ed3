/*
 * Converts between dotted IPv4 text and a network-order address with inet_pton and inet_ntop.
 */
#include "core/ipv4_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace varnok {

bool ParseIPv4Address(const std::string& text, uint32_t& networkOrder) {
    in_addr a{};
    // Dotted IPv4 text is at most 15 characters long, as in 255.255.255.255.
    if (text.size() > 15 || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    networkOrder = a.s_addr;
    return true;
}

std::string FormatIPv4Address(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace varnok
