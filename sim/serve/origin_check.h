// Which requests the server answers: a Host header naming the server itself (so a page of another
// site cannot reach it through a name that resolves to this machine), and for a WebSocket
// upgrade an Origin that is the server's own page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace steerwell::sim {

// The Host values the server answers to on port: address:port, and for a loopback address also
// localhost:port (an IPv6 address in brackets).
std::vector<std::string> own_hosts(const std::string &address, unsigned short port);

bool host_allowed(std::string_view host, const std::vector<std::string> &own);
// An upgrade: the Host is one of own and the Origin is exactly http:// and that Host.
bool upgrade_allowed(std::string_view host, std::string_view origin, const std::vector<std::string> &own);

}  // namespace steerwell::sim
