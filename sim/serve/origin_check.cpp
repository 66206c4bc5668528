/*
 * Compares request headers as plain text with a short list of host:port strings that own_hosts
 * builds; upgrade_allowed rests on host_allowed and adds the Origin test.
 */
#include "origin_check.h"

#include <algorithm>

namespace steerwell::sim {

std::vector<std::string> own_hosts(const std::string &address, unsigned short port) {
    const std::string p = ":" + std::to_string(port);
    const bool v6 = address.find(':') != std::string::npos;
    std::vector<std::string> hosts{(v6 ? "[" + address + "]" : address) + p};
    if (address == "127.0.0.1" || address == "::1") hosts.push_back("localhost" + p);
    return hosts;
}

bool host_allowed(std::string_view host, const std::vector<std::string> &own) {
    return std::find(own.begin(), own.end(), host) != own.end();
}

bool upgrade_allowed(std::string_view host, std::string_view origin, const std::vector<std::string> &own) {
    // For host localhost:8080 the origin must have 7 + 14 = 21 characters; testing the size first
    // also keeps substr(7) from throwing.
    return host_allowed(host, own) && origin.size() == 7 + host.size() && origin.substr(0, 7) == "http://" &&
           origin.substr(7) == host;
}

}  // namespace steerwell::sim
