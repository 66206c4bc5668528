// The socket the debugger connects to: 127.0.0.1 unless an address is named, one client only.
//
// NOTES
// - "PORT" listens on 127.0.0.1; "HOST:PORT" on the address HOST names (a numeric IPv4 address
//   or a name that resolves to one). Port 0 picks a free port; port() says which.
// - The listening socket is closed once the client is accepted: a second client is refused by
//   the host's own stack, and nobody can attach after the first one has detached.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace steerwell::sim::gdb {

class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GdbListener {
public:
    // Throws ListenError for a malformed address or one it cannot listen on.
    explicit GdbListener(const std::string &address);
    ~GdbListener();
    GdbListener(const GdbListener &) = delete;
    GdbListener &operator=(const GdbListener &) = delete;

    uint16_t port() const { return port_; }
    const std::string &host() const { return host_; }
    // Waits for the debugger; returns the connected socket (the caller owns it). Throws ListenError.
    int accept_one();

private:
    int fd_ = -1;
    std::string host_;
    uint16_t port_ = 0;
};

}  // namespace steerwell::sim::gdb
